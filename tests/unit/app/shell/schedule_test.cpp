#include "app/shell/schedule.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quv {
namespace {

TEST(Schedule, RowsRunWhenDueInOrder) {
  std::vector<Schedule::Job> started;
  Schedule s([&](Schedule::Job job) { started.push_back(std::move(job)); });
  std::vector<std::string> ran;
  s.Add({.Name = "every 3", .Due = Every(3), .Start = [&]() -> Schedule::Job {
           ran.push_back("3 now");
           return [&] { ran.push_back("3 job"); };
         }});
  bool often = false;
  s.Add({.Name = "30 or 5", .Due = Every(30, 5, [&] { return often; }), .Start = [&]() -> Schedule::Job {
           ran.push_back("5 now");
           return {};
         }});
  std::vector<int> due;
  for (int i = 0; i < 30; ++i) {
    const std::size_t before = ran.size();
    if (i == 10) often = true;
    s.Tick();
    if (ran.size() > before) due.push_back(s.Ticks());
  }
  EXPECT_EQ(due, (std::vector<int>{3, 6, 9, 12, 15, 18, 20, 21, 24, 25, 27, 30}));
  EXPECT_EQ(started.size(), 10u);  // a job of the every-3 row each time; none of the other
  started[0]();
  EXPECT_EQ(ran.back(), "3 job");
}

// A row that allows one job at a time skips its due ticks while one runs, and is free again on
// every way out of the job: its end, its exception, and a job that was never started.
TEST(Schedule, ASingleRowNeverOverlapsAndIsFreedOnEveryWayOut) {
  std::vector<Schedule::Job> started;
  Schedule s([&](Schedule::Job job) { started.push_back(std::move(job)); });
  int starts = 0;
  bool throws = false;
  s.Add({.Name = "poll",
         .Due = Every(1),
         .Start = [&]() -> Schedule::Job {
           ++starts;
           return [&] {
             if (throws) throw std::runtime_error("сбой");
           };
         },
         .Single = true});
  s.Tick();
  s.Tick();
  s.Tick();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(s.Running("poll"));
  started[0]();  // the job's end frees the row, before the task lets go of it
  EXPECT_FALSE(s.Running("poll"));
  started.clear();

  s.Tick();
  throws = true;
  EXPECT_THROW(started[0](), std::runtime_error);
  EXPECT_FALSE(s.Running("poll"));
  started.clear();
  s.Tick();  // a task that never runs (the program ended first) frees it too
  EXPECT_TRUE(s.Running("poll"));
  started.clear();
  EXPECT_FALSE(s.Running("poll"));
  EXPECT_EQ(starts, 3);
  EXPECT_FALSE(s.Running("nothing"));
}

TEST(Schedule, ASingleRowWithNothingToDoStaysFree) {
  Schedule s([](Schedule::Job) { FAIL() << "no job"; });
  s.Add({.Name = "idle", .Due = Every(1), .Start = []() -> Schedule::Job { return {}; }, .Single = true});
  s.Tick();
  EXPECT_FALSE(s.Running("idle"));
}

}  // namespace
}  // namespace quv
