// The seam to what the operating system knows: environment, folders, registry, version,
// randomness. The Windows backend implements it; tests use a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quv::platform {

enum class RegRoot { CurrentUser, LocalMachine };

struct OsVersionNumbers {
  std::uint32_t major = 0, minor = 0, build = 0;
};

class System {
 public:
  virtual ~System() = default;

  // The variable's value; empty when unset.
  virtual std::string Getenv(std::string_view name) = 0;
  // The user's roaming application-data folder; empty when unknown.
  virtual std::string RoamingAppDataDir() = 0;
  // Full path of the running program; empty when unknown.
  virtual std::string ProgramPath() = 0;
  // The true version, unaffected by compatibility shims.
  virtual OsVersionNumbers OsVersion() = 0;
  // Fills out from the system's cryptographic random source; false on failure.
  virtual bool RandomBytes(std::span<std::uint8_t> out) = 0;
  // Version of the installed WebView2 runtime as its registration gives it; empty when none.
  virtual std::string WebView2Version() = 0;

  // Registry. Key paths use backslashes and are relative to the root.
  virtual bool RegKeyExists(RegRoot root, std::string_view key) = 0;
  // A string value (REG_SZ or REG_EXPAND_SZ, unexpanded); nothing when the key or value is
  // missing or of another type.
  virtual std::optional<std::string> RegGetString(RegRoot root, std::string_view key,
                                                  std::string_view name) = 0;
  // Writes a REG_SZ value, creating the key when missing.
  virtual bool RegSetString(RegRoot root, std::string_view key, std::string_view name,
                            std::string_view value) = 0;
  virtual bool RegRemoveValue(RegRoot root, std::string_view key, std::string_view name) = 0;
};

}  // namespace quv::platform
