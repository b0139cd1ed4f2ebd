/*
 * Turns durations and wall-clock times into text or whole seconds. Both stamp functions split the
 * time into UTC calendar fields through civilUtc, so the local time zone plays no part.
 * FormatDuration works in integers throughout, so no digit is lost to rounding.
 */
#include "base/time.hpp"

#include <cstdint>
#include <cstdio>

namespace quv {

namespace {

// Writes v / 10^prec with trailing zeros of the fraction removed.
void appendFraction(std::string& out, std::uint64_t v, int prec) {
  // Digits come off the low end and are put in front; zeros are skipped until the first nonzero
  // digit. With v = 1500 and prec = 3 the fraction is "5", v ends as 1, and the result is "1.5".
  std::string frac;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    const int digit = static_cast<int>(v % 10);
    significant = significant || digit != 0;
    if (significant) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  out += std::to_string(v);
  if (!frac.empty()) out += "." + frac;
}

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil civilUtc(WallClock::time_point t) {
  using namespace std::chrono;
  // floor, not a cast: before 1970 a cast would round towards zero and give the following second
  // or day.
  const auto secs = floor<seconds>(t);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss hms{secs - days};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(unsigned(ymd.month())),
          static_cast<int>(unsigned(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out = n < 0 ? "-" : "";
  // Magnitude as unsigned so that the most negative value still prints.
  const std::uint64_t u = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
  if (u < 1'000'000'000ULL) {
    // Below a second: the largest unit that keeps a whole part.
    if (u < 1'000ULL) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      appendFraction(out, u, 3);
      out += "µs";
    } else {
      appendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }
  const std::uint64_t totalSeconds = u / 1'000'000'000ULL;
  const std::uint64_t hours = totalSeconds / 3600;
  const std::uint64_t minutes = totalSeconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  // The remainder within the minute, in nanoseconds, with nine decimal places: 90.5 s gives "1m"
  // and then 30'500'000'000, printed as "30.5".
  appendFraction(out, u % 60'000'000'000ULL, 9);
  out += "s";
  return out;
}

std::string LogStamp(WallClock::time_point t) {
  const Civil c = civilUtc(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

// Has no slashes, colons or spaces, so it can be part of a file name.
std::string FileStamp(WallClock::time_point t) {
  const Civil c = civilUtc(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

std::int64_t UnixSeconds(WallClock::time_point t) {
  // The cast drops the fraction towards zero.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace quv
