/*
 * Builds time-stamped lines and hands each to a log file and an optional callback, both held in
 * globals that one mutex guards. LogText forms the whole line before it takes the lock and writes
 * it under the lock, so lines from different threads never mix. With neither a file nor a sink
 * set, a line is dropped.
 */
#include "base/log.hpp"

#include <cstdio>
#include <mutex>

#include "base/files.hpp"
#include "base/time.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quv {

namespace {

std::mutex logMu;
std::FILE* logFile = nullptr;
std::function<void(std::string_view)> logSink;

std::FILE* openAppend(const std::string& path) {
#ifdef _WIN32
  // "N": the handle is not inherited by programs this process starts.
  return _wfopen(PathFromUtf8(path).c_str(), L"abN");
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  // Without a stream nothing else owns fd.
  if (!f) ::close(fd);
  return f;
#endif
}

}  // namespace

void OpenLog(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string path = JoinPath(dir, "app.log");
  std::error_code ec;
  const auto size = fs::file_size(PathFromUtf8(path), ec);
  // A missing file sets ec and is not rotated.
  if (!ec && size > kLogRotateSize) {
    const fs::path old = PathFromUtf8(path + ".old");
    fs::remove(old, ec);
    fs::rename(PathFromUtf8(path), old, ec);
  }
  std::FILE* f = openAppend(path);
  std::lock_guard lock(logMu);
  if (logFile) std::fclose(logFile);
  logFile = f;
}

void CloseLog() {
  std::lock_guard lock(logMu);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

void SetLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

void LogText(std::string_view message) {
  std::string line = LogStamp(WallClock::now());
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(logMu);
  if (logFile) {
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fflush(logFile);
  }
  // Runs with logMu held, so a sink that logs would lock the mutex twice.
  if (logSink) logSink(line);
}

}  // namespace quv
