// The stand-in runtime's drawing mode, as its COM layer (runtime.cpp) sees it: one browser per
// environment, one page per view, the page painted into the view's child window and the user's
// mouse and keys sent to it. The pages are Chromium's, driven through the project's DevTools
// backend over its port transport; everything here runs on the thread that made the environment
// (the program's UI thread), and every event reaches the COM layer from that thread's message
// loop, never from inside one of the COM layer's own calls.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace standin::drawing {

// A download the page started: whether the program took it over (its own interface hidden), and
// what to tell when it ends (path, completed), empty when not followed.
struct DownloadAnswer {
  bool handled = false;
  std::function<void(const std::string& path, bool completed)> done;
};

// The events of one page, each raised on the UI thread. The answers are the program's: true
// cancels a navigation, handles a new window or a key.
struct PageEvents {
  std::function<bool(const std::string& uri, bool user)> navigationStarting;
  std::function<void(bool success, int webErrorStatus)> navigationCompleted;
  std::function<bool(const std::string& uri, bool user)> newWindow;
  std::function<void(const std::string& title)> title;
  std::function<void(const std::string& text, const std::string& source)> message;
  std::function<void(int kind)> processFailed;
  std::function<void(bool fullscreen)> fullscreen;
  // kind as the accelerator key event has it (0 down, 1 up, 2 system down, 3 system up).
  std::function<bool(int kind, std::uint32_t virtualKey)> acceleratorKey;
  std::function<DownloadAnswer(const std::string& uri, const std::string& path)> download;
  // Once, when the page's first frame has been painted.
  std::function<void(int width, int height)> firstFrame;
};

// A view's page. Every call on a closed page does nothing.
class Page {
 public:
  virtual ~Page() = default;
  virtual void Navigate(const std::string& uri) = 0;
  virtual void NavigateToString(const std::string& html) = 0;
  virtual void AddScript(const std::string& script) = 0;
  // done gets the result as JSON text ("null" when the script failed or gave nothing).
  virtual void Eval(const std::string& script, std::function<void(const std::string&)> done) = 0;
  virtual void Post(const std::string& text) = 0;
  virtual std::string Source() = 0;
  virtual void Reload() = 0;
  virtual void Stop() = 0;
  virtual void Focus() = 0;
  virtual void DeleteAllCookies() = 0;
  virtual void SetUserAgent(const std::string& agent) = 0;
  virtual std::string UserAgent() = 0;
  // A hidden page sends no frames (its scripts run on), as the runtime's hidden view draws
  // nothing.
  virtual void SetVisible(bool visible) = 0;
  // Painted where no frame is yet.
  virtual void SetBackground(COLORREF colour) = 0;
  // The child window was moved or sized: the page takes its client size.
  virtual void Resized() = 0;
  virtual void Close() = 0;
  // The child window's paint, erase, mouse, wheel and key messages; false: not the page's.
  virtual bool Message(HWND wnd, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) = 0;
};

class Browser;

// Starts the environment's browser with its profile in `profileFolder` (a Windows path, made if
// missing) and the program's arguments. A failure returned here means done is never called;
// otherwise done runs later with the browser or the failure.
HRESULT StartBrowser(const std::wstring& profileFolder, const std::string& arguments,
                     std::function<void(std::shared_ptr<Browser>, HRESULT)> done);

// Opens a page of the browser drawn in `child` (its window, owned by the caller and alive while
// the page is), painting `background` until the first frame. done runs later.
void NewPage(const std::shared_ptr<Browser>& browser, HWND child, COLORREF background,
             PageEvents events, std::function<void(std::shared_ptr<Page>, HRESULT)> done);

// Whether anything of the drawing mode is alive or still queued: the library must stay loaded.
bool Busy();

}  // namespace standin::drawing
