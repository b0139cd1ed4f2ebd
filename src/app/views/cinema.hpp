// The cinema window: the program's main window, an ordinary resizable window with the cinema
// site in a browser view. It keeps to the site (everything else goes to other programs), comes
// back by itself from a bad network, a hung page or a dead browser, and bridges the site to the
// program. At most one exists; closing it destroys it and the program stays in the tray. UI
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "app/shell/reminders.hpp"
#include "app/shell/surfaces.hpp"
#include "app/views/view_window.hpp"
#include "base/time.hpp"
#include "platform/desktop.hpp"
#include "webview/webview.hpp"

namespace quv {

// The window's timers.
inline constexpr std::uintptr_t kLoadTimer = 11;     // the first page's load time-out
inline constexpr std::uintptr_t kNetworkTimer = 12;  // the error page's network probe
inline constexpr std::uintptr_t kFollowsTimer = 13;  // asks the page for its follows
inline constexpr std::uintptr_t kAliveTimer = 14;    // the alive probe's time-out

class Cinema final : public CinemaSurface, public ViewWindow {
 public:
  explicit Cinema(Shell& shell);
  Cinema(const Cinema&) = delete;
  Cinema& operator=(const Cinema&) = delete;

  // CinemaSurface.
  void Show(const std::string& page) override { showCinema(page); }
  bool Exists() const override { return hwnd != 0; }
  platform::Handle Window() const override { return hwnd; }
  std::intptr_t Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;
  bool HasView() const override { return view != nullptr; }
  bool PageSettled() const override { return pageShown || !failedPage.empty(); }
  bool Front() const override;
  void ClickConnection(std::function<void(const std::string&)> done) override;
  bool SignOut() override;
  bool AskFollows() override;
  std::string ResumePage() const override;
  // BrowserWindow.
  void Render(const View& view, const View& last) override;
  void DropView() override;
  void Attach() override {
    if (hwnd != 0) attachView();
  }
  void Close() override { close(); }
  bool DeleteCookies() override;

  // The window.
  void showCinema(const std::string& page);
  void front();
  void close();
  void setFullscreen(bool on);
  bool key(int kind, std::uint32_t virtualKey);
  void title(const std::string& text);
  void processFailed(int kind);

  // Navigation and recovery.
  void open(std::string url);  // a copy: the url may be one of the fields open clears
  void reload();
  bool navigationStarting(const std::string& url, bool userInitiated);
  void navigationCompleted(bool success, int status);
  void loadTimeout();
  void failed(int status, bool fromTimeout);
  void probeNetwork();
  void probeAlive();
  void aliveTimeout();
  bool newWindow(const std::string& url, bool userInitiated);
  // Whether another program (the default browser included) may start now for the page.
  bool mayHandOut(bool userInitiated);
  // Whether a finished download may open its program or folder, or its failure show a box.
  bool mayShowDownload();
  void outside(const std::string& url);
  webview::DownloadAnswer download(const std::string& url, const std::string& path);

  // The page bridge.
  void message(const std::string& text);
  void askFollows();
  void goTo(const std::string& path);
  void search();

  std::string pending;
  std::string failedPage;
  std::string lastRequested;
  bool pageShown = false;
  Clock::time_point lastDownload{};
  std::optional<Clock::time_point> lastHandOut, lastRefusalLogged, lastDownloadShown;
  bool checking = false;
  bool full = false;
  std::uintptr_t savedStyle = 0;
  platform::WindowPlacement savedPlace;
  bool aliveWait = false;
  Clock::time_point aliveReloaded{};
  std::vector<Clock::time_point> renderCrashes;  // within the last minute
  bool liteSeen = false;
  bool linkOffered = false;  // a setup link from the page waits for, or is in, its question

 private:
  webview::Options viewOptions(Liveness::Watch alive) override;
  void viewMade() override;
  void notStarted(const std::string& error) override;
  void minimized(bool on) override;
  void panelAt(double x, double y, double w, double h);
  // A setup link the page handed over, taken when the user agrees (see SetupQuestion).
  void offerLink(const std::string& link);
};

}  // namespace quv
