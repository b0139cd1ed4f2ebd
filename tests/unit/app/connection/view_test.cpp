// The status view. The golden files in tests/unit/testdata/view/ hold WireEncode(ViewJson(...))
// of one snapshot per phase, byte for byte (compact, as the panel receives it). After a deliberate
// change of the view, regenerate them from a native build and review the difference:
//
//   QUV_UPDATE_VIEW_GOLDEN=1 build/native/bin/quv_unit_tests --gtest_filter='ViewGolden.*'
//   git diff tests/unit/testdata/view
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "base/json.hpp"
#include "model_rig.hpp"

namespace quv::test {
namespace {

// --- Golden views ----------------------------------------------------------------------------

constexpr const char* kNoServiceTrouble =
    "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv "
    "заново.";

// A booster that reports a fixed game and region and records what the view asked.
class FakeBooster final : public BoosterPort {
 public:
  std::string hero = "cs2";
  std::string region = "eu";
  std::string via;
  bool boosted = false;
  std::string HeroID() override { return hero; }
  // Called on a const object, yet it must note the offered regions, hence the mutable available_.
  // An id other than hero gets "auto" and leaves the recorded set untouched.
  std::string RegionFor(std::string_view id, const std::vector<Info>&,
                        const std::set<std::string>& available) const override {
    if (id != hero) return "auto";
    available_ = available;
    return region;
  }
  // The arguments are stored before the empty-catalog exit, so a test can check via and boosted
  // even when no game comes back.
  std::optional<quv::LastGame> LastGame(const std::vector<Info>& catalog, const std::string& v,
                                        bool b, const View& view) override {
    via = v;
    boosted = b;
    if (catalog.empty()) return std::nullopt;
    quv::LastGame g{.ID = catalog[0].ID, .Name = catalog[0].Name, .Art = "quv-art:1"};
    g.Playing = true;
    // The note carries either the boost or the phase of the view passed in, so a snapshot also
    // shows that Phase was filled in before the booster was asked.
    g.Note = b ? "ускоряется" : "запущена · фаза " + view.Phase;
    return g;
  }
  mutable std::set<std::string> available_;
};

// Ties the model rig to the golden files: a test brings the model into one phase, then Check takes
// the snapshot and compares its encoded form. The games tests reuse On() through the ViewGames
// alias.
class ViewGolden : public ModelRig {
 public:
  void Check(const std::string& name) {
    const std::string got = WireEncode(ViewJson(model.Snapshot()));
    const std::string path = TestData("view/" + name + ".json");
    if (std::getenv("QUV_UPDATE_VIEW_GOLDEN")) {
      // Binary mode keeps the bytes free of newline translation, which the byte-for-byte
      // comparison relies on. The temporary stream is flushed and closed at the end of this
      // statement.
      std::ofstream(PathFromUtf8(path), std::ios::binary) << got;
      // GTEST_SKIP returns from Check only. The calling test is marked skipped, but its body goes
      // on, so expectations after Check still run in update mode.
      GTEST_SKIP() << "written " << path;
    }
    EXPECT_EQ(got, Slurp(path)) << "golden " << path << " (regenerate: see the file's head)";
  }
  // Connected through de, the core's health and picks known.
  void On() {
    AddOurs();
    service.Reply(Response{
        .OK = true,
        .Status = Status{.State = "on", .Since = 1'799'990'000'000, .Via = "de", .Ms = 48,
                         .KeepOn = true, .Version = "2.4.0"}});
    model.Poll(Context());
    service.Reply(Response{
        .OK = true,
        .Observatory = {{"de-1", Health{.Alive = true, .Ms = 52, .Tried = 5, .Rtt = 48, .Loss = 0.2}},
                        {"nl-1", Health{.Alive = false, .Tried = 0}},
                        {"g-eu", Health{.Alive = true, .Ms = 31, .Tried = 5}}},
        .Balancers = {{"games", "g-eu"}, {"games-eu", ""}}});
    model.WatchCore(Context());
  }
};

TEST_F(ViewGolden, NoSetup) {
  PollAs("off");
  Check("no_setup");
}

TEST_F(ViewGolden, Off) {
  PollAs("off");
  Serve(serviceAnswer(gamesConfig()));
  model.AddFound(kOurLink, true, nullptr);
  Idle();
  // The counter lives in the mutable lambda, so results depend on call order: the first probe
  // gives 101, the second a default ProbeResult, the third 103. The golden file therefore holds
  // measured and unsuccessful entrances side by side.
  model.Probe = [n = 0](const Context&, const xray::ProbeTarget&) mutable {
    return ++n == 2 ? ProbeResult{} : ProbeResult{100 + n, true};
  };
  model.PingAll(Context());
  Check("off");
}

TEST_F(ViewGolden, Starting) {
  AddOurs();
  profile->SetPinned("nl-1");
  PollAs("starting");
  Check("starting");
}

TEST_F(ViewGolden, On) {
  On();
  Check("on");
}

TEST_F(ViewGolden, OnWithBooster) {
  FakeBooster booster;
  // The model gets the address of a local, so the booster has to outlive every snapshot taken
  // here. It is attached before Check because the snapshot is what calls it.
  model.Booster = &booster;
  On();
  Check("on_booster");
  EXPECT_EQ(booster.via, "de-1");  // "games-eu" picked none: the route's fallback
}

TEST_F(ViewGolden, Failed) {
  AddOurs();
  // The error has the known opening with a colon, so the view splits it into the fixed word and
  // the trouble "сервер не ответил. Попробуй другой.". Update is set as well, so one golden file
  // covers a failure together with a reported update.
  service.Reply(Response{
      .OK = true,
      .Status = Status{.State = "failed",
                       .Error = "Подключение не поднялось: сервер не ответил. Попробуй другой.",
                       .Update = "1.0.17"}});
  model.Poll(Context());
  Check("failed");
}

TEST_F(ViewGolden, NoService) {
  AddOurs();
  service.Fail();
  model.Poll(Context());
  Check("no_service");
}

TEST_F(ViewGolden, PastedKeys) {
  AddKeys();
  PollAs("off");
  Check("keys");
}

// --- Words, troubles and notes ---------------------------------------------------------------

TEST(SplitFirst, Cases) {
  // The split needs a full stop followed by a space: "v1.2" stays whole, and a stop at the very
  // end is kept with an empty rest. A stop at the very start does not split either, as the first
  // part would be empty. Both parts are trimmed, including the no-break space and the em space of
  // the last case.
  struct Case {
    const char* text;
    const char* first;
    const char* rest;
  } cases[] = {
      {"Один. Два. Три.", "Один", "Два. Три."},
      {"  Один.   Два  ", "Один", "Два"},
      {"Без точки", "Без точки", ""},
      {"Точка в конце.", "Точка в конце.", ""},
      {". Сначала точка", ". Сначала точка", ""},
      {"v1.2 не вышла. Жди", "v1.2 не вышла", "Жди"},
      {"", "", ""},
      {"\u00a0Один. Два\u2003", "Один", "Два"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitFirst(c.text), (std::pair<std::string, std::string>{c.first, c.rest}));
  }
}

using ViewFailed = ModelRig;

TEST_F(ViewFailed, WordAndTroubleFromTheStatusError) {
  // Three outcomes are covered. The known opening with a colon is cut off and the remainder
  // becomes the trouble; the same opening without a colon leaves the entire text as the trouble;
  // any other text gives its first sentence as the word and the rest as the trouble. Blank text
  // counts as empty and yields the default word.
  struct Case {
    const char* error;
    const char* word;
    const char* trouble;
  } cases[] = {
      {"Подключение не поднялось: таймаут. Проверь сеть.", kDidNotConnect,
       "таймаут. Проверь сеть."},
      {"  Подключение не поднялось:   порт закрыт  ", kDidNotConnect, "порт закрыт"},
      // Without the colon nothing is cut off.
      {"Подключение не поднялось", kDidNotConnect, "Подключение не поднялось"},
      {"Подключение не поднялось. Ещё раз.", kDidNotConnect,
       "Подключение не поднялось. Ещё раз."},
      {"Сервер недоступен. Попробуй позже.", "Сервер недоступен", "Попробуй позже."},
      {"Ошибка ядра", "Ошибка ядра", ""},
      {"", kDidNotConnect, ""},
      {"   ", kDidNotConnect, ""},
  };
  AddOurs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // One model serves all cases, so each poll must fully replace the word and trouble left by the
    // previous status.
    service.Reply(Response{.OK = true, .Status = Status{.State = "failed", .Error = c.error}});
    model.Poll(Context());
    const View v = model.Snapshot();
    EXPECT_EQ(v.Phase, kFailed);
    // The orb has no failed state of its own: it shows "off", and the separate Failed flag tells
    // the two apart.
    EXPECT_EQ(v.Orb, "off");
    EXPECT_TRUE(v.Failed);
    EXPECT_EQ(v.Word, c.word);
    EXPECT_EQ(v.Trouble, c.trouble);
  }
}

TEST_F(ViewFailed, TheModelsTroubleWins) {
  AddOurs();
  // The failed refresh gives the model a trouble of its own before the status arrives. The word
  // still comes from the status error, while its second sentence, "Попробуй позже.", gives way to
  // kNoConnection.
  ServeFailure();
  model.RefreshSetup();
  Idle();
  service.Reply(Response{
      .OK = true, .Status = Status{.State = "failed", .Error = "Сервер недоступен. Попробуй позже."}});
  model.Poll(Context());
  const View v = model.Snapshot();
  EXPECT_EQ(v.Word, "Сервер недоступен");
  EXPECT_EQ(v.Trouble, kNoConnection.Text);
}

TEST_F(ViewFailed, NoServiceHasItsOwnTrouble) {
  AddOurs();
  // Same failed refresh as in the test above, but now the service is silent too. Its message
  // outranks the model's own trouble, so the order is: service, model, status error.
  ServeFailure();
  model.RefreshSetup();
  Idle();
  service.Fail();
  model.Poll(Context());
  const View v = model.Snapshot();
  EXPECT_EQ(v.Word, "Служба не отвечает");
  EXPECT_EQ(v.Trouble, kNoServiceTrouble);
}

using ViewNote = ModelRig;

TEST_F(ViewNote, AProfileWithoutConfigurationSaysWhy) {
  Serve(serviceAnswer("", R"(,"msg":"Подписка закончилась.")"));
  // Adding succeeds even though the answer has no configuration; the profile is kept so that its
  // message can be shown.
  ASSERT_TRUE(profile->Add(Context(), kOurLink).has_value());
  PollAs("off");
  EXPECT_EQ(model.Snapshot().Note, "Подписка закончилась.");
  EXPECT_EQ(model.serverNote(), "Подписка закончилась.");
  // The same link added again with no message must drop the old text and fall back to
  // kSetupNotWorking. No poll follows: the note comes from the profile, not from the polled
  // status.
  Serve(serviceAnswer(""));
  ASSERT_TRUE(profile->Add(Context(), kOurLink).has_value());
  EXPECT_EQ(model.Snapshot().Note, kSetupNotWorking);
  AddOurs();
  EXPECT_EQ(model.Snapshot().Note, "");
  EXPECT_EQ(model.serverNote(), "");
}

// --- The server line -------------------------------------------------------------------------

using ServerLine = ModelRig;

TEST_F(ServerLine, AutoExitAndPin) {
  // Without any setup the line reads the same as with a setup that is switched off.
  EXPECT_EQ(model.Snapshot().Server, "Авто, самый быстрый");
  AddOurs();
  PollAs("off");
  EXPECT_EQ(model.Snapshot().Server, "Авто, самый быстрый");

  // The exit is named by its country, and the delay of 70 is the one from the status.
  service.Reply(Response{.OK = true, .Status = Status{.State = "on", .Via = "fi", .Ms = 70}});
  model.Poll(Context());
  View v = model.Snapshot();
  EXPECT_EQ(v.Server, "Авто · Финляндия");
  EXPECT_EQ(v.ServerMs, 70);
  EXPECT_EQ(v.ViaName, "");

  service.Reply(Response{.OK = true, .Status = Status{.State = "on", .Via = "nl", .Ms = 70}});
  model.Poll(Context());
  EXPECT_EQ(model.Snapshot().Server, "Авто · наш сервер");  // nl is reached only by relay

  // A pinned entrance on the list wins, also while connected, with its own delay.
  service.Reply(Response{.OK = true, .Observatory = {{"de-1", Health{.Alive = true, .Ms = 61, .Tried = 1}}}});
  model.WatchCore(Context());
  profile->SetPinned("de-1");
  v = model.Snapshot();
  EXPECT_EQ(v.Server, "🇩🇪 Германия");
  EXPECT_EQ(v.ServerMs, 61);
  // An unknown pin is ignored rather than shown: the last status still says "nl", so the automatic
  // line for it returns.
  profile->SetPinned("gone-7");  // not on the list
  EXPECT_EQ(model.Snapshot().Server, "Авто · наш сервер");
}

TEST_F(ServerLine, ForeignSetupsShowTheirFirstEntrance) {
  AddKeys();
  PollAs("on");
  const View v = model.Snapshot();
  EXPECT_TRUE(v.Foreign);
  EXPECT_TRUE(v.IsKeys);
  EXPECT_FALSE(v.Cabinet);
  // Absent, not merely switched off: GamesView with On = false is what a setup with games routing
  // shows when the user's setting disables it.
  EXPECT_FALSE(v.Games.has_value());
  EXPECT_EQ(v.Server, "One");
}

TEST(ExitLabel, Cases) {
  // Two entrances share the node "de" and the second one is expected, so taking the first match by
  // node would fail. "ch" is reached only by relay, so its country name is used instead of the tag
  // "Цюрих". An empty or unknown code ends in the general wording.
  const std::vector<Entrance> entrances = {
      // id, tag, node, path, up, detail
      {"dehy-1", "🇩🇪 Германия ①", "de", "https", true, ""},
      {"de-2", "🇩🇪 Берлин", "de", "https", true, ""},
      {"ch-r", "🇨🇭 Цюрих", "ch", "relay", true, ""},
      {"plain", "Без флага", "xx", "direct", true, ""},
  };
  struct Case {
    const char* via;
    const char* want;
  } cases[] = {
      {"de", "🇩🇪 Берлин"}, {"xx", "Без флага"}, {"ch", "Швейцария"}, {"fi", "Финляндия"},
      {"us", "США"},         {"", "наш сервер"}, {"zz", "наш сервер"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.via);
    EXPECT_EQ(ExitLabel(c.via, entrances), c.want);
  }
}

// --- SetupLine -------------------------------------------------------------------------------

WallClock::time_point utc(int y, unsigned m, unsigned d, int h, int min = 0) {
  using namespace std::chrono;
  // sys_days counts from the system clock's epoch, so the result is in UTC; the local date is up
  // to the ManualTime passed to SetupLine.
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

// The year is written only when the local years of now and until differ. In "until local new
// year", 21:30 UTC on 31 December is 00:30 on 1 January 2027 locally while now is still in 2026,
// so the year appears. With an empty title the separator goes too, and the line starts with the
// date.
TEST(SetupLine, DatesAroundTheYearBoundary) {
  ManualTime time;  // local time is UTC+3
  ServerProfile p;
  p.Title = "Семья";
  struct Case {
    const char* name;
    WallClock::time_point now, until;
    const char* title;
    const char* want;
  } cases[] = {
      {"same year", utc(2026, 6, 1, 12), utc(2026, 12, 31, 12), "Семья", "Семья · до 31 декабря"},
      {"next year", utc(2026, 12, 31, 12), utc(2027, 1, 1, 12), "Семья",
       "Семья · до 1 января 2027"},
      // 21:30 UTC on 31 December is already 1 January locally: both dates in 2027.
      {"local new year", utc(2026, 12, 31, 21, 30), utc(2027, 1, 5, 0), "Семья",
       "Семья · до 5 января"},
      {"until local new year", utc(2026, 12, 30, 12), utc(2026, 12, 31, 21, 30), "Семья",
       "Семья · до 1 января 2027"},
      {"a past year", utc(2027, 1, 2, 12), utc(2026, 12, 31, 12), "", "до 31 декабря 2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Title = c.title;
    p.Until = UnixSeconds(c.until);
    EXPECT_EQ(SetupLine(p, c.now, time), c.want);
  }
  const char* months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  for (unsigned m = 1; m <= 12; ++m) {
    p.Title = "";
    // Noon UTC is 15:00 locally, well away from midnight, so the day stays the 10th in each month
    // and only the month's name is under test.
    p.Until = UnixSeconds(utc(2026, m, 10, 12));
    EXPECT_EQ(SetupLine(p, utc(2026, 1, 1, 12), time), std::string("до 10 ") + months[m - 1]);
  }
}

TEST(SetupLine, WithoutDateOrProfile) {
  ManualTime time;
  EXPECT_EQ(SetupLine(std::nullopt, time.Now(), time), "");
  ServerProfile p;
  p.Title = "Семья";
  EXPECT_EQ(SetupLine(p, time.Now(), time), "Семья");
  // A negative time counts as no date, just like the default value above.
  p.Until = -5;
  EXPECT_EQ(SetupLine(p, time.Now(), time), "Семья");
  p.Until = INT64_MAX;  // far beyond the clock: its last day, no overflow
  // A signed 64-bit count of nanoseconds since 1970 ends on 11 April 2262 at 23:47 UTC. Three
  // hours later by local time, that is already 12 April.
  EXPECT_EQ(SetupLine(p, time.Now(), time), "Семья · до 12 апреля 2262");
}

// --- Games -----------------------------------------------------------------------------------

using ViewGames = ViewGolden;

TEST_F(ViewGames, NoteFollowsTheGamesBalancer) {
  AddOurs();
  PollAs("off");
  // The whole struct is compared, so this also requires Last to be unset: no booster is attached
  // in this test.
  EXPECT_EQ(model.Snapshot().Games,
            (GamesView{.On = true, .Note = "по самому быстрому из игровых серверов"}));
  On();
  EXPECT_EQ(model.Snapshot().Games->Note, "сейчас через 🇩🇪 Германия · игры · 31 мс");
  // This report has no health data and replaces the earlier one, so the fallback entrance is named
  // without a delay.
  service.Reply(Response{.OK = true, .Balancers = {{"games", ""}}});  // the fallback
  model.WatchCore(Context());
  EXPECT_EQ(model.Snapshot().Games->Note, "сейчас через 🇩🇪 Германия");  // no delay known
  model.InitSettings(true, true);
  EXPECT_EQ(model.Snapshot().Games, (GamesView{.On = false, .Note = "игры идут как всё остальное"}));
}

TEST_F(ViewGames, TheBoostersEntrance) {
  FakeBooster booster;
  model.Booster = &booster;
  // Maps the booster's region to the entrance the view must hand back to it. A region with its own
  // balancer uses that one, others use "games", and "ru" gets an empty entrance.
  struct Case {
    const char* region;
    const char* via;
  } cases[] = {
      {"eu", "de-1"},     // "games-eu" picked none: the route's fallback
      {"asia", "g-eu"},   // not offered: the main games balancer
      {"auto", "g-eu"},
      {"ru", ""},         // straight past our servers
  };
  On();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    booster.region = c.region;
    const View v = model.Snapshot();
    EXPECT_EQ(booster.via, c.via);
    // Compares the first character with the terminator: a non-empty entrance means boosted, so
    // only the "ru" case expects false.
    EXPECT_EQ(booster.boosted, *c.via != 0);
    ASSERT_TRUE(v.Games && v.Games->Last);
    EXPECT_EQ(v.Games->Last->ID, "cs2");
  }
  // "ru" is offered although it has no entrance, while "asia" is not offered and still resolves
  // through the main balancer.
  EXPECT_EQ(booster.available_, (std::set<std::string>{"auto", "eu", "ru"}));
  booster.region = "eu";
  // A missing report differs from an empty pick: "games-eu" with an empty string led to de-1
  // above, but with no entry at all the entrance stays unknown and via is empty.
  service.Reply(Response{.OK = true, .Balancers = {{"games", "g-eu"}}});  // no "games-eu" report
  model.WatchCore(Context());
  // Taken only for its side effect: the snapshot calls the booster, which records the new via.
  model.Snapshot();
  EXPECT_EQ(booster.via, "");
  model.InitSettings(true, true);  // games routing off
  // "auto" would resolve to the reported g-eu, so an empty via here can only come from the
  // setting.
  booster.region = "auto";
  model.Snapshot();
  EXPECT_EQ(booster.via, "");
}

TEST_F(ViewGames, GamePaths) {
  Model::Paths p = model.GamePaths();
  EXPECT_TRUE(p.Available.empty());
  EXPECT_FALSE(p.Profile);

  AddOurs();
  PollAs("off");
  // Available comes from the configuration and is filled while switched off; Via needs a running
  // connection.
  p = model.GamePaths();
  EXPECT_EQ(p.Available, (std::set<std::string>{"auto", "eu", "ru"}));
  EXPECT_TRUE(p.Via.empty());
  ASSERT_TRUE(p.Profile);
  EXPECT_EQ(p.Profile->Title, "Семья");

  On();
  p = model.GamePaths();
  // "ru" is available but has no entry, because it does not go through an entrance.
  EXPECT_EQ(p.Via, (std::map<std::string, std::string>{{"auto", "g-eu"}, {"eu", "de-1"}}));
  // Neither games balancer is reported now. The regions keep their keys with empty values, unlike
  // the switched-off setting below, which empties the map.
  service.Reply(Response{.OK = true, .Balancers = {{"main", "de-1"}}});
  model.WatchCore(Context());
  EXPECT_EQ(model.GamePaths().Via, (std::map<std::string, std::string>{{"auto", ""}, {"eu", ""}}));
  model.InitSettings(true, true);
  EXPECT_TRUE(model.GamePaths().Via.empty());

  AddKeys();  // a configuration without games routing
  p = model.GamePaths();
  EXPECT_TRUE(p.Available.empty());
  EXPECT_TRUE(p.Via.empty());
  EXPECT_TRUE(p.Profile);
}

// --- JSON form -------------------------------------------------------------------------------

TEST(ViewJson, OmissionRulesOfRowsAndCards) {
  View v;
  v.Entrances = {EntryView{.ID = "a", .Tag = "A"},
                 EntryView{.ID = "b", .Tag = "<b>", .Ms = 5, .Up = true, .Detail = "VLESS",
                           .Silent = true, .Measuring = true, .Games = true, .Loss = 0.0}};
  v.Games = GamesView{.On = false, .Note = "n",
                      .Last = quv::LastGame{.ID = "g", .Name = "G", .Note = "x", .CanPlay = true}};
  v.Found = true;
  EXPECT_EQ(WireEncode(ViewJson(v)),
            R"({"phase":"","orb":"","failed":false,"server":"","pinned":"","entrances":[)"
            R"({"id":"a","tag":"A","up":false},)"
            R"({"id":"b","tag":"\u003cb\u003e","ms":5,"up":true,"detail":"VLESS","silent":true,)"
            R"("measuring":true,"games":true,"loss":0.0}],)"
            R"("keepOn":false,"isKeys":false,"foreign":false,"refreshing":false,"adding":false,)"
            R"("games":{"on":false,"note":"n","last":{"id":"g","name":"G","note":"x",)"
            R"("playing":false,"canPlay":true}},"cabinet":false,"found":true})");
  // The three art links appear when set; in the card above they were empty and had no keys.
  // "canPlay" is written even when false.
  EXPECT_EQ(WireEncode(LastGameJson({.ID = "g", .Name = "G", .Art = "quv-art:1", .Hero = "quv-art:2",
                                     .Logo = "quv-art:3", .Note = "n", .Playing = true})),
            R"({"id":"g","name":"G","art":"quv-art:1","hero":"quv-art:2","logo":"quv-art:3",)"
            R"("note":"n","playing":true,"canPlay":false})");
}

}  // namespace
}  // namespace quv::test
