// What the program's three browser windows share: the top-level window answered by its own
// procedure, the view made through the shared browser environment, and the messages every such
// window answers alike (move, size and minimise, focus, erase, minimum size, DPI change).
// ViewWindow is for any of them; CarriedPageWindow adds what the two windows showing a page the
// program carries (the panel and the booster) share. A window derives from its surface and from
// one of these. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/browsers.hpp"
#include "app/shell/shell.hpp"
#include "app/views/panel_logic.hpp"
#include "base/liveness.hpp"
#include "platform/desktop.hpp"
#include "webview/webview.hpp"

namespace quv {

struct WindowKind {
  const char* Class;   // registered by the program at start-up
  const char* Name;    // how the log names the window: "окошко «Связи»"
  WindowOrder Order;   // its place among the windows after a browser failure
  webview::Rgb Background;
  int MinWidthDIP = 0, MinHeightDIP = 0;  // no minimum size when 0
};

class ViewWindow {
 public:
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  // The window's procedure: its own messages, then Common for the rest. Called only while the
  // object lives and the window is its current one.
  virtual std::intptr_t Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) = 0;

  Shell& a;
  platform::Handle hwnd = 0;
  std::shared_ptr<webview::WebView> view;
  bool hidden = false;    // minimised: the view is hidden and takes no focus
  bool focusing = false;  // inside the view's Focus, which gives the window WM_SETFOCUS back

 protected:
  // self: the window as the browser host knows it; registered until the object goes.
  ViewWindow(Shell& shell, BrowserWindow& self, WindowKind kind);
  // Closes the view and destroys the window; nothing that waits for them reaches this object.
  virtual ~ViewWindow();

  const WindowKind& kind() const { return kind_; }
  // Makes the window (hwnd) answered by Proc from its first message on.
  std::expected<void, std::string> create(std::uint32_t exStyle, std::string_view title,
                                          std::uint32_t style, const platform::Rect& at);
  // A rectangle of that size (device-independent pixels, no larger than the work area) centred
  // on the work area of the monitor under the cursor.
  platform::Rect centred(int widthDIP, int heightDIP);
  // Closes the view and destroys the window, keeping the object: callbacks, timers and posts
  // waiting for either are ended first.
  void destroy();
  // After a browser failure: the view goes; the window stays for the next one.
  virtual void dropView();

  // fn on the UI thread after the current message, unless the window has gone by then.
  void later(std::function<void()> fn);
  // For callbacks that outlive the window: true while it has not gone.
  Liveness::Watch watch() const { return alive_.watch(); }

  // Makes a view through the shared environment for the window as it is then; a view that
  // arrives when the window has gone, or has one already, is closed.
  void attachView();
  // The options of a new view: the window's colour and the developer tools in "dev" builds, with
  // what the window adds (its callbacks check alive).
  webview::Options baseOptions() const;
  virtual webview::Options viewOptions(Liveness::Watch alive) = 0;
  // The new view is in place (view) and hidden unless viewShown.
  virtual void viewMade() = 0;
  virtual bool viewShown() const { return !hidden; }
  // The environment refused the view at once.
  virtual void notStarted(const std::string& error);

  void focusView();
  // The shared messages; anything else gets the default handling.
  std::intptr_t Common(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam);
  // The view was hidden as the window was minimised (true), or shown again as it came back.
  virtual void minimized(bool) {}

 private:
  BrowserWindow& self_;
  const WindowKind kind_;
  Liveness alive_;
};

// A window that shows one of the program's carried pages, fed through a PageFeed. The page
// only navigates to itself, opens no windows, and keeps the keys keyKept says are the program's.
class CarriedPageWindow : public ViewWindow {
 public:
  bool ready = false;  // the page said "ready": it takes messages
  PageFeed feed;  // the state text last posted and the art keys sent since the page loaded

 protected:
  using Page = const std::string& (*)();
  using KeyKept = bool (*)(std::uint32_t virtualKey, bool ctrl);
  CarriedPageWindow(Shell& shell, BrowserWindow& self, WindowKind kind, Page page,
                    KeyKept keyKept);

  // A message from the page.
  virtual void message(const std::string& text) = 0;
  // Kind 0 (the browser) restarts the shared browser; a failed renderer or page loads anew.
  void processFailed(int kind);

  webview::Options viewOptions(Liveness::Watch alive) override;
  void viewMade() override;
  void dropView() override;

 private:
  void load();

  Page page_;
  KeyKept keyKept_;
};

}  // namespace quv
