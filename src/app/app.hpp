// The application object and the program's start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "app/settings.hpp"
#include "base/time.hpp"
#include "platform/system.hpp"
#include "quv_version.hpp"

namespace quv {

// Lives from Run's start to the end of the process; everything long-lived hangs off it.
struct App {
  std::string Version;
  std::string Build;
  std::string dir;
  std::unique_ptr<Settings> settings;
  Identity identity;
  Clock::time_point started;
};

// Builds local state (data folder, log, settings, identity, first-run autostart) and returns
// the process exit code.
int Run(platform::System& system, const std::string& version, const std::string& build,
        const std::vector<std::string>& args);

// The first log line of every start.
std::string StartLine(const std::string& version, const std::string& build,
                      const std::string& windows, const std::string& webview2, std::size_t args);

}  // namespace quv
