/*
 * Checks how release events become reminders: the moment each one fires, which events are kept,
 * how they are worded, and how the JSON they come from is read. Events are built by hand with ev
 * and passed to Plan or fireDate together with a fixed now, so no result depends on the machine's
 * clock. The planning cases repeat for each local zone of the Zoned fixture while the release zone
 * stays Moscow; the wording and parsing cases run once.
 */
#include "reminders/plan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quv::reminders {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}
// Event.At holds seconds since the epoch as a double, so the whole-second time is widened here;
// present-day values convert exactly.
double unix(sys_seconds t) { return static_cast<double>(t.time_since_epoch().count()); }

// Every case runs under zones other than Moscow's: one east of it, one with daylight saving,
// one far west.
struct Zoned : ::testing::TestWithParam<const char*> {
  std::shared_ptr<const Zone> local = PosixZone(GetParam());
  std::shared_ptr<const Zone> moscow = MoscowFallback();
};
// POSIX offsets count westward, so "<+05>-5" is five hours ahead of UTC and "EST5EDT" five behind
// it in winter.
INSTANTIATE_TEST_SUITE_P(Zones, Zoned,
                         ::testing::Values("<+05>-5", "CET-1CEST,M3.5.0,M10.5.0/3",
                                           "EST5EDT,M3.2.0,M11.1.0"));

// The name is derived from the title id, so title 7 is expected back as "T7". Season stays 0
// unless a test sets it afterwards.
Event ev(std::int64_t id, std::int64_t title, sys_seconds at, std::string precision = "instant",
         double num = 0, std::string kind = "show") {
  return Event{.ID = id, .TitleID = title, .Name = "T" + std::to_string(title), .Kind = std::move(kind),
               .Number = num, .Season = 0, .At = unix(at), .Precision = std::move(precision)};
}

TEST_P(Zoned, ADatedReleaseFiresAtNineLocalOnItsMoscowDate) {
  // Stops the case before the zone pointer is dereferenced below.
  ASSERT_TRUE(local);
  // 23:30 UTC on the 28th is 02:30 on the 29th in Moscow (in Berlin the day clocks go forward).
  const Event late = ev(1, 7, utc(2026, 3, 28, 23, 30), "date");
  const sys_seconds f = fireDate(late, *moscow, *local);
  // Nine o'clock is wall time, not nine hours after local midnight. In the CET zone that midnight
  // is 23:00 UTC and nine hours later the clocks show 10:00, because an hour was skipped; the
  // right answer there is 07:00 UTC.
  EXPECT_EQ(local->ToLocal(f), local_days(2026y / March / 29) + 9h);
  // Instant releases fire at their moment, whatever the zone.
  EXPECT_EQ(fireDate(ev(2, 7, utc(2026, 3, 28, 23, 30, 59)), *moscow, *local), utc(2026, 3, 28, 23, 30, 59));

  const auto planned = Plan({late}, {7}, utc(2026, 3, 20), *moscow, *local);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].FireAt, f);
  EXPECT_EQ(planned[0].Body, "Выходит сегодня");
}

TEST_P(Zoned, WhatIsPlannedAndWhatIsNot) {
  const sys_seconds now = utc(2026, 12, 16, 12);
  // The lead is exclusive: 30 seconds ahead is dropped, 31 is kept. Repeats are recognised by
  // event id, so the second id 2 is dropped although its minute differs from the first one's.
  const std::vector<Event> events = {
      ev(1, 10, now + 30s),                   // within the lead: not planned (a title of its own,
                                              // so no other event could take its slot instead)
      ev(2, 7, now + 31s),                    // planned, at the start of its minute
      ev(3, 7, now - 1h),                     // past
      ev(4, 8, now + 1h),                     // title not followed
      ev(2, 7, now + 2h),                     // the same release again: the first counts
      ev(5, 9, now + 90s),                    // another title
  };
  const auto planned = Plan(events, {7, 9, 10}, now, *moscow, *local);
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].ID, "rel-2");
  // The lead has to be tested on the exact time, before rounding down, since the rounded time here
  // equals now.
  EXPECT_EQ(planned[0].FireAt, now);  // 12:00:31 → the minute 12:00
  EXPECT_EQ(planned[0].TitleID, 7);
  EXPECT_EQ(planned[0].Title, "T7");
  EXPECT_EQ(planned[1].ID, "rel-5");
  EXPECT_EQ(planned[1].FireAt, now + 1min);
}

TEST_P(Zoned, OneReminderATitleAMinute) {
  const sys_seconds now = utc(2026, 12, 16, 12);
  const sys_seconds at = now + 1h;
  struct Case {
    const char* what;
    // An episode of zero or below counts as having no number.
    std::vector<std::pair<std::int64_t, double>> events;  // (id, episode)
    const char* kept;
  } cases[] = {
      {"5 then 4 keeps 4", {{1, 5}, {2, 4}}, "rel-2"},
      {"4 and 4 keeps the first", {{1, 4}, {2, 4}}, "rel-1"},
      {"4 then 5 keeps 4", {{1, 4}, {2, 5}}, "rel-1"},
      {"a held one without a number gives way", {{1, 0}, {2, 9}}, "rel-2"},
      {"a later one without a number takes any", {{1, 3}, {2, -1}}, "rel-2"},
      {"both without: the later", {{1, 0}, {2, 0}}, "rel-2"},
  };
  for (const Case& c : cases) {
    std::vector<Event> events;
    int second = 0;
    // The events land at 13:00:10 and 13:00:20, distinct times that round down to the same minute
    // and so compete for one slot.
    for (const auto& [id, num] : c.events) events.push_back(ev(id, 7, at + seconds(second += 10), "instant", num));
    events.push_back(ev(99, 8, at, "instant", 1));  // another title, the same minute: its own
    const auto planned = Plan(events, {7, 8}, now, *moscow, *local);
    ASSERT_EQ(planned.size(), 2u) << c.what;
    EXPECT_EQ(planned[0].ID, c.kept) << c.what;
    // Id 99 has the earliest exact time, yet comes second: after rounding, both fire at 13:00 and
    // the id text decides.
    EXPECT_EQ(planned[1].ID, "rel-99") << c.what;
  }
}

TEST_P(Zoned, SortedByTimeThenIdAsTextAndCutTo60) {
  const sys_seconds now = utc(2026, 12, 16, 12);
  std::vector<Event> events;
  // Added latest first, so the expected order can't come from the input order. Each event has its
  // own title, which keeps the one-per-minute rule from removing any.
  for (int i = 61; i >= 1; --i) events.push_back(ev(i, 1000 + i, now + minutes(i)));
  // Ties in time sort by the id's text: "rel-1000" before "rel-900".
  events.push_back(ev(900, 1, now + 1min));
  events.push_back(ev(1000, 2, now + 1min));
  const auto planned = Plan(events, [&] {
    std::set<std::int64_t> f{1, 2};
    for (int i = 1; i <= 61; ++i) f.insert(1000 + i);
    return f;
  }(), now, *moscow, *local);
  ASSERT_EQ(planned.size(), 60u);
  EXPECT_EQ(planned[0].ID, "rel-1");
  EXPECT_EQ(planned[1].ID, "rel-1000");
  EXPECT_EQ(planned[2].ID, "rel-900");
  // Of 63 events, three share the first minute, leaving 57 places for minutes 2 to 58. Cutting
  // before sorting would keep the wrong ones.
  EXPECT_EQ(planned.back().FireAt, now + 58min);
  for (std::size_t i = 1; i < planned.size(); ++i) EXPECT_LE(planned[i - 1].FireAt, planned[i].FireAt);
}

// An empty name falls back to a word for the kind, and an unknown kind to a generic one. Movies
// ignore their episode number, and the season appears in the instant wording but not in the dated
// one.
TEST(Plan, TitlesByKindAndTheTexts) {
  const auto z = MoscowFallback();
  const sys_seconds now = utc(2026, 12, 16, 0);
  struct Case {
    const char* kind;
    const char* name;
    const char* precision;
    double num;
    std::int64_t season;
    const char* title;
    const char* body;
  } cases[] = {
      {"show", "", "instant", 7, 2, "сериал", "Вышла 7 серия, 2 сезон"},
      {"anime", "", "instant", 12.5, 0, "аниме", "Вышла 12,5 серия"},
      {"movie", "", "instant", 3, 1, "кино", "Уже вышло"},
      {"game", "", "instant", 0, 0, "игра", "Уже вышло"},
      {"movie", "Фильм", "date", 0, 0, "Фильм", "Выходит сегодня"},
      {"show", "Сериал", "date", 3.25, 1, "Сериал", "Сегодня выходит 3,3 серия"},
      {"podcast", "", "date", 0, 0, "релиз", "Выходит сегодня"},
      {"", "", "instant", 1, 0, "релиз", "Вышла 1 серия"},
  };
  for (const Case& c : cases) {
    Event e = ev(1, 7, now + 48h, c.precision, c.num, c.kind);
    // Replaces the name made by ev, which is never empty and would hide the fallback.
    e.Name = c.name;
    e.Season = c.season;
    const auto planned = Plan({e}, {7}, now, *z, *z);
    ASSERT_EQ(planned.size(), 1u) << c.kind;
    EXPECT_EQ(planned[0].Title, c.title) << c.kind;
    EXPECT_EQ(planned[0].Body, c.body) << c.kind;
  }
  for (auto [n, text] : std::vector<std::pair<double, const char*>>{
           {12, "12"}, {12.5, "12,5"}, {3.25, "3,3"}, {0.96, "1"}, {0.04, "0"}, {101.05, "101,1"}, {2.449, "2,4"}}) {
    // One decimal at most, with a comma, and a zero decimal is dropped: 0.96 rounds to 1,0 and
    // prints "1". Halves round up: 3.25 is exact in binary, so rounding ties to even would give
    // 3,2 instead.
    EXPECT_EQ(number(n), text) << n;
  }
}

TEST(ParseUpcoming, ItemsOneByOneInsideTheEnvelope) {
  // A bad item is skipped without losing its neighbours; only ids 1, 2 and 9 survive. Ids must be
  // positive whole numbers, the time must be non-zero and within range, and a wrongly typed name
  // rejects the item, whereas a null name or num does not.
  const auto events = ParseUpcoming(R"({"items":[
      {"id":1,"title_id":7,"name":"Сериал","kind":"show","num":3.5,"season":2,"at":1800000000.9,"precision":"instant","extra":[1]},
      {"id":2,"title_id":7,"at":1800000000,"precision":"day"},
      {"id":0,"title_id":7,"at":1800000000},
      {"id":3,"title_id":0,"at":1800000000},
      {"id":4,"title_id":7,"at":0},
      {"id":"5","title_id":7,"at":1800000000},
      {"id":6.5,"title_id":7,"at":1800000000},
      {"id":7,"title_id":7,"at":1800000000,"name":5},
      {"id":8,"title_id":7,"at":1e300},
      [1,2], "text", null, 17,
      {"id":9,"title_id":7,"at":1800000000,"num":null,"name":null}
    ],"ok":true})");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  // Comparing the whole event also shows that the fraction of the time is kept and the unknown
  // "extra" field ignored.
  EXPECT_EQ((*events)[0], (Event{.ID = 1, .TitleID = 7, .Name = "Сериал", .Kind = "show", .Number = 3.5,
                                 .Season = 2, .At = 1800000000.9, .Precision = "instant"}));
  // Both the unrecognised "day" and a missing precision are read as "date".
  EXPECT_EQ((*events)[1].Precision, "date");
  EXPECT_EQ((*events)[2].ID, 9);
  EXPECT_EQ((*events)[2].Precision, "date");

  // Missing or null items means a successful, empty answer, distinct from the refusals below.
  EXPECT_EQ(ParseUpcoming(R"({"ok":true})"), std::vector<Event>{});
  EXPECT_EQ(ParseUpcoming(R"({"ok":true,"items":null})"), std::vector<Event>{});
  // Here the whole answer is refused: ok must be the boolean true and items, if present and not
  // null, an array. A syntax error inside one item, such as the trailing comma, also spoils the
  // entire document, unlike an item with bad values.
  for (const char* refused : {"", "null", "[]", R"({"ok":false,"items":[]})", R"({"items":[]})",
                              R"({"ok":"true","items":[]})", R"({"ok":true,"items":{}})",
                              R"({"ok":true,"items":[]} x)", R"({"ok":true,"items":[{"id":1,}]})",
                              "<html>"}) {
    EXPECT_FALSE(ParseUpcoming(refused)) << refused;
  }
}

}  // namespace
}  // namespace quv::reminders
