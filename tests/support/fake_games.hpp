// The booster's view of a computer for tests: launcher folders the test names, a process list the
// test sets, and the games it was asked to start. Counts detections and process scans.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "games/host.hpp"

namespace quv::test {

class FakeGames final : public BoosterHost {
 public:
  FakeGames() = default;
  explicit FakeGames(games::Paths paths) : paths_(std::move(paths)) {}

  games::Paths Paths() override {
    ++detections_;
    return paths_;
  }
  games::Processes Running() override {
    ++scans_;
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = duringScan_;
    }
    if (hook) hook();
    std::lock_guard lock(mu_);
    return running_;
  }
  bool Start(const games::Launch& launch) override {
    std::lock_guard lock(mu_);
    started_.push_back(launch);
    return startOK;
  }

  // The open-file dialog answers with the next path given here; nothing when none is left.
  std::optional<std::string> OpenExe(std::uintptr_t owner, std::string_view title) override {
    std::lock_guard lock(mu_);
    dialogs_.emplace_back(owner, std::string(title));
    if (chosen_.empty()) return std::nullopt;
    std::string path = chosen_.front();
    chosen_.erase(chosen_.begin());
    return path;
  }
  std::string ExeTitle(const std::string& path) override { return "Title of " + path; }
  void Choose(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    chosen_ = std::move(paths);
  }
  std::vector<std::pair<std::uintptr_t, std::string>> Dialogs() const {
    std::lock_guard lock(mu_);
    return dialogs_;
  }

  void SetRunning(games::Processes names) {
    std::lock_guard lock(mu_);
    running_ = std::move(names);
  }
  std::vector<games::Launch> Started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  // Runs in every process scan, before the list is taken (outside the fake's lock).
  void DuringScan(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    duringScan_ = std::move(hook);
  }
  int Detections() const { return detections_; }
  int Scans() const { return scans_; }

  std::atomic<bool> startOK = true;

 private:
  const games::Paths paths_{};
  mutable std::mutex mu_;
  games::Processes running_;
  std::vector<games::Launch> started_;
  std::vector<std::string> chosen_;
  std::vector<std::pair<std::uintptr_t, std::string>> dialogs_;
  std::function<void()> duringScan_;
  std::atomic<int> detections_ = 0;
  std::atomic<int> scans_ = 0;
};

}  // namespace quv::test
