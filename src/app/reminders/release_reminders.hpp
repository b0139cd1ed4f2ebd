// The release reminders: the followed titles kept in the settings, the release API asked which of
// their releases are coming, at most kMaxPlanned balloons armed, a click on one opening the title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/reminders.hpp"
#include "app/shell/shell.hpp"
#include "net/http.hpp"
#include "reminders/plan.hpp"
#include "reminders/zone.hpp"

namespace quv {

// Starts a one-shot timer; the returned function stops it. The program's run on the timer thread;
// tests fire theirs by hand.
using StartAlarm = std::function<std::function<void()>(Clock::duration, std::function<void()>)>;
StartAlarm TimerThreadAlarms();

inline constexpr std::size_t kMaxFollowsSent = 200;
// Only the titles that can be sent are kept: the rest could never be planned.
inline constexpr std::size_t kMaxFollowsStored = kMaxFollowsSent;
inline constexpr std::size_t kUpcomingReadLimit = 2 * 1024 * 1024;
inline constexpr Clock::duration kUpcomingLimit = std::chrono::seconds(15);
// A balloon this late (the computer slept through it) is old news.
inline constexpr std::chrono::seconds kLateLimit{600};
inline constexpr const char* kUpcomingPath = "/api/app/v1/rel/upcoming";

struct ReleaseRemindersParts {
  reminders::Zones Zones;
  StartAlarm Alarm;
  // Below the roads; null: the platform's own.
  std::shared_ptr<http::Transport> HTTP;
  // The cinema page, when one has been shown, is asked for the titles it follows; false when
  // there is none to ask (the stored list is planned instead).
  std::function<bool()> AskFollows;
};

class ReleaseReminders final : public Reminders {
 public:
  ReleaseReminders(Shell& shell, ReleaseRemindersParts parts);
  ~ReleaseReminders() override;
  ReleaseReminders(const ReleaseReminders&) = delete;
  ReleaseReminders& operator=(const ReleaseReminders&) = delete;

  void Op(const std::string& op, std::function<void(const std::string&)> reply) override;
  void SetFollows(std::optional<std::vector<std::int64_t>> ids) override;
  void Cancel() override;
  void Refresh() override;
  void Schedule(Clock::duration delay) override;
  void Clicked() override;
  void Close() override;

  // What is armed now, in time order: for the program's checks and tests.
  std::vector<reminders::Planned> Armed() const;
  std::int64_t LastTitle() const { return lastTitle_; }

  struct State;

 private:
  bool enabled() const;
  void rebuild(std::uint64_t run);
  std::optional<std::vector<reminders::Event>> upcoming(const std::vector<std::int64_t>& ids);

  Shell& shell_;
  ReleaseRemindersParts parts_;
  std::shared_ptr<State> state_;
  std::int64_t lastTitle_ = 0;  // UI thread
};

}  // namespace quv
