#include "app/reminders/release_reminders.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app_harness.hpp"
#include "setup/oursites.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::FakeAlarms;
using test::FakeReply;
using test::SeenRequest;

class RemindersTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    Init();
    useFakeWindows();
    // Set before a test calls start(), so that the app's requests go to the fake transport.
    platform.HTTP = transport;
  }
  void TearDown() override { Finish(); }

  std::int64_t now() {
    return std::chrono::floor<std::chrono::seconds>(time.Now()).time_since_epoch().count();
  }
  // An item of the release API's answer.
  static nlohmann::json item(std::int64_t id, std::int64_t title, std::int64_t at,
                             std::string precision = "instant", double num = 0) {
    return {{"id", id}, {"title_id", title}, {"name", "Т" + std::to_string(title)}, {"kind", "show"},
            {"num", num}, {"at", at}, {"precision", precision}};
  }
  // The lock is needed because the transport reads `reply` on the request's task while the test's
  // thread may be changing it.
  void answer(nlohmann::json items, int status = 200) {
    std::lock_guard lock(replyMu);
    reply = FakeReply{.status = status, .body = nlohmann::json{{"ok", true}, {"items", items}}.dump()};
  }
  // Takes a reply as it is, for answers the JSON form above cannot make: broken text, a transport
  // error or an oversized body.
  void answer(FakeReply r) {
    std::lock_guard lock(replyMu);
    reply = std::move(r);
  }
  // Filtered by path, so that requests the app makes for other reasons do not upset the counts.
  std::vector<SeenRequest> apiRequests() {
    std::vector<SeenRequest> out;
    for (const SeenRequest& r : transport->Seen())
      if (r.url.find("/api/app/v1/rel/upcoming") != std::string::npos) out.push_back(r);
    return out;
  }
  // The cast is unchecked: it holds only as long as the app's Reminders() really is a
  // ReleaseReminders.
  ReleaseReminders& reminders() { return static_cast<ReleaseReminders&>(app->Reminders()); }
  // The one waiting planning run, fired, its task done and its posts run.
  void plan() {
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    const auto live = pendingRuns();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_TRUE(alarms.Fire(live[0]));
    // The wait has to come before the drain: until the task is done, its result may not be posted
    // yet and the drain would miss it.
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
  }
  // Planning runs wait with a delay under a minute; reminders are further away in these tests.
  std::vector<FakeAlarms::Ref> pendingRuns() {
    // The dividing line is 10 s. The start's run (4 s), the wake's (10 s) and immediate ones (0 s)
    // fall on this side, so a reminder in a test has to be armed more than 10 s ahead to be
    // counted by armed().
    std::vector<FakeAlarms::Ref> out;
    for (const auto& a : alarms.Live())
      if (a->delay <= 10s) out.push_back(a);
    return out;
  }
  std::vector<FakeAlarms::Ref> armed() {
    std::vector<FakeAlarms::Ref> out;
    for (const auto& a : alarms.Live())
      if (a->delay > 10s) out.push_back(a);
    return out;
  }
  void fire(const FakeAlarms::Ref& a) {
    ASSERT_TRUE(alarms.Fire(a));
    app->drain();
  }
  void follow(std::vector<std::int64_t> ids) {
    core().settings->Update([&](SettingsRecord& r) { r.Follows = ids; });
  }
  // The answer is caught in a local by reference, so this works only while Op calls back before it
  // returns.
  std::string op(const std::string& what) {
    std::string got;
    app->Reminders().Op(what, [&](const std::string& v) { got = v; });
    return got;
  }
  // Calls the window procedure directly, so the message has been handled when this returns.
  std::intptr_t send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
    return app->messageProc(app->MessageWindow(), message, wParam, lParam);
  }

  std::mutex replyMu;
  FakeReply reply{.status = 200, .body = R"({"ok":true,"items":[]})"};
  std::function<void()> holdAnswers;  // runs on the request's task before it is answered
  // The hook runs before the lock is taken, so a test can still call answer() while a request is
  // held. The hook itself has no lock: set it before the run is fired and clear it once the tasks
  // are idle.
  std::shared_ptr<test::FakeTransport> transport = std::make_shared<test::FakeTransport>([this](const SeenRequest&) {
    if (holdAnswers) holdAnswers();
    std::lock_guard lock(replyMu);
    return reply;
  });
};

TEST_F(RemindersTest, FollowsAskTheApiThroughTheRoadsAndBalloonsFireAtTheirMinutes) {
  start();
  follow({30, 10, 20});
  // The first planning run waits 4 s after start.
  ASSERT_EQ(pendingRuns().size(), 1u);
  EXPECT_EQ(pendingRuns()[0]->delay, 4s);
  const std::int64_t t = now();
  answer(nlohmann::json::array({item(1, 10, t + 600 + 17, "instant", 3), item(2, 99, t + 700),
                                item(3, 20, t + 3600)}));
  plan();

  const auto seen = apiRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "https://" + OurSites().ReleaseApiHost + "/api/app/v1/rel/upcoming");
  // The ids go out in the order they were followed, not sorted.
  EXPECT_EQ(seen[0].body, R"({"ids":[30,10,20]})");
  EXPECT_EQ(seen[0].header.Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header.Get("x-hwid"), core().identity.InstallID);
  EXPECT_TRUE(seen[0].header.Get("User-Agent").value_or("").starts_with("mervo/1.0.16 "));

  const auto planned = reminders().Armed();
  // Item 2 belongs to title 99, which is not followed, so it is left out although the API sent it.
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].ID, "rel-1");
  EXPECT_EQ(planned[1].ID, "rel-3");
  const auto live = armed();
  ASSERT_EQ(live.size(), 2u);
  // The item is due at t + 617, yet the timer is set for 600 s: the 17 odd seconds are cut off, t
  // being a whole minute.
  EXPECT_EQ(live[0]->delay, 600s);  // the start of its minute
  EXPECT_EQ(live[1]->delay, 3600s);

  time.Advance(600s);
  fire(live[0]);
  ASSERT_EQ(desk.balloons.size(), 1u);
  EXPECT_EQ(desk.balloons[0].title, "Т10");
  EXPECT_EQ(desk.balloons[0].text, "Вышла 3 серия");
  EXPECT_EQ(reminders().Armed().size(), 1u);

  // A click on the balloon opens the title in the cinema.
  send(kTrayMessage, 0, platform::msg::kNinBalloonUserClick);
  ASSERT_NE(cinema, nullptr);
  // The address ends in the title's id, 10, not the item's id, 1.
  EXPECT_EQ(cinema->shown.back(), "https://" + OurSites().CinemaHosts[0] + "/t/10");
}

// A release the answer dates centuries ahead (the reader takes years up to 9999) is armed at a
// delay the alarm can count, far beyond the program's life, and nothing overflows on the way.
TEST_F(RemindersTest, AReleaseCenturiesAheadWaitsWithoutOverflowing) {
  start();
  follow({10});
  const std::int64_t year3000 = 32503680000;  // 3000-01-01 00:00 UTC
  answer(nlohmann::json::array({item(1, 10, year3000), item(2, 10, now() + 3600)}));
  plan();
  ASSERT_EQ(reminders().Armed().size(), 2u);
  const auto live = armed();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]->delay, 3600s);
  EXPECT_GE(live[1]->delay, std::chrono::years(99));
  EXPECT_LE(live[1]->delay, std::chrono::years(100));
}

TEST_F(RemindersTest, FailuresKeepWhatIsArmedAndSwitchingOffStopsEverythingAtOnce) {
  start();
  follow({7});
  const std::int64_t t = now();
  answer(nlohmann::json::array({item(1, 7, t + 3600), item(2, 7, t + 7200)}));
  plan();
  ASSERT_EQ(reminders().Armed().size(), 2u);

  // Three of these hold a readable empty list, which would clear both reminders if it were
  // believed. The status 500, the false "ok" and the size (3 << 20 is 3 MiB of spaces) are what
  // must make them failures.
  for (const FakeReply& bad : {FakeReply{.status = 500, .body = R"({"ok":true,"items":[]})"},
                               FakeReply{.body = R"({"ok":false,"items":[]})"},
                               FakeReply{.body = "<html>"}, FakeReply{.error = "no road"},
                               FakeReply{.body = R"({"ok":true,"items":[)" + std::string(3 << 20, ' ') + "]}"}}) {
    answer(bad);
    // The previous run has been used up, and plan() expects exactly one to be waiting.
    app->Reminders().Schedule(0s);
    plan();
    EXPECT_EQ(reminders().Armed().size(), 2u) << bad.status << " " << bad.body.substr(0, 20);
    EXPECT_EQ(armed().size(), 2u);
  }

  EXPECT_EQ(op("state"), "on");
  EXPECT_EQ(op("disable"), "off");
  // Checked without a drain or a planning run in between: the timers have to be gone as soon as Op
  // returns.
  EXPECT_TRUE(reminders().Armed().empty());
  EXPECT_TRUE(armed().empty());
  EXPECT_EQ(core().settings->Read([](const SettingsRecord& r) { return r.Reminders; }), false);
  EXPECT_EQ(op("state"), "off");
  // An unknown word changes nothing and is answered with the current state.
  EXPECT_EQ(op("anything"), "off");
  // Off: a planning run asks nothing.
  const std::size_t asked = apiRequests().size();
  app->Reminders().Schedule(0s);
  plan();
  EXPECT_EQ(apiRequests().size(), asked);
  EXPECT_TRUE(armed().empty());

  answer(nlohmann::json::array({item(1, 7, t + 3600)}));
  EXPECT_EQ(op("enable"), "on");
  plan();  // switching on plans at once
  EXPECT_EQ(reminders().Armed().size(), 1u);
}

// An answer that arrives after the user switched off (or signed out, or a later run armed its
// plan) arms nothing.
TEST_F(RemindersTest, AnAnswerThatComesAfterSwitchingOffArmsNothing) {
  start();
  follow({7});
  const std::int64_t t = now();
  answer(nlohmann::json::array({item(1, 7, t + 3600)}));
  for (const char* what : {"disable", "sign out"}) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> asked = false;
    holdAnswers = [&] {
      asked = true;
      gate.wait();
    };
    app->Reminders().Schedule(0s);
    // In the second round this run has replaced the one that "enable" scheduled, so the first
    // entry is the only one.
    ASSERT_TRUE(alarms.Fire(pendingRuns().at(0)));
    while (!asked) std::this_thread::sleep_for(1ms);
    // By now the request is on its way, so switching off cannot prevent it. The answer still holds
    // a valid item for title 7, and only a check made when it arrives can keep that from being
    // armed.
    if (std::string(what) == "disable") {
      EXPECT_EQ(op("disable"), "off");
    } else {
      app->signOutCinema();
    }
    release.set_value();
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
    EXPECT_TRUE(reminders().Armed().empty()) << what;
    EXPECT_TRUE(armed().empty()) << what;
    // Cleared only after WaitIdle, when no task can still be calling it.
    holdAnswers = nullptr;
    EXPECT_EQ(op("enable"), "on");
    follow({7});
  }
}

// Planning asked for again and again while a run waits for its answer (a page's burst of
// "push" or "follows" messages): no run of its own for each, one run after the waiting one.
TEST_F(RemindersTest, AsksWhileARunIsUnderWayMakeOneRunAfterIt) {
  start();
  follow({7});
  const std::int64_t t = now();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> hold = true;
  std::atomic<int> asked = 0;
  holdAnswers = [&] {
    ++asked;
    if (hold) gate.wait();
  };
  app->Reminders().Schedule(0s);
  ASSERT_TRUE(alarms.Fire(pendingRuns().at(0)));
  for (int i = 0; i < 2000 && asked < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(asked, 1);
  answer(nlohmann::json::array({item(2, 7, t + 7200)}));
  for (int i = 0; i < 100; ++i) {
    app->Reminders().Schedule(0s);
    ASSERT_TRUE(alarms.Fire(pendingRuns().at(0)));
  }
  EXPECT_TRUE(pendingRuns().empty());
  hold = false;
  release.set_value();
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  // The waiting run armed its plan; the one run after it is due at once.
  ASSERT_EQ(pendingRuns().size(), 1u);
  EXPECT_EQ(pendingRuns()[0]->delay, 0s);
  const int first = asked;  // one request, or two if the second road's turn came meanwhile
  EXPECT_LE(first, 2);
  plan();
  EXPECT_TRUE(pendingRuns().empty());
  EXPECT_GE(asked, first + 1);
  EXPECT_LE(asked, first + 2);
  const auto planned = reminders().Armed();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].ID, "rel-2");
  holdAnswers = nullptr;
}

TEST_F(RemindersTest, ABurstOfTriggersMakesOneRunAndAnEmptyListClearsEverything) {
  start();
  const std::int64_t t = now();
  answer(nlohmann::json::array({item(1, 7, t + 3600)}));
  app->Reminders().SetFollows(std::vector<std::int64_t>{7});
  // No list is not the same as an empty one: this leaves the stored follows alone, while the empty
  // list further down clears them.
  app->Reminders().SetFollows(std::nullopt);  // no list: nothing
  app->Reminders().SetFollows(std::vector<std::int64_t>{7, 8});
  send(platform::msg::kTimer, kRemindersTimer);  // no cinema page: plan from the settings
  ASSERT_EQ(pendingRuns().size(), 1u);
  EXPECT_EQ(pendingRuns()[0]->delay, 0s);
  plan();
  ASSERT_EQ(apiRequests().size(), 1u);
  EXPECT_EQ(apiRequests()[0].body, R"({"ids":[7,8]})");
  EXPECT_EQ(reminders().Armed().size(), 1u);

  // More than can be sent: the first 200 are kept.
  std::vector<std::int64_t> many;
  for (int i = 1; i <= 250; ++i) many.push_back(i);
  // Of 250 ids, 200 are stored and the same number is sent, so the cut is made before the list
  // reaches the settings.
  app->Reminders().SetFollows(many);
  EXPECT_EQ(core().settings->Read([](const SettingsRecord& r) { return r.Follows.size(); }), 200u);
  plan();
  EXPECT_EQ(nlohmann::json::parse(apiRequests().back().body)["ids"].size(), 200u);

  app->Reminders().SetFollows(std::vector<std::int64_t>{});
  EXPECT_TRUE(core().settings->Read([](const SettingsRecord& r) { return r.Follows.empty(); }));
  const std::size_t asked = apiRequests().size();
  plan();
  EXPECT_EQ(apiRequests().size(), asked);
  EXPECT_TRUE(reminders().Armed().empty());
  EXPECT_TRUE(armed().empty());
}

TEST_F(RemindersTest, ACinemaPageIsAskedForItsFollowsInsteadOfPlanning) {
  start();
  app->ShowCinema("");
  ASSERT_NE(cinema, nullptr);
  cinema->settled = true;
  // With a settled page, the timer asks it for its follows and schedules no run of its own.
  // Otherwise the waiting run would have a delay of 0 s, as in the test above, and not the 4 s of
  // the start.
  send(platform::msg::kTimer, kRemindersTimer);
  EXPECT_EQ(cinema->followsAsked, 1);
  EXPECT_TRUE(pendingRuns().size() == 1 && pendingRuns()[0]->delay == 4s);  // only the start's
  // The computer woke: a planning run 10 s later replaces the waiting one.
  EXPECT_EQ(send(platform::msg::kPowerBroadcast, platform::msg::kPbtResumeAutomatic), 1);
  ASSERT_EQ(pendingRuns().size(), 1u);
  EXPECT_EQ(pendingRuns()[0]->delay, 10s);
}

TEST_F(RemindersTest, AfterSleepALateReminderShowsWithinTenMinutesOnly) {
  start();
  follow({7, 8});
  const std::int64_t t = now();
  answer(nlohmann::json::array({item(1, 7, t + 3600), item(2, 8, t + 7200)}));
  plan();
  auto live = armed();
  ASSERT_EQ(live.size(), 2u);
  // The first timer fires 11 min after its minute: nothing.
  time.Advance(3600s + 11min);
  fire(live[0]);
  EXPECT_TRUE(desk.balloons.empty());
  // The second is 5 min late and its timer has not fired yet when the wake's run comes: shown.
  time.Advance(3600s - 11min + 5min);
  // The new answer is empty, so the balloon can only come from the reminder armed earlier: the
  // late one has to be shown before the new plan replaces it.
  answer(nlohmann::json::array());
  send(platform::msg::kPowerBroadcast, platform::msg::kPbtResumeSuspend);
  plan();
  ASSERT_EQ(desk.balloons.size(), 1u);
  EXPECT_EQ(desk.balloons[0].title, "Т8");
  EXPECT_FALSE(alarms.Fire(live[1]));  // stopped: shown once
  EXPECT_EQ(desk.balloons.size(), 1u);
  EXPECT_EQ(reminders().LastTitle(), 8);
}

TEST_F(RemindersTest, AClickWithoutABalloonOpensNothingAndTheEndStopsTheTimers) {
  start();
  send(kTrayMessage, 0, platform::msg::kNinBalloonUserClick);
  EXPECT_EQ(cinema, nullptr);
  follow({7});
  answer(nlohmann::json::array({item(1, 7, now() + 3600)}));
  plan();
  const auto live = armed();
  ASSERT_EQ(live.size(), 1u);
  // Now both kinds of timer are waiting, a reminder and a planning run, and destroying the app has
  // to stop both.
  app->Reminders().Schedule(1s);
  app.reset();
  EXPECT_TRUE(alarms.Live().empty());
}

}  // namespace
}  // namespace quv
