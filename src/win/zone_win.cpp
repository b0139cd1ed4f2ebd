#include "win/zone_win.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "win/wide.hpp"

namespace quv::win {

namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// What SYSTEMTIME can hold: the years 1601 to 30827.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

bool toSystemTime(sys_seconds t, SYSTEMTIME& out) {
  const sys_days day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day ymd(day);
  const int y = static_cast<int>(ymd.year());
  if (y < kFirstYear || y > kLastYear) return false;
  const std::chrono::hh_mm_ss hms(t - day);
  out = SYSTEMTIME{};
  out.wYear = static_cast<WORD>(y);
  out.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  out.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  out.wDayOfWeek = static_cast<WORD>(std::chrono::weekday(day).c_encoding());
  out.wHour = static_cast<WORD>(hms.hours().count());
  out.wMinute = static_cast<WORD>(hms.minutes().count());
  out.wSecond = static_cast<WORD>(hms.seconds().count());
  return true;
}

sys_seconds fromSystemTime(const SYSTEMTIME& st) {
  const std::chrono::year_month_day ymd{std::chrono::year(st.wYear), std::chrono::month(st.wMonth),
                                        std::chrono::day(st.wDay)};
  return sys_days(ymd) + std::chrono::hours(st.wHour) + std::chrono::minutes(st.wMinute) +
         seconds(st.wSecond);
}

std::string keyName(const DYNAMIC_TIME_ZONE_INFORMATION& tz) {
  const auto text = [](const WCHAR* s, std::size_t cap) {
    return Narrow(std::wstring_view(s, wcsnlen(s, cap)));
  };
  std::string name = text(tz.TimeZoneKeyName, std::size(tz.TimeZoneKeyName));
  // Without a key (dynamic rules turned off by policy) the display name is all there is.
  if (name.empty()) name = text(tz.StandardName, std::size(tz.StandardName));
  return name.empty() ? "local" : name;
}

class DynamicZone final : public reminders::Zone {
 public:
  explicit DynamicZone(const DYNAMIC_TIME_ZONE_INFORMATION& tz) : tz_(tz), name_(keyName(tz)) {}

  std::string Name() const override { return name_; }

  // SystemTimeToTzSpecificLocalTimeEx would do this in one call, but Wine has it only as a stub
  // that ends the process; on Windows it is this pair of calls.
  seconds OffsetAt(sys_seconds t) const override {
    const seconds standard = std::chrono::minutes(-tz_.Bias);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!toSystemTime(t, utc)) return standard;
    const TIME_ZONE_INFORMATION rules = yearRules(utc.wYear);
    if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return standard;
    const seconds offset = fromSystemTime(local) - t;
    // Zone data a day or more off UTC is damaged, not a zone.
    if (offset <= -days(1) || offset >= days(1)) return standard;
    return offset;
  }

 private:
  // The rules the registry keeps for that year under the zone's key, else the zone's standing ones.
  // Read once a year and kept: a plan of thousands of releases asks for the same few years.
  TIME_ZONE_INFORMATION yearRules(WORD year) const {
    std::lock_guard lock(mu_);
    if (const auto it = years_.find(year); it != years_.end()) return it->second;
    if (years_.size() >= kYearsKept) years_.clear();
    return years_[year] = readRules(year);
  }
  TIME_ZONE_INFORMATION readRules(WORD year) const {
    TIME_ZONE_INFORMATION rules{};
    if (!tz_.DynamicDaylightTimeDisabled && tz_.TimeZoneKeyName[0] != L'\0') {
      DYNAMIC_TIME_ZONE_INFORMATION key = tz_;
      if (GetTimeZoneInformationForYear(year, &key, &rules)) return rules;
    }
    rules.Bias = tz_.Bias;
    std::copy(std::begin(tz_.StandardName), std::end(tz_.StandardName), rules.StandardName);
    rules.StandardDate = tz_.StandardDate;
    rules.StandardBias = tz_.StandardBias;
    std::copy(std::begin(tz_.DaylightName), std::end(tz_.DaylightName), rules.DaylightName);
    rules.DaylightDate = tz_.DaylightDate;
    rules.DaylightBias = tz_.DaylightBias;
    return rules;
  }

  static constexpr std::size_t kYearsKept = 64;
  DYNAMIC_TIME_ZONE_INFORMATION tz_;
  std::string name_;
  mutable std::mutex mu_;
  mutable std::map<WORD, TIME_ZONE_INFORMATION> years_;
};

// Moscow's zone found on first use: listing the system's zones takes a while (a fifth of a
// second under Wine), which the program's start-up need not wait for.
class LazyMoscow final : public reminders::Zone {
 public:
  std::string Name() const override { return zone().Name(); }
  seconds OffsetAt(sys_seconds t) const override { return zone().OffsetAt(t); }

 private:
  const reminders::Zone& zone() const {
    std::call_once(once_, [this] {
      zone_ = SystemZone("Russian Standard Time");
      if (!zone_) zone_ = reminders::MoscowFallback();
    });
    return *zone_;
  }
  mutable std::once_flag once_;
  mutable std::shared_ptr<const reminders::Zone> zone_;
};

std::shared_ptr<const reminders::Zone> systemLocal() {
  DYNAMIC_TIME_ZONE_INFORMATION tz{};
  if (GetDynamicTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID)
    return reminders::FixedZone("UTC", seconds(0));
  return std::make_shared<DynamicZone>(tz);
}

}  // namespace

std::shared_ptr<const reminders::Zone> SystemZone(std::string_view keyName) {
  const std::wstring wanted = Wide(keyName);
  for (DWORD i = 0;; ++i) {
    DYNAMIC_TIME_ZONE_INFORMATION tz{};
    // Stops at ERROR_NO_MORE_ITEMS, and at any other failure too.
    if (EnumDynamicTimeZoneInformation(i, &tz) != ERROR_SUCCESS) return nullptr;
    if (wanted == std::wstring_view(tz.TimeZoneKeyName,
                                    wcsnlen(tz.TimeZoneKeyName, std::size(tz.TimeZoneKeyName))))
      return std::make_shared<DynamicZone>(tz);
  }
}

reminders::Zones WinZones() { return reminders::Zones{std::make_shared<LazyMoscow>(), systemLocal}; }

}  // namespace quv::win
