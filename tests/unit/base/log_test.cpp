/*
 * Writes through the process-wide log into a temporary folder and reads the file back. A test
 * opens the log, writes, and closes it before it looks at the file, since OpenLog is also the
 * point at which an oversized log is moved to ".old". Lines carry a stamp of fixed width that the
 * tests cut off, and a sink can receive the same lines without a file.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "test_files.hpp"

namespace quv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early, and before dir is destroyed, so the log is
  // closed by the time its folder goes away.
  void TearDown() override { CloseLog(); }
  test::TempDir dir;
  std::string logPath() const { return dir.File("app.log"); }
};

TEST_F(LogTest, LinesCarryUtcStampAndOneLineBreak) {
  OpenLog(dir.Path());
  LogText("Quv 1.0.16 (202610210403)");
  LogText("уже с переводом строки\n");
  Logf("ключи запуска: {}, первый запуск: {}", 2, true);
  CloseLog();
  const auto got = lines(test::Slurp(logPath()));
  ASSERT_EQ(got.size(), 3u);
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
  for (const auto& l : got) EXPECT_TRUE(std::regex_match(l, stamp)) << l;
  // The stamp takes 20 characters: 10 for the date, 8 for the time and a space after each.
  EXPECT_EQ(got[0].substr(20), "Quv 1.0.16 (202610210403)");
  EXPECT_EQ(got[1].substr(20), "уже с переводом строки");
  EXPECT_EQ(got[2].substr(20), "ключи запуска: 2, первый запуск: true");
}

TEST_F(LogTest, RotatesOnlyWhenLargerThanOneMebibyte) {
  {
    // The unnamed stream is destroyed at the end of the statement, so the content is on disk
    // before OpenLog looks at the size.
    std::ofstream(PathFromUtf8(logPath()), std::ios::binary) << std::string(kLogRotateSize, 'x');
    std::ofstream(PathFromUtf8(logPath() + ".old"), std::ios::binary) << "older";
  }
  OpenLog(dir.Path());  // exactly 1 MiB: kept and appended to
  CloseLog();
  EXPECT_EQ(fs::file_size(PathFromUtf8(logPath())), kLogRotateSize);
  EXPECT_EQ(test::Slurp(logPath() + ".old"), "older");

  std::ofstream(PathFromUtf8(logPath()), std::ios::binary | std::ios::app) << "y";
  OpenLog(dir.Path());  // one byte more: moved over the older generation
  LogText("после");
  CloseLog();
  // The moved file holds the limit plus the single "y". The line written after opening must be in
  // the new file alone.
  EXPECT_EQ(fs::file_size(PathFromUtf8(logPath() + ".old")), kLogRotateSize + 1);
  EXPECT_EQ(lines(test::Slurp(logPath())).size(), 1u);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
  OpenLog(dir.Path());
  constexpr int kThreads = 6, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread repeats its own letter, so a line holding two different letters would be a mix
      // of two writers.
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) LogText(body);
    });
  for (auto& th : threads) th.join();
  CloseLog();
  const auto got = lines(test::Slurp(logPath()));
  // 6 threads with 300 lines each make 1800, so a lost or split line shows in the count.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& l : got) {
    const std::string body = l.substr(20);
    ASSERT_EQ(body.size(), 200u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
}

TEST_F(LogTest, UnopenableLogIsSilent) {
  // A folder where the file should be: the program runs on without a log file.
  fs::create_directories(PathFromUtf8(logPath()));
  OpenLog(dir.Path());
  LogText("никуда");
  std::string seen;
  SetLogSink([&](std::string_view line) { seen = line; });
  LogText("в приёмник");
  // The sink refers to a local variable, so it is taken out before the test ends.
  SetLogSink(nullptr);
  EXPECT_EQ(seen.substr(20), "в приёмник\n");
}

#ifndef _WIN32
TEST_F(LogTest, NewLogIsOwnerOnly) {
  OpenLog(dir.Path());
  CloseLog();
  const auto perms = fs::status(logPath()).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}
#endif

}  // namespace
}  // namespace quv
