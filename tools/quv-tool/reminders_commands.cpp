// reminders: the release reminders the program would plan from an answer of the release API, for
// the given follows at the given moment, in this computer's time zone.
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <set>
#include <string_view>

#include "reminders/plan.hpp"
#include "reminders/zone.hpp"
#include "tool.hpp"

#ifdef _WIN32
#include "win/zone_win.hpp"
#endif


namespace quv::tool {

namespace {

// Plans reminders from a release answer and prints them as a single JSON object. The options are
// taken out of the arguments first, and what is left goes to input, which supplies the body to
// parse. The time zones are fetched only once that body has parsed. Option numbers must be decimal
// integers through to the last character, so "12x" is refused.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "10,20,30"; an empty text is no title.
std::optional<std::set<std::int64_t>> idList(std::string_view text) {
  std::set<std::int64_t> ids;
  // Each pass cuts off the text up to the next comma. "10," gives just 10, because nothing is left
  // after the comma, while ",10" and "10,,20" are refused for their empty item. Repeated ids
  // collapse in the set.
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const auto id = integer(text.substr(0, comma));
    if (!id) return std::nullopt;
    ids.insert(*id);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return ids;
}

}  // namespace

std::optional<int> remindersCommand(const Args& args) {
  if (args.empty() || args[0] != "reminders") return std::nullopt;
  std::optional<std::set<std::int64_t>> follows;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The command name stays at index 0, so input finds its argument at index 1 wherever the options
  // stood.
  Args rest{args[0]};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--follows" && i + 1 < args.size()) {
      follows = idList(args[++i]);
      if (!follows) return usage();
    } else if (args[i] == "--now" && i + 1 < args.size()) {
      const auto t = integer(args[++i]);
      if (!t) return usage();
      now = std::chrono::sys_seconds(std::chrono::seconds(*t));
    } else {
      rest.push_back(args[i]);
    }
  }
  // An empty list given with --follows is a set without ids and passes here; only a missing option
  // is refused.
  if (!follows) return usage();
  const auto body = input(rest, 1);
  if (!body) return usage();
  const auto events = reminders::ParseUpcoming(*body);
  OrderedJson out;
  out["ok"] = events.has_value();
  // A body that does not parse still gets a JSON answer, with ok false and exit code 1, unlike the
  // usage errors above.
  if (!events) {
    say(out);
    return 1;
  }
#ifdef _WIN32
  const reminders::Zones zones = win::WinZones();
#else
  const reminders::Zones zones = reminders::DatabaseZones();
#endif
  const auto local = zones.Local();
  out["planned"] = OrderedJson::array();
  for (const reminders::Planned& p : reminders::Plan(*events, *follows, now, *zones.Moscow, *local)) {
    OrderedJson j;
    j["id"] = p.ID;
    j["fireAt"] = p.FireAt.time_since_epoch().count();
    j["title"] = p.Title;
    j["body"] = p.Body;
    j["titleId"] = p.TitleID;
    out["planned"].push_back(std::move(j));
  }
  say(out);
  return 0;
}

}  // namespace quv::tool
