#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "app/shell/app.hpp"
#include "app/shell/tray.hpp"
#include "app_harness.hpp"
#include "fake_games.hpp"
#include "saved_setup.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

// The service announces version 1.0.17; the program is 1.0.16.
class UpdateTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    Init();
    useFakeWindows();
    platform.Games = host;
    ServerProfile server;
    server.State = "active";
    server.Games = {{.ID = "cs2", .Name = "Counter-Strike 2", .Process = {"cs2"}}};
    test::WriteSavedSetup(local.File("Quv"), server, R"({"outbounds":[]})", "de-1");
    service.answer = [this](const Request& r) -> std::expected<Response, std::string> {
      // Requests can come from background tasks as well as the test's thread, so state and update
      // are read under the lock.
      std::lock_guard lock(mu);
      if (silent) return std::unexpected(std::string(kServiceSilent));
      if (r.Op == "update") return updateReply;
      if (r.Op == "checkUpdate") return checkReply;
      // Whatever is not an update or a check, a start included, gets the current state back, so a
      // start does not by itself turn the state to on.
      return Response{.OK = true, .Status = Status{.State = state, .Update = update}};
    };
  }
  void TearDown() override { Finish(); }

  // What the program last saw: a poll rendered.
  void see(const std::string& phase, const std::string& version = "1.0.17") {
    {
      std::lock_guard lock(mu);
      state = phase;
      update = version;
    }
    core().model.Poll(Context().WithTimeout(5s));
    app->render();
  }
  std::vector<Request> sent(const std::string& op) {
    std::vector<Request> out;
    for (const Request& r : service.Requests())
      if (r.Op == op) out.push_back(r);
    return out;
  }
  // Pumps the UI thread until pred holds (10 s at most): the model's connect runs on a task of
  // its own, and an install waits for the UI thread.
  bool until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      app->drain();
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // The background work done, with the UI thread's part of it (an install waits for the
  // resume record to be saved there).
  void settle() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      app->drain();
      if (app->WaitIdle(5ms)) {
        app->drain();
        if (app->WaitIdle(0ms)) return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "background work did not end";
    }
  }
  std::int64_t unixNow() {
    return std::chrono::floor<std::chrono::seconds>(time.Now()).time_since_epoch().count();
  }

  std::mutex mu;
  std::string state = "off", update = "1.0.17";
  bool silent = false;
  std::expected<Response, std::string> updateReply = Response{.OK = true};
  std::expected<Response, std::string> checkReply = Response{.OK = true};
  std::shared_ptr<test::FakeGames> host = std::make_shared<test::FakeGames>();
};

TEST_F(UpdateTest, OnItsOwnOnlyWhenNobodyNeedsTheProgram) {
  start({"--tray"});
  time.Advance(301s);  // past the grace of a start to the tray
  struct Case {
    const char* what;
    std::function<void()> set, undo;
  } blockers[] = {
      {"the connection is on and the user was here 9 min ago", [&] { see("on"); desk.idle = 9min; },
       [&] { see("off"); desk.idle = 0ms; }},
      {"the connection is starting", [&] { see("starting"); }, [&] { see("off"); }},
      {"no service",
       [&] {
         silent = true;
         see("off");
         ASSERT_EQ(app->Last().Phase, kNoService);
       },
       [&] {
         silent = false;
         see("off");
       }},
      {"the booster is visible",
       [&] {
         app->ShowBooster();
         booster->visible = true;
       },
       [&] { booster->visible = false; }},
      {"a game runs",
       [&] {
         host->SetRunning({"cs2"});
         core().games.Tick(false);
       },
       [&] {
         host->SetRunning({});
         core().games.Tick(false);
       }},
      {"the cinema window is open", [&] { app->ShowCinema(""); }, [&] { cinema->exists = false; }},
      {"the panel is open",
       [&] {
         app->panelFromTray();
         panel->visible = true;
       },
       [&] { panel->visible = false; }},
  };
  see("off");
  for (const Case& c : blockers) {
    c.set();
    app->Updates().Maybe();
    settle();
    EXPECT_TRUE(sent("update").empty()) << c.what;
    c.undo();
  }
  // On, but nobody has touched the computer for 10 minutes: now.
  see("on");
  desk.idle = 10min;
  app->Updates().Maybe();
  settle();
  ASSERT_EQ(sent("update").size(), 1u);
  EXPECT_EQ(sent("update")[0].Config, "");  // no connection is starting
  EXPECT_TRUE(logged("обновление 1.0.17: Quv никто не смотрит — ставлю"));
  EXPECT_TRUE(logged("обновление: служба запустила установщик — Quv закрывается и откроется новым"));
  EXPECT_TRUE(app->Quitting());
  const SettingsRecord s = settings();
  ASSERT_TRUE(s.Resume);
  EXPECT_EQ(*s.Resume, (ResumeState{.Version = "1.0.17", .Cinema = false, .Page = "", .Tell = false,
                                    .At = unixNow()}));
  EXPECT_EQ(s.UpdateTried, "1.0.17");
  EXPECT_EQ(s.UpdateTriedAt, unixNow());
}

class UpdateAtOnce : public UpdateTest, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(Phases, UpdateAtOnce, ::testing::Values("off", "on"));

// Off, or on but started to the tray a moment ago: at the next check, whatever the input.
TEST_P(UpdateAtOnce, OffOrJustStartedToTheTrayItGoesAtTheNextCheck) {
  start({"--tray"});
  see(GetParam());
  app->Updates().Maybe();
  settle();
  EXPECT_EQ(sent("update").size(), 1u);
}

// The look for a moment to update comes with every 30th tick; the hand-over it starts has 30 s.
TEST_F(UpdateTest, TheIdleCheckComesEveryThirtySecondsAndHandsOverWithinThirty) {
  start({"--tray"});
  see("off");
  for (int i = 1; i < 30; ++i) {
    app->tick();
    settle();
  }
  EXPECT_TRUE(sent("update").empty());
  const Clock::time_point before = Clock::now();
  app->tick();
  settle();
  const Clock::time_point after = Clock::now();
  const std::vector<Request> requests = service.Requests();
  const auto deadlines = service.Deadlines();
  const auto at = std::ranges::find(requests, "update", &Request::Op);
  ASSERT_NE(at, requests.end());
  const auto deadline = deadlines[at - requests.begin()];
  ASSERT_TRUE(deadline);
  EXPECT_GE(*deadline, before + 30s);
  EXPECT_LE(*deadline, after + 30s);
}

TEST_F(UpdateTest, AFailedVersionWaitsADayButTheMenuStillOffersIt) {
  updateReply = Response{.OK = false, .Error = "нет места на диске"};
  start({"--tray"});
  see("off");
  app->Updates().Maybe();
  settle();
  EXPECT_TRUE(logged("обновление не поставилось: нет места на диске"));
  EXPECT_FALSE(app->Quitting());
  EXPECT_FALSE(settings().Resume);
  EXPECT_EQ(settings().UpdateTried, "1.0.17");
  // The menu offers it, not greyed.
  desk.menuChoice = 0;
  app->trayMenu();
  const auto& items = desk.menus.back();
  const auto item = std::ranges::find_if(items, [](const platform::MenuItem& m) { return m.Id == menu::kUpdate; });
  ASSERT_NE(item, items.end());
  EXPECT_EQ(item->Text, "Обновить до 1.0.17");
  EXPECT_EQ(item->Flags & platform::mf::kGrayed, 0u);

  struct Step {
    std::chrono::seconds later;
    std::string version;
    std::size_t sends;
  } steps[] = {
      {30min, "1.0.17", 1},  // any hand-over: an hour apart
      {2h, "1.0.17", 1},     // the same version: a day
      {0s, "1.0.18", 2},     // another one is tried
      {2h, "1.0.18", 2},
      {23h, "1.0.17", 3},    // the failed version after a day
  };
  for (const Step& s : steps) {
    time.Advance(s.later);
    see("off", s.version);
    app->Updates().Maybe();
    settle();
    EXPECT_EQ(sent("update").size(), s.sends) << s.version << " +" << s.later.count();
  }
  // Chosen in the menu, it is handed over at once, whatever was tried.
  see("off", "1.0.18");
  desk.menuChoice = menu::kUpdate;
  app->trayMenu();
  settle();
  EXPECT_EQ(sent("update").size(), 4u);
  EXPECT_FALSE(settings().Resume);  // failed again: the record goes
}

// When the version was last tried is read from the file: a time outside the day's window either
// way is no late try (the far past, or a future that would hold the version back for ever), and
// nothing overflows; a few minutes ahead (a clock set back) still counts.
TEST_F(UpdateTest, ATriedTimeOutsideTheDaysWindowIsNoLateTry) {
  updateReply = Response{.OK = false, .Error = "нет места на диске"};  // the program goes on
  start({"--tray"});
  see("off");
  struct Case {
    const char* what;
    std::int64_t at;  // relative to now unless absolute
    bool absolute;
    std::size_t sends;
  } cases[] = {
      {"an hour ago", -3600, false, 0},
      {"a minute ahead", 60, false, 0},
      {"ten years ahead", 10LL * 365 * 86400, false, 1},
      {"the far past", std::numeric_limits<std::int64_t>::min(), true, 1},
      {"the far future", std::numeric_limits<std::int64_t>::max(), true, 1},
  };
  std::size_t sends = 0;
  for (const Case& c : cases) {
    core().settings->Update([&](SettingsRecord& r) {
      r.UpdateTried = "1.0.17";
      r.UpdateTriedAt = c.absolute ? c.at : unixNow() + c.at;
      r.Resume.reset();
    });
    time.Advance(2h);  // past the hour between hand-overs
    see("off");
    app->Updates().Maybe();
    settle();
    sends += c.sends;
    EXPECT_EQ(sent("update").size(), sends) << c.what;
  }
}

// The hand-over's time runs out before the UI thread has saved the resume record: "update" is
// not sent, and the save, when its turn comes, is taken back (no record, nothing updating, the
// version not marked as tried), so that the next check hands the update over.
TEST_F(UpdateTest, AHandOverThatRanOutOfTimeTakesItsSaveBack) {
  start({"--tray"});
  see("off");
  core().settings->Update([](SettingsRecord& r) {
    r.UpdateTried = "1.0.15";
    r.UpdateTriedAt = 1700000000;
  });
  // The UI thread runs nothing meanwhile: the test drains it by hand.
  auto result = std::async(std::launch::async, [&] {
    return app->Updates().Install(Context().WithTimeout(50ms), nullptr, false);
  });
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().error(), "обновление не передано: время вышло");
  app->drain();
  const SettingsRecord s = settings();
  EXPECT_FALSE(s.Resume);
  EXPECT_EQ(s.UpdateTried, "1.0.15");
  EXPECT_EQ(s.UpdateTriedAt, 1700000000);
  EXPECT_TRUE(sent("update").empty());
  time.Advance(2h);  // past the hour between hand-overs
  app->Updates().Maybe();
  settle();
  EXPECT_EQ(sent("update").size(), 1u);
}

TEST_F(UpdateTest, ConnectingWhileAnUpdateWaitsInstallsItWithTheConnection) {
  start({"--tray"});
  see("off");
  core().model.Connect();
  // Connect goes on in a task that needs the UI thread to save the resume record, so the test has
  // to pump until the program quits.
  ASSERT_TRUE(until([&] { return app->Quitting(); }));
  ASSERT_EQ(sent("update").size(), 1u);
  // The update request takes the place of the start: it brings the saved config and pinned server
  // along, with KeepOn set.
  EXPECT_TRUE(sent("start").empty());
  EXPECT_EQ(sent("update")[0].Config, R"({"outbounds":[]})");
  EXPECT_EQ(sent("update")[0].Pinned, "de-1");
  EXPECT_TRUE(sent("update")[0].KeepOn);
  EXPECT_TRUE(app->Quitting());
  ASSERT_TRUE(settings().Resume);
  EXPECT_TRUE(settings().Resume->Tell);
}

class UpdateRefused : public UpdateTest, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(Reasons, UpdateRefused, ::testing::Values("game", "booster", "failed lately"));

TEST_P(UpdateRefused, ConnectingStartsAsUsual) {
  const std::string why = GetParam();
  start({"--tray"});
  see("off");
  if (why == "game") {
    host->SetRunning({"cs2"});
    core().games.Tick(false);
  } else if (why == "booster") {
    app->ShowBooster();
    booster->visible = true;
    app->tick();
  } else {
    core().settings->Update([&](SettingsRecord& r) {
      r.UpdateTried = "1.0.17";
      // One hour ago, well inside the day that a tried version has to wait.
      r.UpdateTriedAt = unixNow() - 3600;
    });
  }
  core().model.Connect();
  ASSERT_TRUE(until([&] { return !sent("start").empty(); }));
  EXPECT_TRUE(sent("update").empty());
  EXPECT_EQ(sent("start").size(), 1u);
  EXPECT_FALSE(app->Quitting());
}

TEST_F(UpdateTest, TheCheckAnswersWithOneOfFiveBoxes) {
  start({"--tray"});
  see("off", "");
  // An unexpected reply means no answer from the service at all; OK = false is an answer with a
  // reason. The reason "скачиваю" gets its own box, while "сайт молчит" is quoted in the text.
  struct Case {
    std::expected<Response, std::string> reply;
    std::string text;
    bool yesNo;
  } cases[] = {
      {std::unexpected(std::string(kServiceSilent)),
       "Служба подключения Quv не отвечает, поэтому обновление не проверилось. Перезагрузи "
       "компьютер и попробуй ещё раз.",
       false},
      {Response{.OK = true, .Status = Status{.State = "off", .Update = "1.0.17"}},
       "Вышел Quv 1.0.17. Quv закроется и сразу откроется новым — всё останется как было.\n\n"
       "Обновить сейчас?",
       true},
      {Response{.OK = false, .Error = "скачиваю"},
       "Нашлась новая версия, скачиваю её. Поставлю сам, когда Quv не будет нужен, или нажми "
       "«Проверить обновления» ещё раз через минуту.",
       false},
      {Response{.OK = false, .Error = "сайт молчит"},
       "Не получилось проверить: сайт Quv не ответил (сайт молчит). Попробую сам позже.", false},
      {Response{.OK = true}, "У тебя последняя версия — Quv 1.0.16.", false},
  };
  desk.menuChoice = menu::kUpdate;  // "Проверить обновления": nothing waits
  for (const Case& c : cases) {
    checkReply = c.reply;
    app->trayMenu();
    settle();
    ASSERT_FALSE(desk.boxes.empty());
    // The texts all differ, so a box that did not appear would leave the previous text last and
    // fail here.
    EXPECT_EQ(desk.boxes.back().first, c.text);
    EXPECT_EQ(desk.boxes.back().second, "Quv 1.0.16");
    const std::uint32_t flags = desk.boxFlags.back();
    EXPECT_EQ(flags & (platform::mb::kIconInformation | platform::mb::kTopmost | platform::mb::kSetForeground),
              platform::mb::kIconInformation | platform::mb::kTopmost | platform::mb::kSetForeground);
    EXPECT_EQ((flags & platform::mb::kYesNo) != 0, c.yesNo) << c.text;
  }
  EXPECT_TRUE(sent("update").empty());  // "No" (the box's default answer here)
  // Yes installs, asking for the balloon afterwards.
  checkReply = cases[1].reply;
  desk.boxAnswer = platform::mb::kYes;
  app->trayMenu();
  settle();
  ASSERT_EQ(sent("update").size(), 1u);
  ASSERT_TRUE(settings().Resume);
  EXPECT_TRUE(settings().Resume->Tell);
}

TEST_F(UpdateTest, TheCinemaPageIsRememberedAndReopenedAfterTheUpdate) {
  start({"--tray"});
  see("off");
  app->ShowCinema("");
  cinema->page = "https://quv-cinema.example/t/5";
  auto done = std::async(std::launch::async,
                         [&] { return app->Updates().Install(Context().WithTimeout(5s), nullptr, false); });
  ASSERT_TRUE(until([&] { return done.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_TRUE(done.get());
  const SettingsRecord s = settings();
  ASSERT_TRUE(s.Resume);
  EXPECT_EQ(*s.Resume, (ResumeState{.Version = "1.0.17", .Cinema = true,
                                    .Page = "https://quv-cinema.example/t/5", .Tell = true,
                                    .At = unixNow()}));
}

struct AfterCase {
  const char* what;
  std::optional<ResumeState> resume;  // At relative to now
  const char* line;
  bool balloon, reopened;
  const char* page = "https://quv-cinema.example/t/5";  // the cinema's, when reopened
  bool absolute = false;  // At as it stands, not relative to now
};
class AfterUpdate : public UpdateTest, public ::testing::WithParamInterface<AfterCase> {};
INSTANTIATE_TEST_SUITE_P(
    Records, AfterUpdate,
    ::testing::Values(
        AfterCase{"fresh", ResumeState{"1.0.16", true, "https://quv-cinema.example/t/5", true, -60},
                  "Quv обновился до 1.0.16", true, true},
        AfterCase{"not installed", ResumeState{"1.0.17", false, "", true, -60},
                  "обновление до 1.0.17 не встало: Quv всё ещё 1.0.16", true, false},
        AfterCase{"quiet", ResumeState{"1.0.16", false, "", false, -60}, "Quv обновился до 1.0.16", false,
                  false},
        AfterCase{"an hour old", ResumeState{"1.0.16", true, "", true, -3601},
                  "Quv 1.0.16 открыт службой после обновления", false, false},
        AfterCase{"none", std::nullopt, "Quv 1.0.16 открыт службой после обновления", false, false},
        // A page that is not the site's (the file was changed): the cinema opens as at any start.
        AfterCase{"not the site", ResumeState{"1.0.16", true, "file:///C:/Windows/x.exe", true, -60},
                  "Quv обновился до 1.0.16", true, true, ""},
        // Times no clock gives: stale, and nothing overflows on the way.
        AfterCase{"from the far past",
                  ResumeState{"1.0.16", true, "", true, std::numeric_limits<std::int64_t>::min()},
                  "Quv 1.0.16 открыт службой после обновления", false, false, "", true},
        AfterCase{"from the future",
                  ResumeState{"1.0.16", true, "", true, std::numeric_limits<std::int64_t>::max()},
                  "Quv 1.0.16 открыт службой после обновления", false, false, "", true}));

TEST_P(AfterUpdate, TheRecordIsReadOnceAndPutsThingsBack) {
  const AfterCase& c = GetParam();
  SettingsRecord r;
  r.Resume = c.resume;
  if (r.Resume && !c.absolute) r.Resume->At += unixNow();
  (void)writeFile(JoinPath(local.File("Quv"), "settings.json"), EncodeSettings(r));
  // A setup behind a link, refreshed a moment ago: only the update makes it stale.
  (void)secrets.Write("subscription-link", test::kOwnLink);
  SavedProfile saved;
  saved.Profile = ServerProfile{};
  saved.Profile->State = "active";
  saved.RefreshedAt = unixNow() - 60;
  (void)writeFile(JoinPath(local.File("Quv"), "profile.json"), EncodeSavedProfile(saved));
  start({"--updated"});
  EXPECT_TRUE(logged(c.line));
  EXPECT_EQ(desk.balloons.size(), c.balloon ? 1u : 0u);
  if (c.balloon) {
    EXPECT_EQ(desk.balloons[0].title, "Quv обновился");
    EXPECT_EQ(desk.balloons[0].text, "Теперь версия 1.0.16. Всё осталось как было.");
  }
  EXPECT_EQ(cinema != nullptr, c.reopened);
  if (c.reopened) {
    EXPECT_EQ(cinema->shown, std::vector<std::string>{c.page});
  }
  EXPECT_FALSE(settings().Resume);
  EXPECT_TRUE(core().profile->IsStale());
}

}  // namespace
}  // namespace quv
