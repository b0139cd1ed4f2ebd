// File owners as a test says: every file is trusted unless named in untrusted; the paths asked
// about are recorded.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "platform/file_owners.hpp"

namespace quv::test {

class FakeFileOwners final : public platform::FileOwners {
 public:
  bool Trusted(const std::string& path) override {
    std::lock_guard lock(mu_);
    asked_.push_back(path);
    return !untrusted.contains(path);
  }
  std::optional<std::string> ReadTrusted(const std::string& path, std::size_t limit) override {
    if (!Trusted(path)) return std::nullopt;
    return ReadFile(path, limit);
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

  std::set<std::string> untrusted;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

}  // namespace quv::test
