// The drawing mode where the build has no Chromium backend for Windows: an environment asked to
// draw is refused at once.
#include "drawing.hpp"

namespace standin::drawing {

class Browser {};

HRESULT StartBrowser(const std::wstring&, const std::string&,
                     std::function<void(std::shared_ptr<Browser>, HRESULT)>) {
  return E_NOTIMPL;
}

void NewPage(const std::shared_ptr<Browser>&, HWND, COLORREF, PageEvents,
             std::function<void(std::shared_ptr<Page>, HRESULT)>) {}

bool Busy() { return false; }

void Unload() {}

}  // namespace standin::drawing
