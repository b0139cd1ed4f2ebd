// The program log: one file, one whole line per event, UTC time prefix.
#pragma once

#include <fmt/core.h>

#include <functional>
#include <string>
#include <string_view>

namespace quv {

// Rotates (only when app.log is larger than 1 MiB) and opens dir/app.log for appending; from then
// on lines go there. When it cannot be opened the program logs nowhere.
void OpenLog(const std::string& dir);
// Closes the log file; later lines go nowhere (or to the sink).
void CloseLog();

// Writes "yyyy/mm/dd hh:mm:ss " + message, and a line break unless the message ends with one.
void LogText(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogText(fmt::format(format, std::forward<Args>(args)...));
}

// Tests and tools see every whole line, prefix included, as it is written.
void SetLogSink(std::function<void(std::string_view line)> sink);

inline constexpr std::uintmax_t kLogRotateSize = 1'048'576;

}  // namespace quv
