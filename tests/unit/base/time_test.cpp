#include "base/time.hpp"

#include <gtest/gtest.h>

namespace quv {
namespace {

using namespace std::chrono_literals;

TEST(Time, DurationTextUsesUnitLetters) {
  const struct {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0s, "0s"},        {15s, "15s"},      {65s, "1m5s"},    {60s, "1m0s"},
      {3600s, "1h0m0s"}, {3723s, "1h2m3s"}, {1500ms, "1.5s"}, {250ms, "250ms"},
      {1ns, "1ns"},      {1500ns, "1.5µs"}, {-12s, "-12s"},   {100h + 1ns, "100h0m0.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Time, StampsAreUtc) {
  // 2026-10-21 04:03:09 UTC
  const WallClock::time_point t{std::chrono::seconds(1792555389)};
  EXPECT_EQ(LogStamp(t), "2026/10/21 04:03:09");
  EXPECT_EQ(FileStamp(t), "20261021-040309");
  EXPECT_EQ(UnixSeconds(t), 1792555389);
}

}  // namespace
}  // namespace quv
