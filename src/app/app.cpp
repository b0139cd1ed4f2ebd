/*
 * Runs the program's start from top to bottom and then ends with exit code 0. The data folder
 * comes first because the log, the settings and the identity all live under it or are given it,
 * and the log opens next so that the following steps can write to it.
 */
#include "app/app.hpp"

#include <fmt/core.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "setup/oursites.hpp"

namespace quv {

std::string StartLine(const std::string& version, const std::string& build,
                      const std::string& windows, const std::string& webview2, std::size_t args) {
  // Only the number of launch arguments is logged, not their text.
  return fmt::format("Quv {} ({}), Windows {}, WebView2 {}, ключи запуска {}", version, build,
                     windows, Quote(webview2), args);
}

int Run(platform::System& system, const std::string& version, const std::string& build,
        const std::vector<std::string>& args) {
  App app;
  app.started = Clock::now();
  app.Version = version;
  app.Build = build;

  app.dir = DataDir(system);
  OpenLog(app.dir);
  LogText(StartLine(version, build, osVersion(system), system.WebView2Version(), args.size()));
  // A test stand's hosts beside the program; a refused file leaves the compiled-in hosts.
  if (const auto hosts = LoadHostsBeside(system.ProgramPath()); !hosts) {
    LogText(hosts.error());
  } else if (*hosts) {
    // Reached only when loading succeeded with a true value; a false one logs nothing.
    Logf("адреса сервиса из файла рядом с программой: {}", OurSites().ApiHost);
  }

  app.settings = LoadSettings(app.dir);
  app.identity = NewIdentity(system, app.dir, version, build);

  // First-run autostart; the update also rewrites settings.json on every start.
  app.settings->Update([&](SettingsRecord& s) {
    // Later starts find the flag set and leave autostart as the user has it.
    if (!s.AutostartAsked) {
      s.AutostartAsked = true;
      SetAutostart(system, true);
    }
  });

  CloseLog();
  return 0;
}

}  // namespace quv
