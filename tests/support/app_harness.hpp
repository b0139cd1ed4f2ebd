// The application over fakes of every platform piece: a fixture base for the shell's and the
// windows' tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "base/log.hpp"
#include "fake_desktop.hpp"
#include "fake_secrets.hpp"
#include "fake_service.hpp"
#include "fake_system.hpp"
#include "fake_time.hpp"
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
    platform.Secrets = [](const std::string&) { return std::make_unique<FakeSecrets>(); };
    platform.Call = service.AsService();
    platform.StartService = [this] { ++kicks; };
    platform.Time = &time;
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

  App& start(std::vector<std::string> args = {"--tray"}, bool settle = true) {
    using namespace std::chrono_literals;
    app = std::make_unique<App>(platform, "1.0.16", "202610210403");
    app->WatchPause = 1h;
    EXPECT_TRUE(app->Start(args));
    if (settle) {
      EXPECT_TRUE(app->WaitIdle(10s));
    }
    return *app;
  }
  bool logged(std::string_view text) {
    std::lock_guard lock(logMu);
    return std::ranges::any_of(logLines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  TempDir local;
  FakeSystem sys;
  FakeDesktop desk;
  FakeService service;
  ManualTime time;
  Platform platform;
  std::unique_ptr<App> app;
  int kicks = 0;
  std::mutex logMu;
  std::vector<std::string> logLines;
};

}  // namespace quv::test
