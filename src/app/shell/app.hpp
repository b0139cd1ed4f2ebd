// The application object: start-up and lifetime, the UI thread's queue and message dispatch, the
// periodic work, the tray icon's menu and the status pushed to every surface. Windows reach it
// only through the Shell interface. Everything here runs on the UI thread unless a comment says
// otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection/self_update.hpp"
#include "app/connection/view.hpp"
#include "app/core/core.hpp"
#include "app/reminders/release_reminders.hpp"
#include "app/shell/browsers.hpp"
#include "app/shell/schedule.hpp"
#include "app/shell/reminders.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/surfaces.hpp"
#include "app/shell/tray.hpp"
#include "app/shell/watchdog.hpp"
#include "base/context.hpp"
#include "base/tasks.hpp"
#include "base/time_source.hpp"
#include "base/ui_queue.hpp"
#include "ipc/protocol.hpp"
#include "platform/desktop.hpp"
#include "platform/secrets.hpp"
#include "platform/system.hpp"
#include "reminders/zone.hpp"
#include "setup/probe.hpp"
#include "webview/webview.hpp"

namespace quv {

// What the operating system gives the application. The Windows entry fills it with the real
// backends; tests with fakes.
struct Platform {
  platform::System* System = nullptr;
  platform::Desktop* Desktop = nullptr;
  // The secret store over the data folder.
  std::function<std::unique_ptr<platform::Secrets>(const std::string& dir)> Secrets;
  Service Call;                      // the connection service's pipe call
  std::function<void()> StartService;  // asks the service manager to start the service
  quv::Dialer* Dialer = nullptr;     // entrance probes
  webview::Runtime* Browser = nullptr;  // the browser runtime; null: none on this computer
  std::shared_ptr<BoosterHost> Games;  // the booster's access to the computer; null: none
  TimeSource* Time = &RealTime();
  std::shared_ptr<http::Transport> HTTP{};  // null: the platform's own
  WindowFactories Windows{};  // none: the program runs without windows (views/windows.hpp)
  // The reminders' time zones (none: the zone database's) and one-shot timers (none: the timer
  // thread's).
  reminders::Zones Zones{};
  StartAlarm Alarms{};
  // The hang watchdog's pace; none: no watchdog.
  std::optional<Watchdog::Pace> WatchPace = Watchdog::Pace{};
};

// Private messages, timers and limits of the message window.
inline constexpr std::uint32_t kQueueMessage = platform::msg::kApp + 1;
inline constexpr std::uint32_t kTrayMessage = platform::msg::kApp + 2;
inline constexpr std::uintptr_t kTickTimer = 1;
inline constexpr std::uintptr_t kRemindersTimer = 2;
inline constexpr std::uintptr_t kPageReadyTimer = 3;
// The first planning of the reminders after start, and after the computer wakes.
inline constexpr Clock::duration kRemindersAtStart = std::chrono::seconds(4);
inline constexpr Clock::duration kRemindersAfterWake = std::chrono::seconds(10);
using platform::kHandOverMagic;
inline constexpr std::size_t kHandOverLimit = 1 << 20;
inline constexpr std::size_t kClipboardLimit = 1024;  // UTF-16 units

// A second start's hand-over, checked: the arguments, or nothing for a malformed message.
std::optional<std::vector<std::string>> HandOverArgs(const platform::CopyData& data);

// What a command line asks for.
struct ArgsPlan {
  bool Tray = false, Booster = false, Updated = false;
  std::string Link;  // the last "mervo:" argument, as written
  std::string Page;  // the last argument that names a cinema page
};
ArgsPlan PlanArgs(const std::vector<std::string>& args);

// The first log line of every start.
std::string StartLine(const std::string& version, const std::string& build,
                      const std::string& windows, const std::string& webview2, std::size_t args);

class App final : public Shell {
 public:
  App(Platform platform, std::string version, std::string build);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up after the single-instance check, up to and including the first poll, the command
  // line and the clipboard look; false (after the error box) when the message window could not
  // be made.
  bool Start(const std::vector<std::string>& args);
  // The message loop until the program quits; then the tray icon goes.
  void Loop();

  // Shell.
  void Post(std::function<void()> fn) override;
  void Go(std::function<void()> fn) override;
  const Context& Life() const override { return life_; }
  platform::Desktop& Desktop() override { return *p_.Desktop; }
  TimeSource& Time() override { return *p_.Time; }
  BrowserHost& Browsers() override { return *browsers_; }
  quv::Core& Core() override { return *core_; }
  const std::string& Version() const override { return version_; }
  void ShowCinema(const std::string& page) override;
  void TakeClipboard() override;
  void Balloon(std::string_view title, std::string_view text) override;

  // What the windows and the reminders ask through their hooks.
  quv::Reminders& Reminders() { return *reminders_; }
  void Quit();
  bool Quitting() const { return quitting_; }
  void ShowBooster();
  void OpenCabinet();
  void PanelAt(std::optional<platform::Rect> rect);
  void ShowConnection() { showConnection(); }
  void CinemaClosed();
  void BoosterClosed();
  void Render() { render(); }
  void PageReady();
  void DropCookies();
  bool AskFollows();
  // Background tasks only (blocks): measures the entrances unless that was done lately.
  void PingSoon(bool force);
  // Background tasks only (blocks): a TCP connection to host:port opens within the time.
  bool Reachable(const std::string& host, int port, Clock::duration timeout);

  // The message window's procedure.
  std::intptr_t messageProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam);
  void drain();
  void tick();
  void handleArgs(const std::vector<std::string>& args, bool first);
  void render();
  void trayMenu();
  void togglePanelFromTray();
  void showConnection();
  void showConnectionSoon();
  void pageReady();
  // The user's setup of ours was forgotten: the cinema forgets the user too.
  void signOutCinema();
  // Self-update, its own object.
  SelfUpdate& Updates() { return updates_; }

  // Waits until no background task of the application runs (the watchdog aside); true when
  // idle within the limit. For an orderly end and for tests.
  bool WaitIdle(Clock::duration limit);

  // Read-only looks, for the program's own checks and tests.
  platform::Handle MessageWindow() const { return msgWnd_; }
  std::uint32_t TaskbarCreated() const { return taskbarCreated_; }
  const View& Last() const { return last_; }
  int Ticks() const { return schedule_.Ticks(); }
  bool TrayLaunch() const { return trayLaunch_; }
  // A job of the named periodic row is under way ("poll", "freshness").
  bool Running(std::string_view row) const { return schedule_.Running(row); }
  const TrayIcon& Tray() const { return *tray_; }
  PanelSurface* Panel() const { return panel_.get(); }
  CinemaSurface* Cinema() const { return cinema_.get(); }
  BoosterSurface* Booster() const { return booster_.get(); }
  // The panel, made on first use; null when it cannot be made.
  PanelSurface* ensurePanel();
  // Opens the panel beside the tray icon.
  void panelFromTray();

 private:
  std::expected<void, std::string> createMessageWindow();
  void addRows();
  void startPoll();
  bool panelShown() const;
  bool boosterVisible() const;

  Platform p_;
  const std::string version_;
  const std::string build_;
  std::atomic<platform::Handle> wakeWnd_{0};  // msgWnd_ for the queue's wake on other threads
  UiQueue queue_;
  Context life_;
  TaskGroup tasks_;  // the application's and its windows' tasks: the end waits for them
  Signal watchEnded_;
  bool watching_ = false;

  std::string dir_;
  std::unique_ptr<quv::Core> core_;
  std::unique_ptr<BrowserHost> browsers_;
  std::unique_ptr<quv::Reminders> reminders_ = std::make_unique<NoReminders>();  // until Start
  platform::Handle msgWnd_ = 0;
  std::uint32_t taskbarCreated_ = 0;
  platform::Handle bigIcon_ = 0;
  std::unique_ptr<TrayIcon> tray_;
  Schedule schedule_;
  SelfUpdate updates_;
  std::unique_ptr<CinemaSurface> cinema_;
  std::unique_ptr<PanelSurface> panel_;
  std::unique_ptr<BoosterSurface> booster_;

  // Read by background tasks: the booster window was visible at the last tick.
  std::atomic<bool> boosterShown_{false};
  View last_;  // the status last rendered
  Clock::time_point lastObs_{};
  Clock::time_point noServiceSince_{};
  Clock::time_point serviceKick_{};
  Clock::time_point started_{};
  bool trayLaunch_ = false;
  bool quitting_ = false;
  std::mutex pingMu_;
  Clock::time_point lastPing_{};  // guarded by pingMu_
  std::uint32_t clipSeen_ = 0;
  bool connAfterPage_ = false;
};

// The whole program: single instance, start-up, message loop, quit. The process exit code.
int Run(Platform& platform, const std::string& version, const std::string& build,
        const std::vector<std::string>& args);

}  // namespace quv
