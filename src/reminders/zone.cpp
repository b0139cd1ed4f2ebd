/*
 * Provides time zones in three forms behind one interface: a fixed offset, a POSIX rule string and
 * a compiled zone file. Each form answers which offset from UTC holds at a moment, in seconds
 * east, and the conversion from local time is built on that answer alone. A zone file may end in a
 * POSIX rule, which takes over from its last transition. The parsers give null for input they do
 * not accept, and the database lookup at the end turns that into a fallback, so its callers get a
 * zone either way.
 */
#include "reminders/zone.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/files.hpp"

namespace quv::reminders {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

std::chrono::sys_seconds Zone::FromLocal(std::chrono::local_seconds t) const {
  const sys_seconds asUtc{t.time_since_epoch()};
  // The offsets a day either side bracket any change near t (zones change at most once a day).
  const seconds before = OffsetAt(asUtc - days(1));
  const seconds after = OffsetAt(asUtc + days(1));
  const sys_seconds a = asUtc - before;
  const sys_seconds b = asUtc - after;
  // A candidate counts only if the offset it was computed with is really in force at that moment.
  const bool aHolds = OffsetAt(a) == before;
  const bool bHolds = OffsetAt(b) == after;
  // When clocks go back, a repeated local time has two valid moments and the earlier is taken.
  // Without a change nearby both candidates are equal.
  if (aHolds && bHolds) return std::min(a, b);
  if (bHolds) return b;
  // If clocks jump from 02:00 at UTC+1 to 03:00 at UTC+2, local 02:30 becomes 01:30 UTC, which the
  // clock then shows as 03:30.
  return a;  // in a gap neither holds: the offset before the change
}

namespace {

class Fixed final : public Zone {
 public:
  Fixed(std::string name, seconds offset) : name_(std::move(name)), offset_(offset) {}
  std::string Name() const override { return name_; }
  seconds OffsetAt(sys_seconds) const override { return offset_; }

 private:
  std::string name_;
  seconds offset_;
};

// --- POSIX rules ------------------------------------------------------------------------------

struct DayRule {
  char kind = 'M';  // 'M' month.week.weekday, 'J' Julian day 1..365 without Feb 29, 'D' day 0..365
  int month = 0, week = 0, weekday = 0, day = 0;
  seconds time{7200};  // local wall time of the change; may be negative or beyond a day

  // Gives the calendar day of the change in year y. The fields must already be within the ranges
  // that Reader::rule checks; a default rule has month 0 and no valid date.
  sys_days date(int y) const {
    using namespace std::chrono;
    const year yr{y};
    switch (kind) {
      case 'J': {
        int n = day - 1;
        // Day 60 is 1 March in any year. In a leap year that is 60 days after 1 January instead of
        // 59, so the count steps over 29 February.
        if (yr.is_leap() && day >= 60) ++n;
        return sys_days(yr / January / 1) + days(n);
      }
      case 'D':
        return sys_days(yr / January / 1) + days(day);
      default:
        const std::chrono::month m{static_cast<unsigned>(month)};
        const std::chrono::weekday wd{static_cast<unsigned>(weekday)};
        // Week 5 means the last such weekday, which may be the fourth. Weeks 1 to 4 exist in any
        // month, so the indexed form below is valid.
        if (week == 5) return sys_days(yr / m / weekday_last(wd));
        return sys_days(yr / m / weekday_indexed(wd, static_cast<unsigned>(week)));
    }
  }
};

// A cursor over a rule string. The parsing methods give nothing on bad input and may leave the
// cursor in the middle, so a caller has to give up then, not try another reading.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool end() const { return i_ >= s_.size(); }
  // The zero character at the end lets take() and digit() fail there without a bounds check of
  // their own.
  char peek() const { return end() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool digit() const { return peek() >= '0' && peek() <= '9'; }

  // Reads a zone abbreviation of three or more characters: either bare letters, or any text
  // between angle brackets, as in "<+03>", which gives "+03" without them.
  std::optional<std::string> name() {
    std::string out;
    if (take('<')) {
      while (!end() && peek() != '>') out += s_[i_++];
      if (!take('>') || out.size() < 3) return std::nullopt;
      return out;
    }
    while (!end() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z')))
      out += s_[i_++];
    if (out.size() < 3) return std::nullopt;
    return out;
  }
  std::optional<int> number(int max) {
    if (!digit()) return std::nullopt;
    int v = 0;
    while (digit()) {
      v = v * 10 + (s_[i_++] - '0');
      // Checking after each digit stops a long run of digits before v can overflow.
      if (v > max) return std::nullopt;
    }
    return v;
  }
  // [+|-]hh[:mm[:ss]]
  std::optional<seconds> clock(int maxHours) {
    int sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      (void)take('+');
    }
    const auto h = number(maxHours);
    if (!h) return std::nullopt;
    int m = 0, sec = 0;
    if (take(':')) {
      const auto mm = number(59);
      if (!mm) return std::nullopt;
      m = *mm;
      if (take(':')) {
        const auto ss = number(59);
        if (!ss) return std::nullopt;
        sec = *ss;
      }
    }
    // The sign covers the whole value: "-3:30" is -12600 seconds, not -3 hours plus 30 minutes.
    return seconds(sign * (*h * 3600 + m * 60 + sec));
  }
  // Reads one change date with an optional "/time". The kind stays 'M' unless a 'J' or a bare
  // number says otherwise, and without a time the change is at 02:00.
  std::optional<DayRule> rule() {
    DayRule r;
    if (take('M')) {
      const auto m = number(12);
      if (!m || *m < 1 || !take('.')) return std::nullopt;
      const auto w = number(5);
      if (!w || *w < 1 || !take('.')) return std::nullopt;
      const auto d = number(6);
      if (!d) return std::nullopt;
      r.month = *m;
      r.week = *w;
      r.weekday = *d;
    } else if (take('J')) {
      const auto n = number(365);
      if (!n || *n < 1) return std::nullopt;
      r.kind = 'J';
      r.day = *n;
    } else {
      const auto n = number(365);
      if (!n) return std::nullopt;
      r.kind = 'D';
      r.day = *n;
    }
    if (take('/')) {
      // Up to 167 hours either way are accepted, so a change can be placed days away from the date
      // named.
      const auto t = clock(167);
      if (!t) return std::nullopt;
      r.time = *t;
    }
    return r;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// A zone computed from its rule for any year. The start and end rules mean something only when
// hasDst is set, and OffsetAt returns before using them otherwise.
class Posix final : public Zone {
 public:
  std::string text;
  std::string stdName, dstName;
  seconds stdOffset{0}, dstOffset{0};
  bool hasDst = false;
  DayRule start, end;

  std::string Name() const override { return text; }
  seconds OffsetAt(sys_seconds t) const override {
    if (!hasDst) return stdOffset;
    const int y = static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<days>(t + stdOffset)).year());
    // The start is given in standard time and the end in daylight time, so different offsets are
    // subtracted. For "EST5EDT,M3.2.0,M11.1.0" in 2024 the start is 10 March 07:00 UTC and the end
    // 3 November 06:00 UTC.
    const sys_seconds s = sys_seconds(start.date(y)) + start.time - stdOffset;
    const sys_seconds e = sys_seconds(end.date(y)) + end.time - dstOffset;
    // In the southern hemisphere summer spans the new year and s comes after e, so summer is
    // whatever lies outside the span from e to s. The changing moment itself already has the new
    // offset.
    const bool summer = s < e ? (t >= s && t < e) : !(t >= e && t < s);
    return summer ? dstOffset : stdOffset;
  }
};

std::shared_ptr<const Posix> parsePosix(std::string_view rule) {
  Reader r(rule);
  auto z = std::make_shared<Posix>();
  z->text = std::string(rule);
  const auto stdName = r.name();
  if (!stdName) return nullptr;
  const auto stdWest = r.clock(24);
  if (!stdWest) return nullptr;
  z->stdName = *stdName;
  // POSIX counts hours west of Greenwich, so the sign is turned: "MSK-3" gives +3 hours.
  z->stdOffset = -*stdWest;
  if (r.end()) return z;
  const auto dstName = r.name();
  if (!dstName) return nullptr;
  z->dstName = *dstName;
  z->hasDst = true;
  // Daylight time is one hour ahead of standard time unless the rule gives its own offset.
  z->dstOffset = z->stdOffset + std::chrono::hours(1);
  if (r.peek() != ',' && !r.end()) {
    const auto dstWest = r.clock(24);
    if (!dstWest) return nullptr;
    z->dstOffset = -*dstWest;
  }
  if (r.end()) {
    // POSIX leaves the dates to the implementation; the usual ones are the United States'.
    z->start = DayRule{.month = 3, .week = 2, .weekday = 0};
    z->end = DayRule{.month = 11, .week = 1, .weekday = 0};
    return z;
  }
  if (!r.take(',')) return nullptr;
  const auto start = r.rule();
  if (!start || !r.take(',')) return nullptr;
  const auto end = r.rule();
  // Leftover text after the second rule makes the whole string invalid.
  if (!end || !r.end()) return nullptr;
  z->start = *start;
  z->end = *end;
  // "All year in daylight time" is written as a change at the year's start and one at its end.
  return z;
}

// --- Compiled zone files ----------------------------------------------------------------------

class Tzif final : public Zone {
 public:
  std::string name;
  std::vector<std::int64_t> times;  // transitions, ascending
  std::vector<std::uint8_t> types;  // the type each transition starts
  std::vector<std::int32_t> offsets;
  std::shared_ptr<const Posix> footer;

  std::string Name() const override { return name; }
  seconds OffsetAt(sys_seconds t) const override {
    const std::int64_t x = t.time_since_epoch().count();
    if (footer && (times.empty() || x >= times.back())) return footer->OffsetAt(t);
    // Finds the first transition after x, so the one before it is in force, and a moment equal to
    // a transition already has the new offset. Before the first transition, type 0 applies.
    const auto it = std::upper_bound(times.begin(), times.end(), x);
    if (it == times.begin()) return seconds(offsets[0]);
    return seconds(offsets[types[static_cast<std::size_t>(it - times.begin()) - 1]]);
  }
};

// Reads n bytes, highest first, as an unsigned number. The caller must have checked that they lie
// within b.
std::uint64_t be(std::string_view b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

struct Counts {
  // The members stand in the order of the header's fields, because header() fills them by
  // position.
  std::uint64_t isut, isstd, leap, time, type, chars;
  // Size of the data block after a header. With 4-byte times, 2 transitions, 1 type, 4 name
  // characters and nothing else, it is 8 + 2 + 6 + 4 = 20 bytes.
  std::uint64_t dataSize(int timeBytes) const {
    return time * static_cast<std::uint64_t>(timeBytes) + time + type * 6 + chars +
           leap * static_cast<std::uint64_t>(timeBytes + 4) + isstd + isut;
  }
};

std::optional<Counts> header(std::string_view b, std::size_t at) {
  // The size test must come first: substr throws when at lies beyond the end, which a cut-off file
  // can cause for the second header.
  if (b.size() < at + 44 || b.substr(at, 4) != "TZif") return std::nullopt;
  Counts c{be(b, at + 20, 4), be(b, at + 24, 4), be(b, at + 28, 4),
           be(b, at + 32, 4), be(b, at + 36, 4), be(b, at + 40, 4)};
  // The format's own bounds; they also keep the sizes below far from overflow.
  if (c.type == 0 || c.type > 256 || c.chars == 0 || c.time > 100000 || c.leap > 100000 ||
      (c.isut != 0 && c.isut != c.type) || (c.isstd != 0 && c.isstd != c.type))
    return std::nullopt;
  return c;
}

}  // namespace

std::shared_ptr<const Zone> FixedZone(std::string name, seconds offset) {
  return std::make_shared<Fixed>(std::move(name), offset);
}

std::shared_ptr<const Zone> PosixZone(std::string_view rule) { return parsePosix(rule); }

std::shared_ptr<const Zone> MoscowFallback() { return FixedZone("MSK", kMoscowFallback); }

std::shared_ptr<const Zone> TzifZone(std::string name, std::string_view b) {
  auto first = header(b, 0);
  if (!first) return nullptr;
  const char version = b[4];
  std::size_t at = 44;
  Counts c = *first;
  int timeBytes = 4;
  if (version >= '2') {
    // Version 2 and later repeat the data with 64-bit times after the version 1 block.
    at += c.dataSize(4);
    auto second = header(b, at);
    if (!second) return nullptr;
    c = *second;
    at += 44;
    timeBytes = 8;
  }
  // One check for the whole block; the loops below read without testing the size again.
  if (b.size() < at + c.dataSize(timeBytes)) return nullptr;
  auto z = std::make_shared<Tzif>();
  z->name = std::move(name);
  const std::size_t n = c.time;
  z->times.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t raw = be(b, at + i * static_cast<std::size_t>(timeBytes), timeBytes);
    // The 32-bit value goes through a signed type so that moments before 1970 stay negative:
    // 0xFFFFFFFF is -1, not 4294967295.
    const std::int64_t t = timeBytes == 4 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(raw))
                                          : static_cast<std::int64_t>(raw);
    // The binary search in OffsetAt needs strictly ascending times.
    if (!z->times.empty() && t <= z->times.back()) return nullptr;
    z->times.push_back(t);
  }
  at += n * static_cast<std::size_t>(timeBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const auto idx = static_cast<std::uint8_t>(b[at + i]);
    if (idx >= c.type) return nullptr;
    z->types.push_back(idx);
  }
  at += n;
  for (std::size_t i = 0; i < c.type; ++i) {
    const auto off = static_cast<std::int32_t>(static_cast<std::uint32_t>(be(b, at + i * 6, 4)));
    // Offsets beyond a day either way are not a zone's.
    if (off < -89999 || off > 93599) return nullptr;
    z->offsets.push_back(off);
  }
  at += c.type * 6 + c.chars + c.leap * static_cast<std::uint64_t>(timeBytes + 4) + c.isstd + c.isut;
  // The footer stands between two newlines. An empty one is passed over, and the last transition's
  // offset then holds from there on.
  if (timeBytes == 8 && at < b.size() && b[at] == '\n') {
    const std::size_t close = b.find('\n', at + 1);
    if (close != std::string_view::npos && close > at + 1) {
      // A footer that does not read leaves the table alone in charge.
      z->footer = parsePosix(b.substr(at + 1, close - at - 1));
    }
  }
  return z;
}

// Looks Moscow up once, but returns the local zone as a function that reads TZ again on each call.
// That function holds its own copy of the directory, since it outlives this call.
Zones DatabaseZones() {
  const char* dirEnv = std::getenv("TZDIR");
  const std::string dir = dirEnv && *dirEnv ? dirEnv : "/usr/share/zoneinfo";
  auto fromFile = [](const std::string& name, const std::string& path) -> std::shared_ptr<const Zone> {
    const auto bytes = ReadFile(path, 1 << 20);
    return bytes ? TzifZone(name, *bytes) : nullptr;
  };
  std::shared_ptr<const Zone> moscow = fromFile("Europe/Moscow", dir + "/Europe/Moscow");
  if (!moscow) moscow = MoscowFallback();
  auto local = [dir, fromFile]() -> std::shared_ptr<const Zone> {
    const char* tzEnv = std::getenv("TZ");
    // An unset TZ means the system's zone, while one set to an empty string means UTC.
    if (!tzEnv) {
      if (auto z = fromFile("localtime", "/etc/localtime")) return z;
      return FixedZone("UTC", seconds(0));
    }
    std::string tz = tzEnv;
    if (tz.empty()) return FixedZone("UTC", seconds(0));
    if (tz.starts_with(':')) tz.erase(0, 1);
    // The value is tried as a file first, so a name such as "EST5EDT" uses the database's table if
    // there is one and is read as a rule only otherwise.
    if (auto z = fromFile(tz, tz.starts_with('/') ? tz : dir + "/" + tz)) return z;
    if (auto z = PosixZone(tz)) return z;
    return FixedZone("UTC", seconds(0));
  };
  return Zones{std::move(moscow), std::move(local)};
}

}  // namespace quv::reminders
