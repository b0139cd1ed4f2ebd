// An in-memory secret store with the real one's rules (empty text is kept as one space), a switch
// that makes writes fail as an unwritable file does (the old secret stays), and a hook that holds
// a reader after its read.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/secrets.hpp"

namespace quv::test {

class FakeSecrets final : public platform::Secrets {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    std::optional<std::string> found;
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mu_);
      if (auto it = stored_.find(std::string(name)); it != stored_.end()) found = it->second;
      hook = onRead_;
    }
    // Outside the lock: the hook may wait while other threads use the store.
    if (hook) hook(name);
    return found;
  }
  void Remove(std::string_view name) override {
    std::lock_guard lock(mu_);
    stored_.erase(std::string(name));
  }
  std::expected<void, std::string> Write(std::string_view name, std::string_view text) override {
    std::lock_guard lock(mu_);
    if (failWrites) return std::unexpected("the secret's file was not written");
    stored_[std::string(name)] = text.empty() ? std::string(" ") : std::string(text);
    return {};
  }

  // Runs after every read has taken its value, before it returns; empty to stop.
  void OnRead(std::function<void(std::string_view name)> hook) {
    std::lock_guard lock(mu_);
    onRead_ = std::move(hook);
  }

  std::atomic<bool> failWrites{false};

 private:
  std::mutex mu_;
  std::map<std::string, std::string> stored_;
  std::function<void(std::string_view)> onRead_;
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
