// Release planning's zones from the system's zone list, against the test prefix's own data.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <string>

#include "win/wide.hpp"
#include "win/zone_win.hpp"

namespace quv {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi);
}
local_seconds wall(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return local_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi);
}

// The years the system keeps rules of their own for under a zone's key; none when it keeps none.
bool keepsYears(const wchar_t* key, DWORD from, DWORD to) {
  for (DWORD i = 0;; ++i) {
    DYNAMIC_TIME_ZONE_INFORMATION tz{};
    if (EnumDynamicTimeZoneInformation(i, &tz) != ERROR_SUCCESS) return false;
    if (std::wcscmp(tz.TimeZoneKeyName, key) != 0) continue;
    DWORD first = 0, last = 0;
    return GetDynamicTimeZoneInformationEffectiveYears(&tz, &first, &last) == ERROR_SUCCESS &&
           first <= from && last >= to;
  }
}

TEST(WinZones, MoscowFromTheSystemListWithItsHistory) {
  const auto moscow = win::WinZones().Moscow;
  ASSERT_TRUE(moscow);
  EXPECT_EQ(moscow->Name(), "Russian Standard Time");  // the fallback is "MSK"
  const struct {
    sys_seconds at;
    int hours;
  } now[] = {
      {utc(2026, 1, 15, 12), 3},
      {utc(2026, 7, 15, 12), 3},
      // Beyond what SYSTEMTIME holds: the zone's standard bias.
      {utc(1500, 6, 1), 3},
      {utc(-5000, 6, 1), 3},
      {utc(40000, 6, 1), 3},
      {utc(30827, 12, 31, 23), 3},  // local time in the year SYSTEMTIME cannot hold
  };
  for (const auto& c : now)
    EXPECT_EQ(moscow->OffsetAt(c.at), hours(c.hours)) << c.at.time_since_epoch().count();

  // Moscow kept +4 from 27 March 2011 to 26 October 2014. Windows carries those years as rules of
  // their own under the zone's key (Wine 8 too: 2000 to 2015); a system without them reads the
  // whole past at +3, so they are checked only where the system has them.
  if (!keepsYears(L"Russian Standard Time", 2011, 2014)) {
    GTEST_SKIP() << "the system keeps no per-year rules for Moscow";
  }
  const struct {
    sys_seconds at;
    int hours;
  } past[] = {
      {utc(2011, 3, 26, 22, 59), 3},  {utc(2011, 3, 26, 23, 0), 4},  // 02:00 MSK became 03:00
      {utc(2012, 7, 1), 4},           {utc(2013, 1, 1), 4},
      {utc(2014, 10, 25, 21, 59), 4}, {utc(2014, 10, 25, 22, 0), 3},  // 02:00 became 01:00
  };
  for (const auto& c : past)
    EXPECT_EQ(moscow->OffsetAt(c.at), hours(c.hours)) << c.at.time_since_epoch().count();
  EXPECT_EQ(moscow->FromLocal(wall(2013, 1, 1, 9)).time_since_epoch(),
            utc(2013, 1, 1, 5).time_since_epoch());
}

TEST(WinZones, LocalAgreesWithTheSystemsOwnConversion) {
  const auto local = win::WinZones().Local();
  ASSERT_TRUE(local);
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  ASSERT_NE(GetDynamicTimeZoneInformation(&dynamic), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(local->Name(), win::Narrow(dynamic.TimeZoneKeyName));
  TIME_ZONE_INFORMATION tz{};
  ASSERT_NE(GetTimeZoneInformation(&tz), TIME_ZONE_ID_INVALID);
  for (const sys_seconds at : {utc(2026, 1, 15, 12), utc(2026, 7, 15, 12, 30)}) {
    const auto day = floor<days>(at);
    const year_month_day ymd(day);
    const hh_mm_ss hms(at - day);
    SYSTEMTIME u{};
    u.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    u.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    u.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    u.wHour = static_cast<WORD>(hms.hours().count());
    u.wMinute = static_cast<WORD>(hms.minutes().count());
    SYSTEMTIME l{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &u, &l));
    const sys_seconds theirs =
        sys_days(year(l.wYear) / month(l.wMonth) / std::chrono::day(l.wDay)) + hours(l.wHour) +
        minutes(l.wMinute);
    EXPECT_EQ(local->OffsetAt(at), theirs - at)
        << local->Name() << " at " << at.time_since_epoch().count();
  }
}

// A zone with summer time, whatever the prefix's own zone is.
TEST(WinZones, SummerTimeChangesAndLocalTimesAroundThem) {
  const auto berlin = win::SystemZone("W. Europe Standard Time");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->Name(), "W. Europe Standard Time");
  EXPECT_EQ(win::SystemZone("No Such Standard Time"), nullptr);
  EXPECT_EQ(win::SystemZone(""), nullptr);

  // 2026: last Sunday of March is the 29th, of October the 25th; changes at 01:00 UTC.
  const struct {
    sys_seconds at;
    int minutes;
  } offsets[] = {
      {utc(2026, 1, 15), 60},        {utc(2026, 7, 15), 120},         {utc(2026, 3, 29, 0, 59), 60},
      {utc(2026, 3, 29, 1, 0), 120}, {utc(2026, 10, 25, 0, 59), 120}, {utc(2026, 10, 25, 1, 0), 60},
  };
  for (const auto& c : offsets)
    EXPECT_EQ(berlin->OffsetAt(c.at), minutes(c.minutes)) << c.at.time_since_epoch().count();

  EXPECT_EQ(berlin->FromLocal(wall(2026, 3, 29, 9)).time_since_epoch(),
            utc(2026, 3, 29, 7).time_since_epoch());
  EXPECT_EQ(berlin->FromLocal(wall(2026, 10, 25, 9)).time_since_epoch(),
            utc(2026, 10, 25, 8).time_since_epoch());
  EXPECT_EQ(berlin->FromLocal(wall(2026, 3, 29, 2, 30)).time_since_epoch(),
            utc(2026, 3, 29, 1, 30).time_since_epoch());  // skipped
  EXPECT_EQ(berlin->FromLocal(wall(2026, 10, 25, 2, 30)).time_since_epoch(),
            utc(2026, 10, 25, 0, 30).time_since_epoch());  // twice: the first
}

TEST(WinZones, NineInTheMorningComesBackThroughEveryZone) {
  const auto zones = win::WinZones();
  const auto berlin = win::SystemZone("W. Europe Standard Time");
  ASSERT_TRUE(berlin);
  for (const auto& zone : {zones.Local(), zones.Moscow, berlin}) {
    for (const local_seconds nine :
         {wall(2026, 1, 15, 9), wall(2026, 3, 29, 9), wall(2026, 7, 15, 9), wall(2026, 10, 25, 9),
          wall(2014, 10, 26, 9)}) {
      EXPECT_EQ(zone->ToLocal(zone->FromLocal(nine)).time_since_epoch(), nine.time_since_epoch())
          << zone->Name() << " " << nine.time_since_epoch().count();
    }
  }
}

}  // namespace
}  // namespace quv
