// The Windows implementation of the system seam.
#pragma once

#include "platform/system.hpp"

namespace quv::win {

// Holds no data of its own: each call asks Windows afresh, so two calls may answer differently.
class WinSystem final : public platform::System {
 public:
  std::string Getenv(std::string_view name) override;
  std::string RoamingAppDataDir() override;
  std::string ProgramPath() override;
  platform::OsVersionNumbers OsVersion() override;
  bool RandomBytes(std::span<std::uint8_t> out) override;
  std::string WebView2Version() override;
  bool RegKeyExists(platform::RegRoot root, std::string_view key) override;
  // nullopt stands for a missing key, a missing value or a type other than text; a value that is
  // present but empty gives an empty string.
  std::optional<std::string> RegGetString(platform::RegRoot root, std::string_view key,
                                          std::string_view name) override;
  // Creates the key when it is missing.
  bool RegSetString(platform::RegRoot root, std::string_view key, std::string_view name,
                    std::string_view value) override;
  bool RegRemoveValue(platform::RegRoot root, std::string_view key, std::string_view name) override;
};

}  // namespace quv::win
