// A scriptable stand-in for the system seam.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/system.hpp"

namespace quv::test {

// Answers the system seam's questions from public members that a test fills in, with the registry
// held as a map in memory. Registry writes go into the same map the reads consult, so a test can
// prepare values and later look at what was stored. The mutex covers the environment, random and
// registry calls. A test touching the members directly bypasses it, so that must not overlap with
// calls from other threads.
class FakeSystem : public platform::System {
 public:
  using RegPath = std::pair<platform::RegRoot, std::string>;
  // A value that is not a string (a DWORD, say) is stored as nothing.
  using RegValues = std::map<std::string, std::optional<std::string>>;

  std::map<std::string, std::string> env;
  std::string roaming;
  std::string program = "C:\\Program Files\\Quv\\quv.exe";
  platform::OsVersionNumbers os{10, 0, 22631};
  bool randomWorks = true;
  // Each byte handed out is one above the last, across calls, and 0xFF wraps to 0: a first request
  // for 3 bytes gives A0 A1 A2, the next starts at A3.
  std::uint8_t nextRandom = 0xA0;
  std::string webview2;
  std::map<RegPath, RegValues> registry;

  std::string Getenv(std::string_view name) override {
    std::lock_guard lock(mu_);
    const auto it = env.find(std::string(name));
    return it == env.end() ? "" : it->second;
  }
  std::string RoamingAppDataDir() override { return roaming; }
  std::string ProgramPath() override { return program; }
  platform::OsVersionNumbers OsVersion() override { return os; }
  bool RandomBytes(std::span<std::uint8_t> out) override {
    std::lock_guard lock(mu_);
    if (!randomWorks) return false;
    for (auto& b : out) b = nextRandom++;
    return true;
  }
  std::string WebView2Version() override { return webview2; }

  bool RegKeyExists(platform::RegRoot root, std::string_view key) override {
    std::lock_guard lock(mu_);
    return registry.contains({root, std::string(key)});
  }
  std::optional<std::string> RegGetString(platform::RegRoot root, std::string_view key,
                                          std::string_view name) override {
    std::lock_guard lock(mu_);
    const auto k = registry.find({root, std::string(key)});
    if (k == registry.end()) return std::nullopt;
    const auto v = k->second.find(std::string(name));
    if (v == k->second.end()) return std::nullopt;
    // A value stored as nothing gives nullopt here, the same answer as a missing key or name.
    return v->second;
  }
  bool RegSetString(platform::RegRoot root, std::string_view key, std::string_view name,
                    std::string_view value) override {
    std::lock_guard lock(mu_);
    // Both subscripts insert what is absent, so writing a value also makes RegKeyExists true for
    // its key.
    registry[{root, std::string(key)}][std::string(name)] = std::string(value);
    return true;
  }
  bool RegRemoveValue(platform::RegRoot root, std::string_view key,
                      std::string_view name) override {
    std::lock_guard lock(mu_);
    const auto k = registry.find({root, std::string(key)});
    return k != registry.end() && k->second.erase(std::string(name)) > 0;
  }

 private:
  std::mutex mu_;
};

}  // namespace quv::test
