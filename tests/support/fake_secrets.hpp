// An in-memory secret store with the real one's rules (empty text is kept as one space), and a
// switch that makes writes fail.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/secrets.hpp"

namespace quv::test {

class FakeSecrets final : public platform::Secrets {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    std::lock_guard lock(mu_);
    auto it = stored_.find(std::string(name));
    if (it == stored_.end()) return std::nullopt;
    return it->second;
  }
  void Remove(std::string_view name) override {
    std::lock_guard lock(mu_);
    stored_.erase(std::string(name));
  }
  std::expected<void, std::string> Write(std::string_view name, std::string_view text) override {
    std::lock_guard lock(mu_);
    if (failWrites) return std::unexpected("protection failed");
    stored_[std::string(name)] = text.empty() ? std::string(" ") : std::string(text);
    return {};
  }

  bool failWrites = false;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> stored_;
};

// A store handed to the program that keeps its secrets in a store the test holds.
class SharedSecrets final : public platform::Secrets {
 public:
  explicit SharedSecrets(platform::Secrets& to) : to_(to) {}
  std::optional<std::string> Read(std::string_view name) override { return to_.Read(name); }
  void Remove(std::string_view name) override { to_.Remove(name); }
  std::expected<void, std::string> Write(std::string_view name, std::string_view text) override {
    return to_.Write(name, text);
  }

 private:
  platform::Secrets& to_;
};

}  // namespace quv::test
