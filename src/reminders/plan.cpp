/*
 * Turns a release answer into reminders in two steps: the JSON body is read into events, then the
 * followed ones are reduced to one per title and minute, sorted and cut to a maximum. An item that
 * does not read is dropped alone, while a broken envelope gives no list at all. The firing moment
 * comes from the two zones passed in, and the wording from the event's kind, precision and number.
 */
#include "reminders/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/json.hpp"

namespace quv::reminders {

using std::chrono::sys_seconds;

namespace {

// Moments beyond the year 9999 either way are no release's; they would not fit the calendar
// arithmetic (or a 64-bit second count) anyway.
constexpr double kMaxMoment = 253402300799.0;

// One item; false when it does not read as an event (a member of the wrong type, not an object).
bool readEvent(JsonReader& r, Event& e) {
  if (r.Peek() != JsonReader::Type::Object) {
    r.Skip();
    return false;
  }
  // A member of the wrong type only clears this flag; the callback goes on with the remaining
  // members and the verdict is given at the end.
  bool good = true;
  auto integer = [&](std::int64_t& into) {
    if (const auto v = r.Int()) {
      into = *v;
    } else {
      good = false;
    }
  };
  auto real = [&](double& into) {
    if (const auto v = r.Double()) {
      into = *v;
    } else {
      good = false;
    }
  };
  auto text = [&](std::string& into) {
    if (auto v = r.String()) {
      into = std::move(*v);
    } else {
      good = false;
    }
  };
  r.Object([&](std::string_view key) {
    // A null member leaves the field as it is.
    if (r.Peek() == JsonReader::Type::Null) {
      r.Skip();
    } else if (key == "id") {
      integer(e.ID);
    } else if (key == "title_id") {
      integer(e.TitleID);
    } else if (key == "name") {
      text(e.Name);
    } else if (key == "kind") {
      text(e.Kind);
    } else if (key == "num") {
      real(e.Number);
    } else if (key == "season") {
      integer(e.Season);
    } else if (key == "at") {
      real(e.At);
    } else if (key == "precision") {
      text(e.Precision);
    } else {
      r.Skip();
    }
  });
  return good;
}

std::string kindWord(const std::string& kind) {
  if (kind == "game") return "игра";
  if (kind == "show") return "сериал";
  if (kind == "anime") return "аниме";
  if (kind == "movie") return "кино";
  return "релиз";
}

}  // namespace

std::optional<std::vector<Event>> ParseUpcoming(std::string_view body) {
  JsonReader r(body);
  // Stays empty when the member is missing, which the ok != true test below treats like false.
  std::optional<bool> ok;
  std::vector<Event> events;
  bool itemsRead = true;
  const bool object = r.Object([&](std::string_view key) {
    if (key == "ok") {
      ok = r.Bool();
    } else if (key == "items") {
      // A repeated "items" replaces the earlier list. A null or missing one leaves the list empty,
      // which is still an answer and not a failure.
      events.clear();
      if (r.Peek() == JsonReader::Type::Null) {
        r.Skip();
        return;
      }
      itemsRead = r.Array([&] {
        Event e;
        // The negated comparison also turns away NaN, and the bound keeps the cast to whole
        // seconds in fireDate within range.
        if (!readEvent(r, e) || e.ID == 0 || e.TitleID == 0 || e.At == 0 ||
            !(std::abs(e.At) <= kMaxMoment))
          return;
        if (e.Precision != "instant") e.Precision = "date";
        events.push_back(std::move(e));
      });
    } else {
      r.Skip();
    }
  });
  if (!object || !itemsRead || !r.Finish() || ok != true) return std::nullopt;
  return events;
}

// With Moscow at UTC+3, a dated release at 22:00 UTC on 10 May falls on 11 May there, so it fires
// at 09:00 local time on 11 May.
sys_seconds fireDate(const Event& e, const Zone& moscow, const Zone& local) {
  const sys_seconds at{std::chrono::seconds(static_cast<std::int64_t>(e.At))};
  if (e.Precision == "instant") return at;
  const auto day = std::chrono::floor<std::chrono::days>(moscow.ToLocal(at));
  return local.FromLocal(day + std::chrono::hours(9));
}

std::vector<Planned> Plan(const std::vector<Event>& events, const std::set<std::int64_t>& follows,
                          sys_seconds now, const Zone& moscow, const Zone& local) {
  std::unordered_set<std::int64_t> seen;
  // (title, minute) → the event holding that slot
  std::map<std::pair<std::int64_t, std::int64_t>, const Event*> slots;
  for (const Event& e : events) {
    if (!follows.contains(e.TitleID)) continue;
    // The first followed event with an id wins; a later duplicate is dropped even when the first
    // turns out to be too early to plan.
    if (!seen.insert(e.ID).second) continue;
    const sys_seconds f = fireDate(e, moscow, local);
    if (f <= now + kLead) continue;
    // Seconds are cut off, so events at 12:00:05 and 12:00:50 of one title compete for the same
    // slot.
    const std::int64_t minute =
        std::chrono::floor<std::chrono::minutes>(f).time_since_epoch().count();
    auto [it, fresh] = slots.try_emplace({e.TitleID, minute}, &e);
    if (fresh) continue;
    const Event& held = *it->second;
    // The earliest episode of a minute speaks for it; an event without a number takes over.
    if (held.Number > 0 && e.Number >= held.Number) continue;
    // Episodes 5, 3 and 4 arriving in that order leave 3 in the slot. The pointer stays valid
    // because events is not changed here.
    it->second = &e;
  }
  std::vector<Planned> out;
  out.reserve(slots.size());
  for (const auto& [slot, e] : slots) {
    out.push_back(Planned{
        .ID = "rel-" + std::to_string(e->ID),
        .FireAt = sys_seconds(std::chrono::minutes(slot.second)),
        .Title = e->Name.empty() ? kindWord(e->Kind) : e->Name,
        .Body = reminderText(*e),
        .TitleID = e->TitleID,
    });
  }
  // The map runs by title first, so time order has to be made here, and only for the part that is
  // kept. Ids are distinct, which makes the order definite; as text, "rel-10" comes before
  // "rel-9".
  const std::size_t keep = std::min(out.size(), kMaxPlanned);
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(),
                    [](const Planned& a, const Planned& b) {
                      return a.FireAt != b.FireAt ? a.FireAt < b.FireAt : a.ID < b.ID;
                    });
  out.resize(keep);
  return out;
}

std::string number(double n) {
  // For 3.25 this is floor(33.0) / 10 = 3.3. Near the largest double the product overflows to
  // infinity, and the next line then falls back to n itself.
  double rounded = std::floor(n * 10 + 0.5) / 10;
  if (!std::isfinite(rounded)) rounded = n;
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string("0");
  if (const auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

std::string reminderText(const Event& e) {
  // A number on a game or movie is ignored, so those get the plain wording.
  const bool episodic = e.Number > 0 && e.Kind != "game" && e.Kind != "movie";
  if (e.Precision == "instant") {
    if (!episodic) return "Уже вышло";
    std::string s = "Вышла " + number(e.Number) + " серия";
    if (e.Season >= 1) s += ", " + std::to_string(e.Season) + " сезон";
    return s;
  }
  if (!episodic) return "Выходит сегодня";
  return "Сегодня выходит " + number(e.Number) + " серия";
}

}  // namespace quv::reminders
