// What the cinema page asks of the release reminders. The program without reminders answers
// every push question "off" and keeps no follows.
#pragma once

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
  // Stops every reminder that is due.
  virtual void Cancel() = 0;
};

class NoReminders final : public Reminders {
 public:
  void Op(const std::string&, std::function<void(const std::string&)> reply) override {
    reply("off");
  }
  void SetFollows(std::optional<std::vector<std::int64_t>>) override {}
  void Cancel() override {}
};

}  // namespace quv
