// What the program and the cinema page ask of the release reminders. The program without
// reminders (a test's) answers every push question "off" and keeps no follows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quv {

class Reminders {
 public:
  virtual ~Reminders() = default;
  // The page's push operation ("enable", "disable", "state"); reply gets "on" or "off", from any
  // thread.
  virtual void Op(const std::string& op, std::function<void(const std::string&)> reply) = 0;
  // The titles the user follows on the site; nothing when the page could not read them.
  virtual void SetFollows(std::optional<std::vector<std::int64_t>> ids) = 0;
  // Stops every armed reminder.
  virtual void Cancel() = 0;
  // UI thread, every 30 min: the cinema page is asked for its follows, else planned with the
  // stored ones.
  virtual void Refresh() = 0;
  // A planning run after the delay; a new call replaces a waiting one.
  virtual void Schedule(std::chrono::steady_clock::duration delay) = 0;
  // UI thread: the user clicked the last balloon.
  virtual void Clicked() = 0;
  // The program ends: nothing fires, nothing starts any more.
  virtual void Close() = 0;
};

class NoReminders final : public Reminders {
 public:
  void Op(const std::string&, std::function<void(const std::string&)> reply) override {
    reply("off");
  }
  void SetFollows(std::optional<std::vector<std::int64_t>>) override {}
  void Cancel() override {}
  void Refresh() override {}
  void Schedule(std::chrono::steady_clock::duration) override {}
  void Clicked() override {}
  void Close() override {}
};

}  // namespace quv
