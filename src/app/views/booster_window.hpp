// The booster window: an ordinary resizable window with the carried booster page, which it feeds
// with the booster's record and pictures and whose actions it carries out; it also keeps the
// user's own games. Made when opened, destroyed when closed. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"
#include "app/shell/surfaces.hpp"
#include "app/views/view_window.hpp"
#include "webview/webview.hpp"

namespace quv {

struct BoosterView;

// A message of the booster page; every member may be missing.
struct BoosterAction {
  std::string A, ID, URL, Region;
  bool On = false;
};
std::optional<BoosterAction> DecodeBoosterAction(std::string_view text);
// The booster window's keys: F5 always, and R, P and F with Ctrl, are kept from the page.
bool BoosterKeyHandled(std::uint32_t virtualKey, bool ctrl);
// "my-" and the first 10 hexadecimal digits of the SHA-256 of the lower-cased path.
std::string CustomGameID(std::string_view exe);

class BoosterWindow final : public BoosterSurface, public CarriedPageWindow {
 public:
  explicit BoosterWindow(Shell& shell);
  BoosterWindow(const BoosterWindow&) = delete;
  BoosterWindow& operator=(const BoosterWindow&) = delete;

  // BoosterSurface.
  bool Visible() const override;
  void Show() override { showBooster(); }
  bool Exists() const override { return hwnd != 0; }
  platform::Handle Window() const override { return hwnd; }
  std::intptr_t Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;
  // BrowserWindow.
  void Render(const View&, const View&) override;
  void DropView() override { dropView(); }
  void Attach() override {
    if (hwnd != 0) attachView();
  }
  void Close() override { close(); }

  void showBooster();
  void close();
  void state(const BoosterView& view);
  void boosterSoon(bool force);
  void message(const std::string& text) override;
  void addCustomGame(platform::Handle owner);
  void removeCustomGame(const std::string& id);
};

}  // namespace quv
