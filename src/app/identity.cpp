/*
 * Gathers the version, build, install id, device model and Windows version that identify an
 * installation, and manages the autostart entry. The install id is read from the data folder and,
 * on the NewIdentity path, made and stored when absent; StoredIdentity takes the read-only path.
 * The device model comes from the registry and is reduced to short printable ASCII, with "PC"
 * wherever nothing usable remains.
 */
#include "app/identity.hpp"

#include <array>
#include <random>

#include "base/files.hpp"
#include "base/text.hpp"

namespace quv {

std::optional<std::string> StoredInstallID(const std::string& dir) {
  const auto text = ReadFile(JoinPath(dir, "install-id"), 4096);
  if (!text) return std::nullopt;
  const std::string_view id = TrimSpace(*text);
  // Measured after trimming, so a trailing line break does no harm. An id of the wrong length
  // counts as missing, and installID then overwrites it.
  if (id.size() < 16 || id.size() > 64) return std::nullopt;
  return std::string(id);
}

std::string installID(platform::System& system, const std::string& dir) {
  const std::string path = JoinPath(dir, "install-id");
  if (auto stored = StoredInstallID(dir)) return std::move(*stored);
  std::array<std::uint8_t, 16> bytes{};
  if (!system.RandomBytes(bytes)) {
    // The id only tells installations apart; it guards nothing, so a weaker source will do.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
  }
  // 16 bytes give 32 hex characters, within the 16 to 64 that StoredInstallID accepts at the next
  // start.
  const std::string id = HexLower(bytes.data(), bytes.size());
  // Used for this run even when it cannot be stored; the next start then makes another.
  (void)writeFile(path, id);
  return id;
}

std::string cleanDeviceModel(std::string_view manufacturer, std::string_view product) {
  const std::string joined =
      std::string(TrimSpace(manufacturer)) + " " + std::string(TrimSpace(product));
  std::string model;
  // The joined text is trimmed again because a missing manufacturer or product leaves a blank at
  // its end. "ACME" and "Book (13)" give "ACME Book 13".
  for (const char c : TrimSpace(joined)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126 || c == ';' || c == '(' || c == ')') continue;
    model += c;
  }
  // Only single-byte ASCII is left here, so the cut cannot split a character.
  if (model.size() > 48) model.resize(48);
  // Removed characters can leave only blanks ("( )"), which is no model either.
  model = std::string(TrimSpace(model));
  const std::string lower = AsciiLower(model);
  // Firmware placeholders are matched in lower case and anywhere in the text, so one in either
  // part turns the whole model into "PC".
  if (model.empty() || lower.find("to be filled") != std::string::npos ||
      lower.find("system product name") != std::string::npos)
    return "PC";
  return model;
}

std::string deviceModel(platform::System& system, platform::RegRoot root, std::string_view key) {
  if (!system.RegKeyExists(root, key)) return "PC";
  return cleanDeviceModel(system.RegGetString(root, key, "SystemManufacturer").value_or(""),
                          system.RegGetString(root, key, "SystemProductName").value_or(""));
}

std::string osVersion(platform::System& system) {
  const platform::OsVersionNumbers v = system.OsVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

Identity NewIdentity(platform::System& system, const std::string& dir, const std::string& version,
                     const std::string& build) {
  // The values are positional and must follow the field order of Identity, here and in
  // StoredIdentity.
  return {version, build, installID(system, dir), deviceModel(system), osVersion(system)};
}

// Tests only that the value exists; its path is not compared with this program's.
bool Autostart(platform::System& system) {
  return system.RegGetString(platform::RegRoot::CurrentUser, kRunKey, kRunValue).has_value();
}

void SetAutostart(platform::System& system, bool on) {
  if (!on) {
    system.RegRemoveValue(platform::RegRoot::CurrentUser, kRunKey, kRunValue);
    return;
  }
  const std::string program = system.ProgramPath();
  // Without a path an existing entry is left as it is.
  if (program.empty()) return;
  // The quotes keep a path with spaces together as one program name.
  system.RegSetString(platform::RegRoot::CurrentUser, kRunKey, kRunValue,
                      "\"" + program + "\" --tray");
}

Identity StoredIdentity(platform::System& system, const std::string& dir, const std::string& version,
                        const std::string& build, std::string_view missing) {
  return {version, build, StoredInstallID(dir).value_or(std::string(missing)), deviceModel(system),
          osVersion(system)};
}

}  // namespace quv
