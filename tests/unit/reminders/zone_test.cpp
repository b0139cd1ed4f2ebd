/*
 * Checks the two sources of time zones, POSIX rule strings and TZif zone files, through the
 * offsets and local times they give. Expected values sit right at the clock changes, where a slip
 * of a minute or an hour shows. Zone files are built in memory by a helper, so damaged ones can be
 * made at will. A final test compares the system's own Berlin file with the equivalent rule over
 * decades.
 */
#include "reminders/zone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace quv::reminders {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi);
}
// Returns a local time, not a UTC one. The two are separate chrono types, so a mix-up in a test
// does not compile.
local_seconds wall(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return local_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi);
}

TEST(PosixZone, OffsetsAroundTheChangesNorthSouthAndFixed) {
  const auto berlin = PosixZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto sydney = PosixZone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  const auto newYork = PosixZone("EST5EDT,M3.2.0,M11.1.0");
  const auto yekaterinburg = PosixZone("<+05>-5");
  // The angle brackets allow digits and a sign in the name; the offset after them is 5:45 east, or
  // 345 minutes.
  const auto kathmandu = PosixZone("<+0545>-5:45");
  ASSERT_TRUE(berlin && sydney && newYork && yekaterinburg && kathmandu);
  // Most changes are probed one minute before and at the moment itself. New York moves at 02:00
  // EST, which is 07:00 UTC, so 06:59 still gives -300 and 07:00 gives -240.
  struct Case {
    const Zone* zone;
    sys_seconds at;
    int offsetMinutes;
  } cases[] = {
      // 2026: last Sunday of March is the 29th, of October the 25th; changes at 01:00 UTC.
      {berlin.get(), utc(2026, 3, 29, 0, 59), 60},
      {berlin.get(), utc(2026, 3, 29, 1, 0), 120},
      {berlin.get(), utc(2026, 10, 25, 0, 59), 120},
      {berlin.get(), utc(2026, 10, 25, 1, 0), 60},
      {berlin.get(), utc(2026, 1, 1), 60},
      // Summer at the turn of the year in the south.
      {sydney.get(), utc(2026, 1, 1), 660},
      {sydney.get(), utc(2026, 7, 1), 600},
      {sydney.get(), utc(2026, 4, 4, 15, 59), 660},  // 5 April 03:00 AEDT is 16:00 UTC the day before
      {sydney.get(), utc(2026, 4, 4, 16, 0), 600},
      {newYork.get(), utc(2026, 3, 8, 6, 59), -300},
      {newYork.get(), utc(2026, 3, 8, 7, 0), -240},
      {yekaterinburg.get(), utc(2026, 6, 1), 300},
      {kathmandu.get(), utc(2026, 6, 1), 345},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.zone->OffsetAt(c.at), minutes(c.offsetMinutes))
        << c.zone->Name() << " at " << c.at.time_since_epoch().count();
  }
}

TEST(PosixZone, LocalTimesInGapsAndOverlapsAndRefusedRules) {
  const auto berlin = PosixZone("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(berlin);
  // By 09:00 that morning summer time is in force, so it is 07:00 UTC; the same wall time a day
  // earlier is 08:00 UTC.
  EXPECT_EQ(berlin->FromLocal(wall(2026, 3, 29, 9)), utc(2026, 3, 29, 7));
  EXPECT_EQ(berlin->FromLocal(wall(2026, 3, 28, 9)), utc(2026, 3, 28, 8));
  // 02:30 is skipped: read with winter's offset it is 03:30 summer time.
  EXPECT_EQ(berlin->FromLocal(wall(2026, 3, 29, 2, 30)), utc(2026, 3, 29, 1, 30));
  // 02:30 happens twice: the first.
  EXPECT_EQ(berlin->FromLocal(wall(2026, 10, 25, 2, 30)), utc(2026, 10, 25, 0, 30));
  EXPECT_EQ(berlin->ToLocal(utc(2026, 7, 1, 12)), wall(2026, 7, 1, 14));

  // The refused strings include names without an offset, a start rule without an end rule, month
  // 13, week 6, weekday 7, an unclosed bracket and stray text after a complete rule.
  for (const char* bad : {"", "M", "MS-3", "MSK", "MSK-3,", "CET-1CEST,M3.5.0", "CET-1CEST,M13.1.0,M10.5.0",
                          "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "<+05-5", "MSK-3x"}) {
    EXPECT_EQ(PosixZone(bad), nullptr) << bad;
  }
}

// A zone file written the way the zone compiler writes one (version 2: a 32-bit block, then the
// 64-bit block and the footer).
std::string tzif(const std::vector<std::int64_t>& times, const std::vector<std::uint8_t>& types,
                 const std::vector<std::int32_t>& offsets, const std::string& footer) {
  // Writes the low n bytes of v, highest byte first, the order the format uses.
  auto be = [](std::string& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto block = [&](int timeBytes) {
    std::string b = "TZif2";
    b.append(15, '\0');
    // The counts follow the header's fixed order. The first three are for optional data left empty
    // here, then come transitions, offset records and the 4 bytes of name text.
    for (std::uint64_t c : {std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}, times.size(),
                            offsets.size(), std::uint64_t{4}})
      be(b, c, 4);
    for (std::int64_t t : times) be(b, static_cast<std::uint64_t>(t), timeBytes);
    for (std::uint8_t t : types) b += static_cast<char>(t);
    // Each record is six bytes: the offset in seconds east, a daylight flag and an index into the
    // name text, both zero here.
    for (std::int32_t o : offsets) {
      be(b, static_cast<std::uint32_t>(o), 4);
      b += '\0';
      b += '\0';
    }
    // The explicit length takes in the literal's closing zero byte, which makes up the 4 bytes the
    // header promises.
    b.append("LMT", 4);
    return b;
  };
  return block(4) + block(8) + "\n" + footer + "\n";
}

TEST(TzifZone, TransitionsThenTheFooterAndDamagedFiles) {
  // Moscow's recent history: +4 all year from 2011, +3 from 26 October 2014.
  const std::int64_t y2011 = utc(2011, 3, 26, 23).time_since_epoch().count();
  const std::int64_t y2014 = utc(2014, 10, 25, 22).time_since_epoch().count();
  // The type list points into the offsets: the 2011 change selects 14400 and the 2014 one 10800.
  // Times before the first change are expected at +3, and 2026 lies past the last one, where the
  // footer takes over.
  const std::string file = tzif({y2011, y2014}, {1, 0}, {10800, 14400}, "MSK-3");
  const auto moscow = TzifZone("Europe/Moscow", file);
  ASSERT_TRUE(moscow);
  EXPECT_EQ(moscow->Name(), "Europe/Moscow");
  EXPECT_EQ(moscow->OffsetAt(utc(2010, 1, 1)), hours(3));
  EXPECT_EQ(moscow->OffsetAt(utc(2013, 1, 1)), hours(4));
  EXPECT_EQ(moscow->OffsetAt(utc(2026, 12, 16)), hours(3));

  // Every cut of the file is refused, not read past its end.
  for (std::size_t n = 0; n + 8 < file.size(); n += 7) {
    EXPECT_EQ(TzifZone("cut", file.substr(0, n)), nullptr) << n;
  }
  // Type 5 points past the single offset record.
  std::string badType = tzif({y2011}, {5}, {10800}, "MSK-3");
  EXPECT_EQ(TzifZone("bad", badType), nullptr);
  EXPECT_EQ(TzifZone("unsorted", tzif({y2014, y2011}, {0, 0}, {10800}, "")), nullptr);
  // A footer that does not read leaves the table in charge.
  const auto noFooter = TzifZone("x", tzif({y2011}, {0}, {14400}, "???"));
  ASSERT_TRUE(noFooter);
  EXPECT_EQ(noFooter->OffsetAt(utc(2030, 1, 1)), hours(4));
}

TEST(TzifZone, TheSystemDatabaseAgreesWithTheRules) {
  const auto bytes = ReadFile("/usr/share/zoneinfo/Europe/Berlin");
  if (!bytes) GTEST_SKIP() << "no zone database here";
  const auto file = TzifZone("Europe/Berlin", *bytes);
  const auto rule = PosixZone("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(file && rule);
  // The range runs beyond January 2038, where 32-bit times end. The extra 5 hours make the samples
  // drift through all hours of the day instead of hitting the same one each week.
  for (sys_seconds t = utc(1997, 1, 1); t < utc(2045, 1, 1); t += hours(7 * 24 + 5)) {
    ASSERT_EQ(file->OffsetAt(t), rule->OffsetAt(t)) << t.time_since_epoch().count();
  }
  const auto moscow = ReadFile("/usr/share/zoneinfo/Europe/Moscow");
  // Once Berlin's file was found the database is there, so a missing Moscow file fails the test
  // instead of skipping it.
  ASSERT_TRUE(moscow);
  const auto m = TzifZone("Europe/Moscow", *moscow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->OffsetAt(utc(2013, 1, 1)), hours(4));
  EXPECT_EQ(m->OffsetAt(utc(2026, 12, 16)), hours(3));
}

}  // namespace
}  // namespace quv::reminders
