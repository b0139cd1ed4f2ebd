// Time texts: durations with unit letters and UTC stamps.
#pragma once

#include <chrono>
#include <string>

namespace quv {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// "1h2m3.5s", "1m5s", "15s", "250ms", "0s": the shortest exact text with unit letters.
std::string FormatDuration(std::chrono::nanoseconds d);

// "2026/12/15 07:31:43" in UTC: the prefix of every log line.
std::string LogStamp(WallClock::time_point t);
// "20261215-073143" in UTC: part of file names.
std::string FileStamp(WallClock::time_point t);

std::int64_t UnixSeconds(WallClock::time_point t);

}  // namespace quv
