// Who this installation is: sent with every API request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/identity.hpp"
#include "platform/system.hpp"

namespace quv {

Identity NewIdentity(platform::System& system, const std::string& dir, const std::string& version,
                     const std::string& build);

// The install id kept in the folder, when there is a well-formed one; never creates it.
std::optional<std::string> StoredInstallID(const std::string& dir);
// NewIdentity without making an install id: missing stands for one that is not there.
Identity StoredIdentity(platform::System& system, const std::string& dir, const std::string& version,
                        const std::string& build, std::string_view missing);

// The pieces of NewIdentity, open for tests.
inline constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
std::string installID(platform::System& system, const std::string& dir);
std::string deviceModel(platform::System& system,
                        platform::RegRoot root = platform::RegRoot::LocalMachine,
                        std::string_view key = kBiosKey);
std::string cleanDeviceModel(std::string_view manufacturer, std::string_view product);
std::string osVersion(platform::System& system);

// The Run entry that starts the program with Windows.
bool Autostart(platform::System& system);
void SetAutostart(platform::System& system, bool on);
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "Quv";

}  // namespace quv
