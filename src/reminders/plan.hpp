// Release planning: the release API's answer in, the reminders to show out. Pure: the time and
// the zones are arguments.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reminders/zone.hpp"

namespace quv::reminders {

// One upcoming release as the API sends it.
struct Event {
  std::int64_t ID = 0;       // "id"; 0: invalid
  std::int64_t TitleID = 0;  // "title_id"; 0: invalid
  std::string Name;          // "name"; may be empty
  std::string Kind;          // "kind": "game", "show", "anime", "movie" or another word
  double Number = 0;         // "num": episode number; ≤ 0: none
  std::int64_t Season = 0;   // "season"; ≤ 0: none
  double At = 0;             // "at": Unix seconds; 0: invalid
  std::string Precision;     // "precision": "instant", else read as "date"
  bool operator==(const Event&) const = default;
};

// One reminder.
struct Planned {
  std::string ID;                     // "rel-" and the release id
  std::chrono::sys_seconds FireAt{};  // always the start of a minute
  std::string Title, Body;
  std::int64_t TitleID = 0;
  bool operator==(const Planned&) const = default;
};

inline constexpr std::size_t kMaxPlanned = 60;
// Events due sooner than this are not planned: they would fire as they are armed.
inline constexpr std::chrono::seconds kLead{30};

// {"ok":true,"items":[...]}: every item that reads and has an id, a title and a moment, in order.
// Nothing when the body is not that envelope or "ok" is not true.
std::optional<std::vector<Event>> ParseUpcoming(std::string_view body);

// When an event's reminder fires: its moment; for a dated release 09:00 local time on its
// Moscow calendar date.
std::chrono::sys_seconds fireDate(const Event& e, const Zone& moscow, const Zone& local);

// The reminders of the followed titles' events due later than now + kLead: one per title and
// minute, sorted by time (then id as text), at most kMaxPlanned.
std::vector<Planned> Plan(const std::vector<Event>& events, const std::set<std::int64_t>& follows,
                          std::chrono::sys_seconds now, const Zone& moscow, const Zone& local);

// An episode number rounded half up to one decimal, with a decimal comma: 12, 12,5, 3,3.
std::string number(double n);
std::string reminderText(const Event& e);

}  // namespace quv::reminders
