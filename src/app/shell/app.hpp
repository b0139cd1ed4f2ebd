// The application object: start-up and lifetime, the UI thread's queue, message window and
// tick, the tray icon and menu, and rendering of the status to the surfaces. Everything here runs
// on the UI thread unless a comment says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/booster/booster.hpp"
#include "app/connection/model.hpp"
#include "app/connection/view.hpp"
#include "app/identity.hpp"
#include "app/profiles/profile_store.hpp"
#include "app/settings.hpp"
#include "app/shell/surfaces.hpp"
#include "base/context.hpp"
#include "base/time_source.hpp"
#include "base/ui_queue.hpp"
#include "ipc/protocol.hpp"
#include "platform/desktop.hpp"
#include "platform/secrets.hpp"
#include "platform/system.hpp"
#include "setup/client.hpp"
#include "setup/probe.hpp"
#include "setup/roads.hpp"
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
};

// Private messages, timers and resources of the message window.
inline constexpr std::uint32_t kQueueMessage = platform::msg::kApp + 1;
inline constexpr std::uint32_t kTrayMessage = platform::msg::kApp + 2;
inline constexpr std::uintptr_t kTickTimer = 1;
inline constexpr std::uintptr_t kRemindersTimer = 2;
inline constexpr std::uintptr_t kPageReadyTimer = 3;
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

// The tray tip for a phase; via and viaName name the exit while on.
std::string TrayTip(std::string_view phase, std::string_view via, std::string_view viaName);

// Menu command ids.
namespace menu {
inline constexpr std::uint32_t kCinema = 1, kConnect = 2, kAutostart = 3, kQuit = 4, kCabinet = 5,
                               kUpdate = 6, kVersion = 7, kBooster = 8;
}
std::vector<platform::MenuItem> TrayMenuItems(const View& view, bool autostart, bool updating,
                                              std::string_view version);

// "hang-YYYYMMDD-HHMMSS.txt" for the UTC time t.
std::string HangFileName(WallClock::time_point t);

// The first log line of every start.
std::string StartLine(const std::string& version, const std::string& build,
                      const std::string& windows, const std::string& webview2, std::size_t args);

class App {
 public:
  App(Platform platform, std::string version, std::string build);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string Version;
  const std::string Build;

  // Start-up steps after the single-instance check, up to and including the first poll, the
  // command line and the clipboard look; false (after the error box) when the message window
  // could not be made.
  bool Start(const std::vector<std::string>& args);

  void handleArgs(const std::vector<std::string>& args, bool first);
  void quit();
  std::expected<void, std::string> createMessageWindow();

  // Any thread.
  void post(std::function<void()> fn);
  void drain();
  std::intptr_t messageProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam);
  void tick();
  // The hang watchdog's loop; returns when the application ends.
  void uiWatch();

  platform::Handle trayIcon(std::string_view orb);
  void addTray();
  void trayMenu();
  void togglePanelFromTray();
  void showConnection();
  void showConnectionSoon();
  void openCabinet();

  void render();
  void pageReady();
  // The shared browser environment, created on first need; waiters are served in order.
  void withEnv(std::function<void(std::shared_ptr<webview::Env>)> fn);
  void noRuntime();
  void browserGone(const std::string& reason);
  void pingSoon(bool force);  // any background task; blocking
  void takeClipboard();

  // The windows, by their own issues; null until then.
  void showCinema(const std::string& page);
  void showBooster();
  // The panel, made on first use; null when its window cannot be made.
  PanelSurface* ensurePanel();
  void panelFromTray();
  // Beside a rectangle of the cinema page (CSS pixels); from the tray without the cinema's view.
  void panelAt(double x, double y, double width, double height);
  std::intptr_t panelProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam);
  // Showing the panel: a fresh status, then the entrances measured (background).
  void pollThenPing();
  // The panel's "Играть": the booster's play (background tasks only).
  void playGame(const std::string& id);
  void afterUpdate();

  // Fields (Part order kept where it helps reading; UI thread unless marked).
  std::atomic<bool> boosterShown{false};
  std::string dir;
  std::unique_ptr<Settings> settings;
  quv::Identity identity;
  std::unique_ptr<Roads> roads;
  std::unique_ptr<Client> client;
  std::unique_ptr<platform::Secrets> secrets;
  std::unique_ptr<Profile> profile;
  // Before the model: the model's last tasks may still ask the booster while it ends.
  std::unique_ptr<Booster> games;
  std::unique_ptr<Model> model;
  platform::Handle msgWnd = 0;
  platform::Tray tray;
  bool trayOn = false;
  std::uint32_t taskbarCreated = 0;
  std::map<std::string, platform::Handle> icon;
  platform::Handle bigIcon = 0;
  std::shared_ptr<webview::Env> env;
  bool envStarted = false;
  std::vector<std::function<void(std::shared_ptr<webview::Env>)>> envWait;
  std::unique_ptr<CinemaSurface> cinema;
  std::unique_ptr<PanelSurface> panel;
  std::unique_ptr<BoosterSurface> booster;
  std::atomic<bool> polling{false};
  std::atomic<bool> freshening{false};
  int ticks = 0;
  View last;
  Clock::time_point lastObs{};
  Clock::time_point noServiceSince{};
  Clock::time_point serviceKick{};
  Clock::time_point started{};
  bool trayLaunch = false;
  bool quitting = false;
  bool updating = false;
  Clock::time_point recoverAt{};
  int recoverCount = 0;
  std::mutex pingMu;
  Clock::time_point lastPing{};  // guarded by pingMu
  std::uint32_t clipSeen = 0;
  bool connAfterPage = false;

  // The watchdog's pace: a pause, then the longest wait for the UI thread.
  Clock::duration WatchPause = std::chrono::seconds(4);
  Clock::duration WatchLimit = std::chrono::seconds(8);

  Platform& platform() { return p_; }
  platform::Desktop& desktop() { return *p_.Desktop; }
  Clock::time_point now() { return p_.Time->Steady(); }
  // Waits until no background task of the application runs (the watchdog aside); true when
  // idle within the limit. For an orderly end and for tests.
  bool WaitIdle(Clock::duration limit);
  // Runs fn as a background task of the application, counted for WaitIdle and the end.
  void go(std::function<void()> fn);

 private:
  void buildModel();
  void startPoll();

  Platform p_;
  std::atomic<platform::Handle> wakeWnd_{0};  // msgWnd for the queue's wake on other threads
  UiQueue queue_;
  Context life_;
  std::mutex busyMu_;
  std::condition_variable idle_;
  int busy_ = 0;
  Signal watchEnded_;
  bool watching_ = false;
};

// The whole program: single instance, start-up, message loop, quit. The process exit code.
int Run(Platform& platform, const std::string& version, const std::string& build,
        const std::vector<std::string>& args);

}  // namespace quv
