// The application over fakes of every platform piece: a fixture base for the shell's and the
// windows' tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/shell/app.hpp"
#include "base/log.hpp"
#include "fake_alarms.hpp"
#include "fake_desktop.hpp"
#include "fake_secrets.hpp"
#include "fake_service.hpp"
#include "fake_system.hpp"
#include "fake_time.hpp"
#include "fake_transport.hpp"
#include "fake_windows.hpp"
#include "reminders/zone.hpp"
#include "setup/oursites.hpp"
#include "test_files.hpp"

namespace quv::test {

class AppHarness {
 protected:
  void Init() {
    SetOurSites(PlaceholderHosts());
    sys.env["LOCALAPPDATA"] = local.Path();
    platform.System = &sys;
    platform.Desktop = &desk;
    platform.Secrets = [this](const std::string&) { return std::make_unique<SharedSecrets>(secrets); };
    platform.Call = service.AsService();
    platform.StartService = [this] { ++kicks; };
    platform.Time = &time;
    // The service's web hosts turn every request away at once (no retries, no pauses); a test
    // that fetches hands in a transport of its own.
    platform.HTTP = std::make_shared<FakeTransport>([](const SeenRequest&) { return FakeReply{.status = 429}; });
    // The reminders' timers wait for the test; the computer's zone is one with daylight saving.
    platform.Alarms = alarms.Starter();
    platform.Zones = {reminders::MoscowFallback(),
                      [] { return reminders::PosixZone("CET-1CEST,M3.5.0,M10.5.0/3"); }};
    // No watchdog unless a test asks for one: its waits would run on the manual time.
    platform.WatchPace.reset();
    SetLogSink([this](std::string_view line) {
      std::lock_guard lock(logMu);
      logLines.emplace_back(line);
    });
  }
  void Finish() {
    app.reset();
    SetLogSink(nullptr);
    CloseLog();
  }

  // The program makes fakes for its windows (the panel's own too, unless only the others are
  // asked for); the test finds them here once they are made.
  void useFakeWindows(bool panelToo = true) {
    if (panelToo) {
      platform.Windows.Panel = [this](Shell& s) {
        auto p = std::make_unique<FakePanel>(s.Browsers());
        panel = p.get();
        panel->visible = panelVisible;
        return p;
      };
    }
    platform.Windows.Cinema = [this](Shell& s) {
      auto c = std::make_unique<FakeCinema>(s.Browsers());
      cinema = c.get();
      return c;
    };
    platform.Windows.Booster = [this](Shell& s) {
      auto b = std::make_unique<FakeBooster>(s.Browsers());
      booster = b.get();
      return b;
    };
  }

  App& start(std::vector<std::string> args = {"--tray"}, bool settle = true) {
    using namespace std::chrono_literals;
    app = std::make_unique<App>(platform, "1.0.16", "202610210403");
    EXPECT_TRUE(app->Start(args));
    if (settle) {
      EXPECT_TRUE(app->WaitIdle(10s));
    }
    return *app;
  }
  Core& core() { return app->Core(); }
  SettingsRecord settings() { return core().settings->Read([](const SettingsRecord& r) { return r; }); }
  // A message to a window, delivered as the desktop delivers it: to its class's procedure.
  std::intptr_t deliver(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam = 0,
                        std::intptr_t lParam = 0) {
    return desk.procs.at(wnd)(wnd, message, wParam, lParam);
  }
  bool logged(std::string_view text) {
    std::lock_guard lock(logMu);
    return std::ranges::any_of(logLines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  TempDir local;
  FakeSecrets secrets;
  FakeSystem sys;
  FakeDesktop desk;
  FakeService service;
  ManualTime time;
  FakeAlarms alarms;
  Platform platform;
  std::unique_ptr<App> app;
  int kicks = 0;
  std::mutex logMu;
  std::vector<std::string> logLines;
  // The fake windows, once the program has made them (useFakeWindows).
  FakePanel* panel = nullptr;
  FakeCinema* cinema = nullptr;
  FakeBooster* booster = nullptr;
  bool panelVisible = false;  // how a fake panel starts
};

}  // namespace quv::test
