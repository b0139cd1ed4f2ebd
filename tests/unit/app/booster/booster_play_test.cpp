// The booster's moving part: the tick, play, boost and the card of the current or last game, over
// a connection model with a scripted service and a host whose process list the test sets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../connection/model_rig.hpp"
#include "app/booster/booster.hpp"
#include "app/booster/booster_view.hpp"
#include "base/files.hpp"
#include "booster_access.hpp"
#include "fake_games.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::ManualTime;

using Last = std::pair<std::string, std::int64_t>;

// Manual time whose waits can act (a phase that changes while Boost waits).
class ScriptedTime final : public TimeSource {
 public:
  WallClock::time_point Now() override { return base.Now(); }
  Clock::time_point Steady() override { return base.Steady(); }
  quv::LocalDate LocalDate(WallClock::time_point t) override { return base.LocalDate(t); }
  // The hook runs after the base clock has recorded the pause, so its argument counts from 1 and
  // includes the current pause. The result was taken before the hook, so a context cancelled
  // inside it does not change what this call returns.
  bool Wait(const Context& ctx, Clock::duration d) override {
    const bool full = base.Wait(ctx, d);
    if (onWait) onWait(base.Waits().size());
    return full;
  }
  ManualTime base;
  std::function<void(std::size_t)> onWait;
};

// Wires a Booster to the rig's model, manual clock and fake host, and keeps what it would store in
// plain members. Tests drive it by changing the host's process list, the clock or the service's
// answer, then calling Tick, Play or View and reading the counters and saved.
class BoosterPlay : public test::ModelRig {
 public:
  void SetUp() override {
    ModelRig::SetUp();
    booster.Model = &model;
    booster.Host = host;
    booster.Time = &time;
    // The callbacks for custom, regions and saved lock mu themselves. A test must therefore
    // release mu before it calls into the booster: std::mutex is not recursive, and a callback on
    // the same thread would lock it twice.
    booster.Custom = [this] {
      std::lock_guard lock(mu);
      return custom;
    };
    booster.Regions = [this] {
      std::lock_guard lock(mu);
      return regions;
    };
    booster.SaveRegion = [this](const std::string& id, const std::string& region) {
      std::lock_guard lock(mu);
      regions[id] = region;
    };
    booster.SaveLast = [this](const std::string& id, std::int64_t at) {
      std::lock_guard lock(mu);
      saved.emplace_back(id, at);
    };
    // These two are counted in atomics and not under mu, so a test can read them directly even
    // while other threads tick.
    booster.ApplyRegions = [this] { ++applied; };
    booster.OnChange = [this] { ++boosterChanges; };
  }
  void TearDown() override {
    // The booster is a member of this derived fixture and is destroyed before the rig's model, so
    // the model's pointer to it is cleared first.
    model.Booster = nullptr;
    ModelRig::TearDown();
  }

  // A game of the user's own whose program exists, so that detection finds it.
  void AddOwn(const std::string& id) {
    // The process name is the bare id, so SetRunning({"quake"}) makes this game run. The default
    // catalog's cs2 is matched as "cs2.exe" instead.
    const std::string exe = dir.File(id + ".exe");
    writeFile(exe, "MZ");
    std::lock_guard lock(mu);
    custom.push_back(Info{.ID = id, .Name = "Own " + id, .Process = {id}, .Exe = exe});
  }
  std::vector<std::pair<std::string, std::int64_t>> Saved() {
    std::lock_guard lock(mu);
    return saved;
  }
  // Whole seconds of the rig's clock, the unit in which last-played times are saved. The
  // connection's Since is in milliseconds, so comparisons with it multiply by 1000.
  std::int64_t Unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               time.Now().time_since_epoch())
        .count();
  }
  // Connected through de; the games balancer picked g-eu (31 ms), "games-eu" none, so that
  // region goes through the fallback de-1 (52 ms).
  void On(int gamesMs = 31) {
    // Each answer is scripted before the call that asks for it: Poll takes the status, then
    // Observe supplies the delays and the balancers' picks.
    service.Reply(Response{
        .OK = true,
        .Status = Status{.State = "on", .Since = 1'799'990'000'000, .Via = "de", .Ms = 48}});
    model.Poll(Context());
    Observe(gamesMs);
  }
  // Only g-eu's delay varies; de-1 stays at 52 ms, so a 52 in the history or in a note shows that
  // the route went through de-1.
  void Observe(int gamesMs) {
    service.Reply(Response{
        .OK = true,
        .Observatory = {{"de-1", Health{.Alive = true, .Ms = 52, .Tried = 5}},
                        {"g-eu", Health{.Alive = true, .Ms = gamesMs, .Tried = 5}}},
        .Balancers = {{"games", "g-eu"}, {"games-eu", ""}}});
    model.WatchCore(Context());
  }

  std::shared_ptr<test::FakeGames> host = std::make_shared<test::FakeGames>();
  std::mutex mu;
  std::vector<Info> custom;
  std::map<std::string, std::string> regions;
  std::vector<std::pair<std::string, std::int64_t>> saved;
  std::atomic<int> applied{0};
  std::atomic<int> boosterChanges{0};
  Booster booster;
};

TEST_F(BoosterPlay, DetectionIsReusedForFiveMinutesUnlessForcedOrTheCatalogChanges) {
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 0) << "no catalog yet";
  AddOurs();
  AddOwn("quake");
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 1);
  EXPECT_TRUE(booster.Play("quake")) << "the tick's detection is what Play starts from";
  time.Advance(60s);
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 1);
  time.Advance(240s);  // 300 s since the detection: not older yet
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 1);
  time.Advance(1s);
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 2);
  AddOwn("doom");  // a new catalog key
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 3);
  EXPECT_TRUE(booster.Play("doom"));
  booster.Tick(true);
  EXPECT_EQ(host->Detections(), 4);
  // The age of the last detection is now about minus one hour, which a bare "older than 300 s"
  // check would take as fresh until the clock had caught up. A negative age has to count as stale.
  time.SetNow(time.Now() - 1h);  // the clock set back
  booster.Tick(false);
  EXPECT_EQ(host->Detections(), 5);
}

TEST_F(BoosterPlay, TheRunningGameIsRememberedAsTheLastOne) {
  AddOurs();
  AddOwn("quake");
  AddOwn("doom");
  booster.Tick(false);
  EXPECT_FALSE(booster.Playing());
  EXPECT_EQ(booster.HeroID(), "");

  // The catalog name is already lower case, so both forms tried are "quake", and the host's
  // "QUAKE" equals neither of them.
  host->SetRunning({"QUAKE"});
  booster.Tick(false);
  EXPECT_FALSE(booster.Playing()) << "a catalog name matches as written or lower-cased";
  host->SetRunning({"quake"});
  booster.Tick(false);
  EXPECT_TRUE(booster.Playing());
  EXPECT_EQ(booster.HeroID(), "quake");
  const std::int64_t first = Unix();
  EXPECT_EQ(Saved(), (std::vector<std::pair<std::string, std::int64_t>>{{"quake", first}}));

  // The save is refreshed once it is more than 300 s old: 200 s and 300 s add nothing, 301 s adds
  // a second entry stamped first + 301.
  time.Advance(200s);
  booster.Tick(false);
  time.Advance(100s);  // 300 s: not more than the refresh yet
  booster.Tick(false);
  EXPECT_EQ(Saved().size(), 1u);
  time.Advance(1s);
  booster.Tick(false);
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_EQ(Saved().back(), Last("quake", first + 301));

  time.Advance(5s);
  // Only 5 s have passed since the last save, so the time rule alone would stay silent; the
  // different id is what forces the write.
  host->SetRunning({"doom"});  // another game: rewritten at once
  booster.Tick(false);
  ASSERT_EQ(Saved().size(), 3u);
  EXPECT_EQ(Saved().back(), Last("doom", first + 306));

  host->SetRunning({});
  // Taken after the last tick with a game, so the end of the game must account for exactly one
  // change, and the idle tick after it for none.
  const int before = boosterChanges;
  booster.Tick(false);
  EXPECT_FALSE(booster.Playing());
  EXPECT_EQ(booster.HeroID(), "doom") << "the last game stays the hero";
  EXPECT_EQ(boosterChanges, before + 1);
  booster.Tick(false);
  EXPECT_EQ(boosterChanges, before + 1) << "nothing changed, nothing told";
}

TEST_F(BoosterPlay, ARegionChosenDuringPlayIsAppliedWhenTheGameEnds) {
  AddOurs();
  host->SetRunning({"cs2.exe"});
  booster.Tick(false);
  ASSERT_TRUE(booster.Playing());
  // While a game runs, SetRegion accepts the choice but holds back ApplyRegions. The first tick
  // that no longer sees the game makes the call and clears the debt; with nothing running,
  // SetRegion makes the call itself.
  ASSERT_TRUE(booster.SetRegion("cs2", "eu"));
  EXPECT_EQ(applied, 0);
  booster.Tick(false);
  EXPECT_EQ(applied, 0) << "still running";
  host->SetRunning({});
  booster.Tick(false);
  EXPECT_EQ(applied, 1);
  booster.Tick(false);
  EXPECT_EQ(applied, 1) << "applied once";
  ASSERT_TRUE(booster.SetRegion("cs2", "auto"));
  EXPECT_EQ(applied, 2) << "nothing runs: at once";
}

TEST_F(BoosterPlay, TheDelayHistoryFollowsTheGamesEntrance) {
  AddOurs();
  booster.Tick(false);
  EXPECT_TRUE(booster.Spark().empty()) << "not connected: no entrance";

  On();
  booster.Tick(false);  // no game: the "auto" entrance g-eu
  EXPECT_EQ(booster.Spark(), std::vector<int>{31});
  time.Advance(9s);
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), std::vector<int>{31}) << "within 10 s of the last sample";
  time.Advance(1s);
  Observe(0);
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), std::vector<int>{31}) << "an unknown delay is no sample";
  // The clock moves 10 s after each tick, so each new delay is due as a sample. Together with the
  // 31 taken at the start there are 32 values, and keeping 30 drops that 31 and the 1, leaving 2
  // to 31.
  for (int ms = 1; ms <= 31; ++ms) {
    Observe(ms);
    booster.Tick(false);
    time.Advance(10s);
  }
  std::vector<int> want;
  for (int ms = 2; ms <= 31; ++ms) want.push_back(ms);
  EXPECT_EQ(booster.Spark(), want) << "30 kept, the oldest dropped";

  // The history belongs to one entrance: moving from g-eu to de-1 throws away the 30 old samples
  // and begins again with de-1's 52 ms.
  host->SetRunning({"cs2.exe"});  // its region "eu" goes through de-1
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), std::vector<int>{52});
  model.SetGames(false);  // no games routing: no entrance
  booster.Tick(false);
  EXPECT_TRUE(booster.Spark().empty());
}

// A clock set back does not stop the samples until it has caught up: the 10 s count from the
// new time.
TEST_F(BoosterPlay, TheDelayHistoryGoesOnWhenTheClockIsSetBack) {
  AddOurs();
  On();
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), std::vector<int>{31});
  time.SetNow(time.Now() - 1h);
  Observe(40);
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), (std::vector<int>{31, 40}));
  // 45 ms is on offer from the ninth second, but the sample of 40 was stamped with the set-back
  // time, so 45 enters only when 10 s have passed since then.
  time.Advance(9s);
  Observe(45);
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), (std::vector<int>{31, 40}));
  time.Advance(1s);
  booster.Tick(false);
  EXPECT_EQ(booster.Spark(), (std::vector<int>{31, 40, 45}));
}

// The UI tick and the booster window start ticks independently: an unforced one that finds
// another running is skipped, a forced one runs all the same.
TEST_F(BoosterPlay, AnUnforcedTickIsSkippedWhileAnotherRuns) {
  AddOurs();
  AddOwn("quake");
  booster.Tick(false);
  // The hook captures both signals by value, so the copies have to share their state: the test
  // waits on the inside that the hook fires and releases the hook through its own release.
  const Signal inside, release;
  const auto once = std::make_shared<std::atomic<bool>>(true);
  host->DuringScan([=] {
    // The hook is called for later scans as well. The exchange lets just the first one block;
    // otherwise the forced tick below would wait on the test's own thread for a release that comes
    // after it.
    if (once->exchange(false)) {
      inside.Fire();
      release.WaitFor(20s);
    }
  });
  std::thread first([&] { booster.Tick(false); });
  // The answer is kept and asserted only after the join. A failed ASSERT returns from the test at
  // once, and destroying a thread that is still joinable ends the whole process.
  const bool entered = inside.WaitFor(20s);
  // The blocked tick's scan is already in this number. The skipped tick adds nothing, the forced
  // one makes it scans + 1, and the last one scans + 2.
  const int scans = host->Scans();
  host->SetRunning({"quake"});
  booster.Tick(false);
  EXPECT_EQ(host->Scans(), scans) << "skipped";
  EXPECT_FALSE(booster.Playing());
  booster.Tick(true);
  EXPECT_EQ(host->Scans(), scans + 1);
  EXPECT_TRUE(booster.Playing());
  release.Fire();
  first.join();
  ASSERT_TRUE(entered) << "the first tick did not scan";
  booster.Tick(false);  // the first one has ended: the next runs
  EXPECT_EQ(host->Scans(), scans + 2);
}

TEST_F(BoosterPlay, PlayStartsTheFoundLaunchAndRemembersIt) {
  AddOurs();
  AddOwn("quake");
  EXPECT_FALSE(booster.Play("quake")) << "nothing detected yet";
  booster.Tick(false);
  EXPECT_FALSE(booster.Play("cs2")) << "in the catalog, not installed";
  EXPECT_TRUE(host->Started().empty());

  // A launch the host refuses must leave no trace in the last-played record; it is saved only
  // after the start has succeeded.
  host->startOK = false;
  EXPECT_FALSE(booster.Play("quake"));
  EXPECT_TRUE(Saved().empty());
  host->startOK = true;
  const int before = boosterChanges;
  EXPECT_TRUE(booster.Play("quake"));
  // Two, because the fake host also records the launch it refused.
  ASSERT_EQ(host->Started().size(), 2u);
  EXPECT_EQ(host->Started().back(), games::Launch{.Exe = dir.File("quake.exe")});
  EXPECT_EQ(Saved(), (std::vector<std::pair<std::string, std::int64_t>>{{"quake", Unix()}}));
  EXPECT_EQ(booster.HeroID(), "quake");
  EXPECT_EQ(boosterChanges, before + 1);

  // No Host is set here. The found entry is put in by hand, since nothing could detect it, so that
  // Play's refusal does not come from failing to find the game.
  Booster hostless;
  hostless.Model = &model;
  BoosterTestAccess::SetFound(hostless, {{.ID = "quake", .Launch = {.Exe = "x"}}});
  EXPECT_FALSE(hostless.Play("quake"));
}

// Boost needs a detected launch, so the set-up ends with a tick that finds quake. After that a
// test sets the connection's state, scripts the answer to "start" and uses clock.onWait to change
// things during Boost's pauses.
class BoosterBoost : public BoosterPlay {
 public:
  void SetUp() override {
    BoosterPlay::SetUp();
    // Replaced before the first tick, so that detection times and Boost's pauses come from one
    // clock. From here on, advancing the rig's time does not move this booster.
    booster.Time = &clock;
    AddOurs();
    AddOwn("quake");
    booster.Tick(false);
  }
  std::vector<Clock::duration> Waits() const { return clock.base.Waits(); }
  int Count(const std::string& op) const {
    int n = 0;
    for (const std::string& o : Ops()) n += o == op;
    return n;
  }
  ScriptedTime clock;
};

TEST_F(BoosterBoost, WhileDisconnectedItConnectsAndWaitsForTheConnection) {
  PollAs("off");
  service.Reply(withStatus("starting"));  // the connect's "start"
  // Boost pauses 150 ms before its first look at the connection and 250 ms before each later one.
  // The connection appears during the third pause, so the look after it succeeds and the list of
  // waits ends at three.
  clock.onWait = [this](std::size_t n) {
    if (n == 3) {
      // The third pause: the connection comes up.
      Idle();
      PollAs("on");
    }
  };
  EXPECT_TRUE(booster.Boost(Context(), "quake"));
  EXPECT_EQ(Waits(), (std::vector<Clock::duration>{150ms, 250ms, 250ms}));
  EXPECT_EQ(Count("start"), 1);
  EXPECT_EQ(host->Started().size(), 1u);
}

TEST_F(BoosterBoost, AConnectionThatNeverComesStillStartsTheGameAfterTwentyFiveSeconds) {
  PollAs("failed");
  service.Reply(withStatus("starting"));
  EXPECT_TRUE(booster.Boost(Context(), "quake"));
  Clock::duration waited{};
  for (Clock::duration d : Waits()) waited += d;
  // 150 ms plus 99 pauses of 250 ms is 24,900 ms, still too short; one more full pause gives
  // 25,150 ms. The upper bound allows an overshoot of less than one pause.
  EXPECT_GE(waited, 25s);
  EXPECT_LT(waited, 25s + 250ms);
  Idle();
  EXPECT_EQ(Count("start"), 1);
  EXPECT_EQ(host->Started().size(), 1u);
}

TEST_F(BoosterBoost, TheContextCutsTheWaitShort) {
  PollAs("off");
  service.Reply(withStatus("starting"));
  Context ctx = Context().WithCancel();
  // Cancelling in the second pause ends the waiting without a third one. It does not call off the
  // launch: Boost still starts the game and returns true.
  clock.onWait = [&](std::size_t n) {
    if (n == 2) ctx.Cancel();
  };
  EXPECT_TRUE(booster.Boost(ctx, "quake"));
  EXPECT_EQ(Waits().size(), 2u);
  EXPECT_EQ(host->Started().size(), 1u);
}

TEST_F(BoosterBoost, WhileConnectedWithGamesOnItStartsAtOnce) {
  On();
  EXPECT_TRUE(booster.Boost(Context(), "quake"));
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(Count("start"), 0);
  EXPECT_EQ(host->Started().size(), 1u);
}

TEST_F(BoosterBoost, WhileConnectedWithGamesOffItSwitchesThemOnAndWaits) {
  // Leaves games routing off before the connection is reported, so Boost finds a working
  // connection that does not serve games. It has to turn the routing on itself, which costs one
  // restart.
  model.InitSettings(true, true);
  On();
  service.Reply(withStatus("on"));  // the restart's "start"
  clock.onWait = [this](std::size_t) { Idle(); };
  EXPECT_TRUE(booster.Boost(Context(), "quake"));
  EXPECT_EQ(Count("start"), 1);
  EXPECT_FALSE(model.NoGames());
  EXPECT_EQ(Waits(), std::vector<Clock::duration>{150ms}) << "on at the first look";
  EXPECT_EQ(host->Started().size(), 1u);
}

// The launch is looked up before anything else is touched, so a game that cannot start does not
// bring the connection up either.
TEST_F(BoosterBoost, AGameThatIsNotInstalledDoesNothing) {
  PollAs("off");
  EXPECT_FALSE(booster.Boost(Context(), "cs2"));
  EXPECT_EQ(Count("start"), 0);
  EXPECT_TRUE(Waits().empty());
  EXPECT_TRUE(host->Started().empty());
}

// --- The card ----------------------------------------------------------------------------------

TEST_F(BoosterPlay, TheCardsNote) {
  // The game's start is compared with the connection's Since, with 3 s of slack: at 3000 ms after
  // the start the game still counts as boosted, at 3001 ms as reconnected under it.
  const WallClock::time_point run = time.Now();
  const std::int64_t runMs = Unix() * 1000;
  const std::vector<Info> catalog{{.ID = "cs2", .Name = "Counter-Strike 2"}};
  // g-eu is listed twice on purpose: the expected note has 31 ms, so the first entry with a
  // matching id decides. The 0 of de-1 means that the delay is unknown, and the note then leaves
  // the number out.
  View on{.Phase = kOn,
          .Entrances = {{.ID = "de-1", .Ms = 0}, {.ID = "g-eu", .Ms = 31}, {.ID = "g-eu", .Ms = 5}},
          .Games = GamesView{.On = true}};
  View gamesOff = on;
  gamesOff.Games->On = false;
  View off{.Phase = kOff, .Games = GamesView{.On = true}};
  struct Case {
    const char* name;
    bool playing;
    std::string via;
    std::int64_t since;
    const View* view;
    std::string note;
  } cases[] = {
      {"reconnected under the game", true, "g-eu", runMs + 3001, &on, kNoteReconnected},
      {"connected with the game", true, "g-eu", runMs + 3000, &on, "ускоряется · 31 мс"},
      {"no delay known", true, "de-1", runMs, &on, "ускоряется"},
      {"games routing off", true, "", runMs, &gamesOff, kNoteGamesOff},
      {"disconnected", true, "", runMs, &off, kNoteNotBoosted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoosterTestAccess::SetRun(booster, c.playing ? "cs2" : "", run);
    View v = *c.view;
    v.Since = c.since;
    const auto card = booster.LastGame(catalog, c.via, !c.via.empty(), v);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->Playing);
    EXPECT_EQ(card->Note, c.note);
  }

  // With no run set, the card falls back on the last game, and its note comes from the stored
  // time: 24 hours ago reads "вчера", while 0 means no known time and gives the general note.
  BoosterTestAccess::SetRun(booster, "", std::nullopt);
  booster.SetLast("cs2", Unix() - 24 * 3600);
  auto card = booster.LastGame(catalog, "", false, off);
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->Playing);
  EXPECT_EQ(card->Note, "вчера");
  booster.SetLast("cs2", 0);
  EXPECT_EQ(booster.LastGame(catalog, "", false, off)->Note, kNoteLastGame);

  booster.SetLast("gone", Unix());
  EXPECT_FALSE(booster.LastGame(catalog, "", false, off)) << "not in the catalog";
  booster.SetLast("", 0);
  // The catalog entry's id is empty as well, so a bare comparison of ids would match. An empty
  // last id means no last game and must give no card.
  EXPECT_FALSE(booster.LastGame({{.ID = ""}}, "", false, off));
  booster.SetLast("x", Unix());
  EXPECT_FALSE(booster.LastGame({{.ID = "x"}}, "", false, off)) << "a game without a name";
}

TEST_F(BoosterPlay, TheCardsPicturesComeFromTheInstallThenTheCache) {
  booster.ArtDir = dir.File("art");
  std::filesystem::create_directories(PathFromUtf8(booster.ArtDir));
  // The cover and the logo are in the cache and the hero is left out, which shows that a picture
  // missing from the cache yields an empty key and not a broken one.
  writeFile(JoinPath(booster.ArtDir, "cover.jpg"), "JPG");
  writeFile(JoinPath(booster.ArtDir, "logo.png"), "PNG");
  const std::vector<Info> catalog{{.ID = "cs2", .Name = "Counter-Strike 2",
                                   .Cover = "/s/games/cover.jpg", .Hero = "/s/games/hero.jpg",
                                   .Logo = "/s/games/logo.png"}};
  booster.SetLast("cs2", Unix());
  auto card = booster.LastGame(catalog, "", false, View{});
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->CanPlay);
  EXPECT_EQ(card->Hero, "") << "not cached";
  // Keys are numbered as pictures are first handed out, here the logo before the cover. ArtData
  // later turns a key into the file's bytes in base64: "PNG" becomes UE5H and "JPG" becomes SlBH,
  // with the type matching the file's extension.
  EXPECT_EQ(card->Logo, "quv-art:1");
  EXPECT_EQ(card->Art, "quv-art:2");
  EXPECT_EQ(booster.ArtData("quv-art:1"), "data:image/png;base64,UE5H");
  EXPECT_EQ(booster.ArtData("quv-art:2"), "data:image/jpeg;base64,SlBH");

  // Two finds share one id and the later one wins as a whole. Its header replaces the cached cover
  // as Art, while the earlier find's hero is not merged in. No header file is created here, so
  // handing out a key does not depend on reading it.
  BoosterTestAccess::SetFound(booster, {{.ID = "cs2", .Hero = "/other/h.jpg"},
                                              {.ID = "cs2", .Header = "/steam/header.jpg"}});
  card = booster.LastGame(catalog, "", false, View{});
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->CanPlay);
  EXPECT_EQ(card->Art, "quv-art:3") << "the last found entry's header";
  EXPECT_EQ(card->Logo, "quv-art:1") << "the same picture keeps its key";
  EXPECT_EQ(card->Hero, "") << "the first found entry's hero is not taken";
}

// The stored last-played time comes from a file the user can edit: any number is survived.
TEST_F(BoosterPlay, AnyStoredLastPlayedTimeIsSurvived) {
  AddOurs();
  const std::vector<Info> catalog{{.ID = "cs2", .Name = "Counter-Strike 2"}};
  // The extremes are here for the arithmetic: the current time minus the smallest int64 does not
  // fit in an int64, and signed overflow is undefined behaviour. Such values must read as "time
  // unknown" before any subtraction or conversion.
  for (const std::int64_t stored : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                                    std::numeric_limits<std::int64_t>::max(),
                                    std::int64_t{253'402'300'800}}) {
    SCOPED_TRACE(stored);
    booster.SetLast("cs2", stored);
    EXPECT_EQ(booster.LastGame(catalog, "", false, View{})->Note, kNoteLastGame);
    host->SetRunning({"cs2.exe"});
    booster.Tick(false);
    ASSERT_FALSE(Saved().empty());
    EXPECT_EQ(Saved().back(), Last("cs2", Unix())) << "rewritten as for a game never played";
    // The game is ended before the next value is stored; otherwise the next LastGame would
    // describe a running game and ignore the stored time.
    host->SetRunning({});
    booster.Tick(false);
  }
}

// The status view carries the card of the game the tick saw running.
TEST_F(BoosterPlay, TheStatusShowsTheRunningGame) {
  // With this pointer set, Snapshot asks the booster for the card. The catalog's region for cs2 is
  // "eu", whose balancer has no pick, so the delay shown is the 52 ms of de-1 and not g-eu's 31.
  model.Booster = &booster;
  AddOurs();
  host->SetRunning({"cs2.exe"});
  booster.Tick(false);
  On();
  const View v = model.Snapshot();
  ASSERT_TRUE(v.Games && v.Games->Last);
  EXPECT_EQ(*v.Games->Last, (quv::LastGame{.ID = "cs2", .Name = "Counter-Strike 2",
                                           .Note = "ускоряется · 52 мс", .Playing = true}));
}

// Ticks, plays and status views side by side: the model's lock is always taken before the
// booster's (ThreadSanitizer reports an inversion or a race).
TEST_F(BoosterPlay, TicksPlaysAndViewsSideBySide) {
  model.Booster = &booster;
  AddOurs();
  AddOwn("quake");
  On();
  // One tick before the threads start, so that quake's launch is known to the very first Play;
  // without it, early plays could return false and the final count of 20 would fall short.
  booster.Tick(false);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Forced ticks alternate with unforced ones. The forced ones run even beside another tick, so
    // two ticks really overlap instead of one being skipped.
    for (int i = 0; i < 20; ++i) booster.Tick(i % 2 == 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      // Switching the process on and off makes ticks see games start and end, which drives the
      // save and change callbacks while the other threads play and take snapshots.
      host->SetRunning(i % 2 ? games::Processes{"quake"} : games::Processes{});
      booster.Tick(false);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) (void)model.Snapshot();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(booster.Play("quake"));
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(host->Started().size(), 20u);
}

}  // namespace
}  // namespace quv

// --- The booster page's record ------------------------------------------------------------------

namespace quv {
namespace {

// Compares the page's record both as a structure and as encoded text; the text also pins the order
// of the fields and which ones are left out when empty.
class BoosterViewTest : public BoosterPlay {
 public:
  // Our setup whose catalog is the given games list (JSON) and whose configuration is config.
  void AddOursWith(const std::string& games, const std::string& config = test::gamesConfig()) {
    std::string body = test::serviceAnswer(config);
    // This must equal the games array in serviceAnswer byte for byte. If it is not found, find
    // returns npos and replace throws std::out_of_range, so a changed answer stops the test
    // instead of silently keeping the old catalog.
    const std::string from = R"("games":[{"id":"cs2","name":"Counter-Strike 2","process":["cs2.exe"],"region":"eu"}])";
    body.replace(body.find(from), from.size(), R"("games":)" + games);
    Serve(body);
    ASSERT_TRUE(profile->Add(Context(), test::kOurLink).has_value());
  }
  std::string Json() { return WireEncode(BoosterViewJson(booster.View())); }
};

// Only wot carries "ru", so the two games differ in whether the direct route may be offered. The
// process names have no extension, unlike the cs2.exe of the default catalog.
constexpr const char* kTwoGames =
    R"([{"id":"cs2","name":"Counter-Strike 2","process":["cs2"],"region":"eu"},)"
    R"({"id":"wot","name":"Мир танков","process":["wot"],"ru":true}])";

TEST(BoosterViewWords, CatalogSizeInRussian) {
  // The last digit picks the form: 1 and 21 take "игра", 3, 22 and 104 take "игры". Numbers ending
  // in 11 to 14 are the exception, so 11 and 112 take "игр", as do 0 and 5.
  const std::pair<std::size_t, const char*> cases[] = {
      {1, "ускоряется 1 игра"},   {3, "ускоряется 3 игры"},   {5, "ускоряется 5 игр"},
      {11, "ускоряется 11 игр"},  {21, "ускоряется 21 игра"}, {22, "ускоряется 22 игры"},
      {112, "ускоряется 112 игр"}, {0, "ускоряется 0 игр"},   {104, "ускоряется 104 игры"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(CatalogNote(n), text) << n;
}

TEST_F(BoosterViewTest, NoSetupAtAllEvenWithALastGame) {
  // A remembered game is not enough for a hero: with no setup there is no catalog to find its name
  // in, so the mode stays "none". The regions and the note are absent from the text altogether.
  booster.SetLast("cs2", Unix());
  EXPECT_EQ(Json(),
            R"({"conn":{"on":false,"word":"Не подключено","server":"Авто, самый быстрый"},)"
            R"("sub":"Ускоритель работает с настройкой Quv: добавь её в «Связи»","hasRoute":false,)"
            R"("gamesOn":false,"hero":{"mode":"none","canPlay":false},"mine":[],"all":[]})");
}

TEST_F(BoosterViewTest, ASetupWithoutGameServersStillListsTheCatalog) {
  // The configuration has a single balancer, "main", and none for games. That is what makes
  // HasRoute false, though the catalog comes with the same answer and is still listed.
  const std::string plain =
      R"({"outbounds":[{"tag":"de-1","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.1","port":443}]}}],)"
      R"("routing":{"rules":[{"ruleTag":"main","balancerTag":"main"}],"balancers":[{"tag":"main","selector":["de-1"]}]}})";
  AddOurs(plain);
  PollAs("off");
  const BoosterView v = booster.View();
  EXPECT_FALSE(v.HasRoute);
  EXPECT_EQ(v.Sub, "В настройке пока нет игровых серверов — обнови её чуть позже");
  EXPECT_EQ(v.Conn.Word, "Выключено");
  ASSERT_EQ(v.All.size(), 1u);
  EXPECT_EQ(v.All[0].State, "missing");
  EXPECT_EQ(v.All[0].Note, "не найдена на компьютере");
  EXPECT_TRUE(v.Regions.empty());
  EXPECT_EQ(v.Note, "ускоряется 1 игра");
  const std::string json = Json();
  EXPECT_EQ(json.find("\"regions\""), std::string::npos);
  EXPECT_NE(json.find(R"("note":"ускоряется 1 игра")"), std::string::npos);
}

TEST_F(BoosterViewTest, InstalledGamesComeFirstAndTwiceMissingOnesOnceRunningOnesAlways) {
  AddOursWith(kTwoGames);
  AddOwn("quake");
  booster.Tick(false);  // finds the user's own game only
  PollAs("off");
  BoosterView v = booster.View();
  auto ids = [](const std::vector<GameCard>& cards) {
    std::vector<std::string> out;
    for (const GameCard& c : cards) out.push_back(c.ID + ":" + c.State);
    return out;
  };
  EXPECT_EQ(ids(v.Mine), std::vector<std::string>{"quake:installed"});
  // Installed games come first, then the missing ones in catalog order. An installed game appears
  // in both lists, a missing one in All alone.
  EXPECT_EQ(ids(v.All), (std::vector<std::string>{"quake:installed", "cs2:missing", "wot:missing"}));
  EXPECT_TRUE(v.All[0].Custom);
  EXPECT_TRUE(v.All[0].CanPlay);
  EXPECT_EQ(v.All[0].Note, SourceNote("custom"));
  EXPECT_TRUE(v.All[2].RU);
  EXPECT_EQ(v.Regions.size(), 3u);  // auto, eu, ru: the setup offers them

  // A running game that detection did not find.
  BoosterTestAccess::SetRun(booster, "wot", time.Now());
  v = booster.View();
  EXPECT_EQ(ids(v.Mine), (std::vector<std::string>{"wot:playing", "quake:installed"}));
  EXPECT_FALSE(v.Mine[0].CanPlay);
  EXPECT_EQ(v.Mine[0].Note, "запущена");
  EXPECT_EQ(v.Hero.Mode, "playing");
  EXPECT_EQ(v.Hero.Since, Unix());
  EXPECT_EQ(v.Hero.Text, "Игра запущена, но не ускоряется: включи связь.");
  // The hero offers "ru" only to a game that may go past the service.
  auto regionIds = [](const std::vector<RegionOption>& list) {
    std::vector<std::string> out;
    for (const RegionOption& o : list) out.push_back(o.ID);
    return out;
  };
  EXPECT_EQ(regionIds(v.Hero.Regions), (std::vector<std::string>{"auto", "eu", "ru"}));
  BoosterTestAccess::SetRun(booster, "cs2", time.Now());
  v = booster.View();
  // The hero's choices are narrowed to the running game while the page's list stays the same: cs2
  // lacks "ru" in the catalog, so only the hero drops that option.
  EXPECT_EQ(regionIds(v.Hero.Regions), (std::vector<std::string>{"auto", "eu"}));
  EXPECT_EQ(regionIds(v.Regions), (std::vector<std::string>{"auto", "eu", "ru"}));
  EXPECT_EQ(Json(), Json()) << "identical inputs, identical text";
}

TEST_F(BoosterViewTest, RunningGameTextsAndRoutes) {
  AddOursWith(kTwoGames);
  On();
  {
    std::lock_guard lock(mu);
    regions["wot"] = "ru";
  }
  // Past the service: no entrance, no delay history.
  BoosterTestAccess::SetRun(booster, "wot", time.Now());
  BoosterView v = booster.View();
  // No tick has run, so nothing is detected, and Mine holds just the game set as running.
  ASSERT_EQ(v.Mine.size(), 1u);
  EXPECT_EQ(v.Mine[0].Note, "напрямую, мимо наших серверов");
  EXPECT_EQ(v.Mine[0].Region, "ru");
  EXPECT_TRUE(v.Hero.Via.empty());
  EXPECT_EQ(v.Hero.Ms, 0);
  EXPECT_TRUE(v.Hero.Spark.empty());
  EXPECT_TRUE(v.Hero.Text.empty());
  ASSERT_TRUE(v.Hero.Legs);
  EXPECT_TRUE(v.Hero.Legs->Direct);

  // Through the games balancer's pick.
  BoosterTestAccess::SetRun(booster, "cs2", time.Now());
  v = booster.View();
  EXPECT_TRUE(v.Conn.On);
  EXPECT_EQ(v.Sub, "Каждая игра идёт лучшим путём к своим серверам, всё остальное — как обычно");
  EXPECT_EQ(v.Hero.Region, "eu");
  // substr counts bytes: "через " is 11 of them in UTF-8, five letters of two bytes and a space.
  // The name is cut out at the hero's own length, so the check holds whichever entrance was
  // picked.
  EXPECT_EQ(v.Hero.Via, v.Mine[0].Note.substr(std::string("через ").size(), v.Hero.Via.size()));
  EXPECT_EQ(v.Mine[0].Note, "через " + v.Hero.Via + " · " + std::to_string(v.Hero.Ms) + " мс");
  // Each region other than "auto" must come with its legs while connected; "auto" may lack them.
  for (const RegionOption& o : v.Regions) EXPECT_TRUE(o.Legs || o.ID == "auto") << o.ID;

  // Games routing off.
  model.InitSettings(true, true);
  v = booster.View();
  EXPECT_EQ(v.Sub, "«Игры» выключены: игры идут, как всё остальное");
  EXPECT_EQ(v.Hero.Text, "Игра запущена, но «Игры» выключены — она идёт, как всё остальное.");
  EXPECT_EQ(v.Mine[0].Note, "запущена");
}

TEST_F(BoosterViewTest, TheConnectionIsBusyOnlyWhileStarting) {
  AddOursWith(kTwoGames);
  const struct {
    const char* phase;
    bool busy;
  } cases[] = {{"starting", true}, {"on", false}, {"off", false}, {"failed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    PollAs(c.phase);
    EXPECT_EQ(booster.View().Conn.Busy, c.busy);
    EXPECT_EQ(Json().find(R"("busy":true)") != std::string::npos, c.busy);
  }
}

// A region chosen while the game runs waits for its end; the hero says so only while it runs.
TEST_F(BoosterViewTest, AWaitingRegionIsShownOnlyWhileItsGameRuns) {
  AddOursWith(kTwoGames);
  On();
  BoosterTestAccess::SetRun(booster, "cs2", time.Now());
  EXPECT_FALSE(booster.View().Hero.RegionPending);
  EXPECT_EQ(Json().find("regionPending"), std::string::npos);
  ASSERT_TRUE(booster.SetRegion("cs2", "auto"));
  EXPECT_TRUE(booster.View().Hero.RegionPending);
  EXPECT_NE(Json().find(R"("regionPending":true)"), std::string::npos);

  // The game has ended and no tick has applied the choice yet.
  booster.SetLast("cs2", Unix());
  BoosterTestAccess::SetRun(booster, "", std::nullopt);
  ASSERT_TRUE(BoosterTestAccess::Pending(booster));
  const BoosterView v = booster.View();
  EXPECT_EQ(v.Hero.Mode, "last");
  EXPECT_FALSE(v.Hero.RegionPending);
  EXPECT_EQ(Json().find("regionPending"), std::string::npos);
}

// On, with games routed, before the first health check: no entrance serves the game's region yet.
TEST_F(BoosterViewTest, ARunningGameWithoutItsEntranceYetIsBeingRouted) {
  AddOursWith(kTwoGames);
  PollAs("on");
  BoosterTestAccess::SetRun(booster, "cs2", time.Now());
  const BoosterView v = booster.View();
  EXPECT_EQ(v.Hero.Text, "Игра запущена, выбираю самый быстрый игровой сервер…");
  EXPECT_TRUE(v.Hero.Via.empty());
  ASSERT_EQ(v.Mine.size(), 1u);
  EXPECT_EQ(v.Mine[0].Note, "запущена");
}

// The hero's route line: the entrance with its delay and loss, and whether the connection came
// up under the game (it is up since 1'799'990'000 s).
TEST_F(BoosterViewTest, TheRouteLineCarriesTheLossAndTellsOfAReconnectUnderTheGame) {
  AddOursWith(kTwoGames);
  On();
  // The region's entrance is the games balancer's fallback, de-1.
  auto observe = [&](Health de) {
    service.Reply(Response{.OK = true,
                           .Observatory = {{"de-1", de}, {"g-eu", Health{.Alive = true, .Ms = 31, .Tried = 5}}},
                           .Balancers = {{"games", "g-eu"}, {"games-eu", ""}}});
    model.WatchCore(Context());
  };
  observe(Health{.Alive = true, .Ms = 52, .Tried = 5, .Rtt = 40, .Loss = 0.25});
  const WallClock::time_point up{std::chrono::seconds(1'799'990'000)};
  const struct {
    const char* name;
    WallClock::time_point run;
    bool reconnected;
  } cases[] = {
      {"first seen 4 s before", up - 4s, true},
      {"first seen 3.5 s before: whole seconds count", up - 3500ms, true},
      {"first seen 3 s before", up - 3s, false},
      {"first seen after", up + 60s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoosterTestAccess::SetRun(booster, "cs2", c.run);
    const BoosterView v = booster.View();
    EXPECT_EQ(v.Hero.Text, c.reconnected ? "Связь переподключилась, когда игра уже шла. Если она "
                                           "зависла — перезапусти её."
                                         : "");
    EXPECT_EQ(v.Hero.Ms, 40);
    EXPECT_EQ(v.Hero.Loss, 0.25);
    EXPECT_NE(Json().find(R"("ms":40,"loss":0.25,)"), std::string::npos);
  }

  // An entrance that has answered no measurement: the card names it without a delay.
  observe(Health{.Alive = true, .Tried = 5});
  const BoosterView v = booster.View();
  ASSERT_FALSE(v.Hero.Via.empty());
  EXPECT_EQ(v.Hero.Ms, 0);
  EXPECT_FALSE(v.Hero.Loss);
  ASSERT_EQ(v.Mine.size(), 1u);
  EXPECT_EQ(v.Mine[0].Note, "через " + v.Hero.Via);
  EXPECT_EQ(Json().find(R"("loss")"), std::string::npos);
}

// "N ч назад" is when the game was last played here: a game not found has no such time.
TEST_F(BoosterViewTest, TheLastPlayedTimeIsNotedOnlyOnAGameFoundHere) {
  AddOursWith(kTwoGames);
  booster.SetLast("cs2", Unix() - 3600);
  const struct {
    const char* name;
    bool found;
    std::string note;
  } cases[] = {{"not found", false, "не найдена на компьютере"}, {"found", true, "1 ч назад"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoosterTestAccess::SetFound(
        booster, c.found ? std::vector<games::Found>{{.ID = "cs2", .Source = "steam"}}
                         : std::vector<games::Found>{});
    const BoosterView v = booster.View();
    ASSERT_EQ(v.All.size(), 2u);
    EXPECT_EQ(v.All[0].ID, "cs2");
    EXPECT_EQ(v.All[0].Note, c.note);
    EXPECT_EQ(v.All[1].Note, "не найдена на компьютере") << "never played";
  }
}

TEST_F(BoosterViewTest, TheHeroTakesTheCatalogPictureOverALauncherHeader) {
  booster.ArtDir = dir.File("art");
  std::filesystem::create_directories(PathFromUtf8(booster.ArtDir));
  // The cache name is the catalog path after "/s/games/" with its slash turned into an underscore:
  // "cs2/hero.jpg" is looked up as cs2_hero.jpg.
  writeFile(JoinPath(booster.ArtDir, "cs2_hero.jpg"), "JPG");
  AddOursWith(R"([{"id":"cs2","name":"Counter-Strike 2","process":["cs2"],"hero":"/s/games/cs2/hero.jpg"}])");
  BoosterTestAccess::SetFound(booster, {{.ID = "cs2", .Source = "steam", .Header = "/steam/header.jpg"}});
  booster.SetLast("cs2", Unix() - 3600);
  const BoosterView v = booster.View();
  EXPECT_EQ(v.Hero.Mode, "last");
  // The found entry has no launch filled in, so CanPlay follows from the game having been found at
  // all, not from what the launch contains.
  EXPECT_TRUE(v.Hero.CanPlay);
  EXPECT_EQ(booster.ArtData(v.Hero.Art), "data:image/jpeg;base64,SlBH");
  ASSERT_EQ(v.Mine.size(), 1u);
  EXPECT_EQ(v.Mine[0].Note, "1 ч назад");
  EXPECT_NE(v.Mine[0].Art, v.Hero.Art);  // the card keeps the launcher's header
}

}  // namespace
}  // namespace quv
