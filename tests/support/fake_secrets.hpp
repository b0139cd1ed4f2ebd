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

}  // namespace quv::test
