#include "app/shell/watchdog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/ui_queue.hpp"
#include "fake_desktop.hpp"
#include "fake_time.hpp"
#include "test_files.hpp"
#include "wait.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

// The watchdog on manual time: the test is the UI thread, answering (draining its queue) or not.
class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time.HoldWaits();
    SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
    Go([this] {
      Watchdog([this](std::function<void()> fn) { queue.Post(std::move(fn)); }, desk, dir.Path(), time,
               Watchdog::Pace{.Pause = 4s, .Limit = 8s})
          .Run(life);
      ended.Fire();
    });
  }
  void TearDown() override {
    life.Cancel();
    EXPECT_TRUE(ended.WaitFor(10s)) << "the watchdog outlived its program";
    SetLogSink(nullptr);
  }
  // Moves the time once the watchdog's nth wait has begun.
  void advance(int nth, Clock::duration d) {
    ASSERT_TRUE(time.WaitForWait(nth));
    time.Advance(d);
  }
  // Answers the question once the watchdog waits for the answer (its nth wait).
  void answer(int nth) {
    ASSERT_TRUE(time.WaitForWait(nth));
    queue.Drain();
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(PathFromUtf8(dir.Path())))
      out.push_back(PathToUtf8(e.path().filename()));
    return out;
  }

  test::TempDir dir;
  test::FakeDesktop desk;
  test::ManualTime time;
  UiQueue queue{[] {}};
  Context life = Context().WithCancel();
  Signal ended;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(WatchdogTest, AnAnsweringUiThreadLeavesNoTrace) {
  for (int i = 0; i < 3; ++i) {
    advance(2 * i + 1, 4s);  // the pause, then the question
    answer(2 * i + 2);       // answered at once
  }
  advance(7, 4s);
  answer(8);
  ASSERT_TRUE(time.WaitForWait(9));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(WatchdogTest, ASilentUiThreadLeavesItsStacksAndTheLengthOfItsSilence) {
  advance(1, 4s);
  advance(2, 8s);  // nobody answered within the limit
  ASSERT_TRUE(test::Eventually([&] { return !logged().empty(); }));
  const std::string name = "hang-" + FileStamp(time.Now()) + ".txt";
  EXPECT_EQ(files(), std::vector<std::string>{name});
  EXPECT_EQ(test::Slurp(JoinPath(dir.Path(), name)), "thread 1\n  frame\n");
  EXPECT_EQ(logged()[0].substr(20), "поток окон молчит больше 8 с — стеки в " + name + "\n");

  time.Advance(12s);
  queue.Drain();  // the UI thread answers at last
  ASSERT_TRUE(test::Eventually([&] { return logged().size() == 2; }));
  EXPECT_EQ(logged()[1].substr(20), "поток окон ожил через 12s\n");
  // Then it asks again as before.
  advance(3, 4s);
  answer(4);
  ASSERT_TRUE(time.WaitForWait(5));
  EXPECT_EQ(files().size(), 1u);
}

// Far from UTC (14 hours ahead): a name made in local time would show another day.
void setZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz ? tz : "");
  _tzset();
#else
  if (tz) setenv("TZ", tz, 1); else unsetenv("TZ");
  tzset();
#endif
}

TEST(HangFileName, IsTheUtcTimeToTheSecondInAnyZone) {
  const char* zone = std::getenv("TZ");
  const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
  setZone("KIR-14");
  const std::string name = HangFileName(WallClock::time_point(std::chrono::seconds(1800000000)) + 999ms);
  setZone(saved ? saved->c_str() : nullptr);
  EXPECT_EQ(name, "hang-20270115-080000.txt");
}

}  // namespace
}  // namespace quv
