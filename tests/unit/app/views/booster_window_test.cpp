/*
 * Drives the booster window through fakes that record what it does: a desktop for window calls, a
 * browser view for page calls, a service and a source of games. Page messages go in through say(),
 * system messages through proc(), and the browser's callbacks are called straight from the view's
 * options. Work started this way may end in a background task or in the UI queue, so the tests
 * wait for the tasks and drain the queue before they look at posts, settings or the log. The
 * window sends its state only after the page has said "ready", which is why the fixture's open()
 * says it for the tests.
 */
#include "app/views/booster_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "app/booster/booster_view.hpp"
#include "app/settings.hpp"
#include "app/views/pages.hpp"
#include "app/views/windows.hpp"
#include "../booster/booster_access.hpp"
#include "base/crypto.hpp"
#include "fake_games.hpp"
#include "saved_setup.hpp"
#include "window_fixture.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

class BoosterWindowTest : public test::WindowTest<BoosterWindow> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    platform.Games = games;
    // Left empty, the panel and the cinema have no maker here, so the windows counted in
    // desk.created are the program's own first one and the booster.
    platform.Windows.Panel = {};
    platform.Windows.Cinema = {};
  }

  // The window opened, its view made and its page ready.
  BoosterWindow& open() {
    // The qualified name is needed: this open() hides the base's and would otherwise call itself.
    BoosterWindow& b = WindowTest::open();
    say(R"({"a":"ready"})");
    // Tasks first, queue second: a finished task posts its result to the UI queue, and a drain
    // before that would miss it.
    EXPECT_TRUE(app->WaitIdle(10s));
    app->drain();
    return b;
  }
  // Messages of one kind sent to the current view, oldest first and without the "post " prefix.
  // The closing quote is part of the match, so a kind that merely begins with the same letters is
  // not counted.
  std::vector<std::string> posts(std::string_view kind) const {
    std::vector<std::string> out;
    for (const std::string& p : calls("post "))
      if (p.starts_with(std::string(R"({"type":")") + std::string(kind) + "\"")) out.push_back(p);
    return out;
  }
  std::vector<CustomGame> customGames() {
    // The lambda returns the list by value, so the tests may index it after Read has ended.
    return core().settings->Read([](const SettingsRecord& r) { return r.CustomGames; });
  }
  // Our setup with one catalog game, the service answering every call with this state, the
  // program started and its first poll seen.
  void connection(const std::string& state) {
    // The setup has to be on disk before start(), which is when the program picks it up. A failed
    // ASSERT in here leaves this helper but not the test that called it.
    ServerProfile server = test::TwoEntrancesProfile();
    server.Games = {{.ID = "cs2", .Name = "Counter-Strike 2", .Process = {"cs2"}, .Region = "eu"}};
    test::WriteSavedSetup(local.File("Quv"), server, test::kTwoEntrancesConfig);
    // The same state answers every operation, "start" and "stop" included, so the phase stays
    // where the test put it however often the model asks.
    service.answer = [state](const Request&) -> std::expected<Response, std::string> {
      return Response{.OK = true, .Status = Status{.State = state, .Via = "de-1"}};
    };
    start();
    ASSERT_TRUE(core().model.WaitIdle(10s));
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
    ASSERT_EQ(core().model.Snapshot().Phase, state);
  }
  std::size_t requests(std::string_view op) const {
    // Counts from the start of the test. The program's own start may already have made some
    // requests, so tests that expect a change take the number before and compare.
    std::size_t n = 0;
    for (const Request& r : service.Requests()) n += r.Op == op;
    return n;
  }
  // Runs what the window handed to background tasks and to the UI queue.
  void settle() {
    // Two rounds, because what the first drain runs may start another task whose result is posted
    // again. A chain with a third step would need one more round.
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
  }

  // Shared with the platform, so that a test can queue chosen files and count scans on the very
  // object the program uses.
  std::shared_ptr<test::FakeGames> games = std::make_shared<test::FakeGames>();
};

// The window asks for 1180 by 780 at 96 DPI, centred: x = (1920 - 1180) / 2 = 370 and y = (1040 -
// 780) / 2 = 130. At 144 DPI the size grows by 1.5 to 1770 by 1170; the height is cut to the work
// area's 1040, which leaves x = 75 and y = 0.
TEST_F(BoosterWindowTest, SizedAtTheSystemDpiWithinTheWorkArea) {
  const struct {
    std::uint32_t dpi;
    platform::Rect work;
    int x, y, width, height;
  } cases[] = {
      {96, {0, 0, 1920, 1040}, 370, 130, 1180, 780},
      {144, {0, 0, 1920, 1040}, 75, 0, 1770, 1040},
      {96, {100, 50, 1124, 818}, 100, 50, 1024, 768},  // a small work area is filled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    desk.dpi = c.dpi;
    desk.workArea = c.work;
    // Cleared before start(), so that index 1 below is the booster in each round: index 0 is the
    // window the program makes for itself.
    desk.created.clear();
    start();
    app->ShowBooster();
    ASSERT_EQ(desk.created.size(), 2u);
    const auto& w = desk.created[1];
    EXPECT_EQ(w.cls, "QuvBooster");
    EXPECT_EQ(w.title, "Quv — Ускоритель");
    EXPECT_EQ(w.style, 0x02CF0000u);
    EXPECT_EQ(std::tie(w.x, w.y, w.width, w.height), std::tie(c.x, c.y, c.width, c.height));
    std::pair<int, int> min{};
    // The answer comes back through the pointer in the last argument; the fake platform uses a
    // pair of width and height for it.
    proc(msg::kGetMinMaxInfo, 0, reinterpret_cast<std::intptr_t>(&min));
    // The smallest size scales with the DPI too: 900 * 1.5 = 1350 and 620 * 1.5 = 930.
    const std::pair<int, int> want = c.dpi == 144 ? std::pair{1350, 930} : std::pair{900, 620};
    EXPECT_EQ(min, want);
    app.reset();
    // The browser environment asked for in this round was never completed; dropping the request
    // lets the next round begin with none.
    runtime.pending.clear();
  }
  EXPECT_TRUE(logged("ускоритель: окно открыто"));
}

TEST_F(BoosterWindowTest, OpeningAgainRestoresTheOneWindow) {
  BoosterWindow& b = open();
  // A dark title in the page's colour, once, when the window is made.
  EXPECT_EQ(desk.darkTitles, std::vector<platform::Handle>{b.hwnd});
  ASSERT_EQ(desk.captions.size(), 1u);
  EXPECT_EQ(std::tie(desk.captions[0].wnd, desk.captions[0].r, desk.captions[0].g, desk.captions[0].b),
            std::tuple(b.hwnd, 8, 18, 48));
  // Marked as minimised, so that the second call has to restore the window. The counts that stay
  // the same below show that it made no other window and did not colour the title again.
  desk.minimized.insert(b.hwnd);
  app->ShowBooster();
  EXPECT_EQ(desk.created.size(), 2u);
  EXPECT_EQ(desk.shows.back(), (std::pair{b.hwnd, platform::sw::kRestore}));
  EXPECT_EQ(desk.foreground.back(), b.hwnd);
  EXPECT_EQ(desk.darkTitles.size(), 1u);
  EXPECT_EQ(desk.captions.size(), 1u);
}

TEST_F(BoosterWindowTest, TheFocusGoesToThePageAndTheWindowFollowsTheMonitorsDpi) {
  start();
  app->ShowBooster();
  desk.defaulted.clear();
  // Both ways of handling the message return 0, so desk.defaulted is what tells them apart.
  EXPECT_EQ(proc(msg::kSetFocus), 0) << "no view yet: the default handling";
  EXPECT_EQ(desk.defaulted, std::vector<std::uint32_t>{msg::kSetFocus});
  open();
  desk.defaulted.clear();
  // The browser taking the focus tells the parent again: that one is the default's.
  int nested = 0;
  // Imitates the browser, which reports the focus back to its parent while it is taking it. The
  // message is sent just the first time: a window that passed the nested one on to the view would
  // raise the count to 2 and fail the test instead of recursing without end.
  view->onFocus = [&] {
    if (++nested == 1) proc(msg::kSetFocus);
  };
  EXPECT_EQ(proc(msg::kSetFocus), 0);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(std::ranges::count(view->calls, "focus"), 1);
  // One entry, the nested message; the outer one went to the view and not to the default handling.
  EXPECT_EQ(desk.defaulted, std::vector<std::uint32_t>{msg::kSetFocus});

  // The monitor's DPI changed: the window takes the rectangle the system suggests.
  const platform::Rect suggested{200, 100, 1970, 1270};
  desk.placements.clear();
  EXPECT_EQ(proc(msg::kDpiChanged, 0, reinterpret_cast<std::intptr_t>(&suggested)), 0);
  ASSERT_EQ(desk.placements.size(), 1u);
  const auto& p = desk.placements[0];
  // The suggested rectangle holds edges, the placement a size: 1970 - 200 = 1770 wide and 1270 -
  // 100 = 1170 high. Order and activation stay untouched, so a window in the background does not
  // jump forward.
  EXPECT_EQ(std::tie(p.wnd, p.after, p.x, p.y, p.width, p.height, p.flags),
            std::tuple(window()->hwnd, platform::Handle{0}, 200, 100, 1770, 1170,
                       platform::swp::kNoZOrder | platform::swp::kNoActivate));
  proc(msg::kDpiChanged, 0, 0);  // no rectangle: nothing to follow
  EXPECT_EQ(desk.placements.size(), 1u);
}

TEST_F(BoosterWindowTest, ThePageStaysHomeAndItsKeysAreKept) {
  open();
  const webview::Options& o = view->options;
  EXPECT_FALSE(o.ContextMenus);
  EXPECT_TRUE(o.UserAgentTail.empty());
  EXPECT_EQ(o.Background.Blue, 48);
  EXPECT_EQ(view->calls.front(), "html " + BoosterPage());
  // True means the navigation is cancelled, whether or not the user caused it. The data: and
  // about:blank addresses must pass, since the page itself is given to the view as HTML text and
  // not loaded from an address.
  EXPECT_TRUE(o.OnNavigationStarting("https://example.com/", true));
  EXPECT_TRUE(o.OnNavigationStarting("file:///C:/x", false));
  EXPECT_FALSE(o.OnNavigationStarting("data:text/html,x", false));
  EXPECT_FALSE(o.OnNavigationStarting("about:blank", false));
  EXPECT_TRUE(o.OnNewWindow("https://example.com/", true));
  // True keeps the key from the browser. F5 (116) would reload the page, and so would Ctrl+R; a
  // plain R is ordinary typing and has to get through, hence the second check before Ctrl is held.
  EXPECT_TRUE(o.OnKey(0, 116));
  EXPECT_FALSE(o.OnKey(0, 'R'));
  desk.keysDown.insert(platform::vk::kControl);
  for (std::uint32_t k : {'R', 'P', 'F'}) EXPECT_TRUE(o.OnKey(0, k)) << k;
  EXPECT_FALSE(o.OnKey(0, 'A'));
}

TEST_F(BoosterWindowTest, StatesAreSentOnceAndPicturesBeforeThem) {
  // A user's own game whose picture the booster can serve.
  const std::string exe = local.File("quake.exe");
  std::ofstream(exe) << "MZ";
  test::WriteSavedSetup(local.File("Quv"), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  start();
  // Added after the start but before the window opens, so the first state the page gets already
  // holds the game.
  core().settings->Update([&](SettingsRecord& r) {
    r.CustomGames.push_back({.Id = "my-1", .Name = "Quake", .Exe = exe});
  });
  open();
  ASSERT_EQ(posts("effects"), std::vector<std::string>{R"({"type":"effects","full":false})"});
  const std::size_t states = posts("state").size();
  // At least one and not an exact number: opening also refreshes, which may send more. The checks
  // below therefore compare with this count.
  ASSERT_GE(states, 1u);
  app->render();
  app->render();
  EXPECT_EQ(posts("state").size(), states) << "nothing changed";
  EXPECT_NE(posts("state").back().find(R"("id":"my-1")"), std::string::npos);

  // After a renderer failure the page loads again and gets everything again once it is ready.
  view->options.OnProcessFailed(1);
  app->drain();
  EXPECT_FALSE(window()->ready);
  EXPECT_EQ(view->calls.back(), "html " + BoosterPage());
  app->render();
  EXPECT_EQ(posts("state").size(), states) << "not before the page says ready";
  say(R"({"a":"ready"})");
  settle();
  // The content is the same as in the last state sent, yet it goes out: a reload also forgets what
  // was sent before, or the new page would stay empty.
  EXPECT_EQ(posts("state").size(), states + 1);
}

TEST_F(BoosterWindowTest, ArtReachesThePageOncePerLoadAndBeforeItsState) {
  BoosterWindow& b = open();
  const std::string picture = local.File("hero.png");
  std::ofstream(picture) << "PNG";
  // The key is what the page knows the picture by; the file's path does not appear in the
  // messages.
  const std::string key = BoosterTestAccess::ArtFor(core().games, picture);
  BoosterView v;
  v.Hero.Art = key;
  // The known key stands in two places, the hero and the game, and must still lead to one art
  // message. The unknown one leads to none, and the state is sent all the same.
  v.Mine.push_back({.ID = "x", .Name = "X", .Art = key, .Hero = "quv-art:999"});  // unknown
  view->calls.clear();
  b.state(v);
  // A state equal to the last one would be dropped, so something has to differ for the second one
  // to go out.
  v.Mine[0].Note = "changed";
  b.state(v);
  ASSERT_EQ(view->calls.size(), 3u);
  // UE5H is the Base64 form of the file's three bytes, "PNG".
  EXPECT_EQ(view->calls[0], R"(post {"type":"art","key":")" + key + R"(","data":"data:image/png;base64,UE5H"})");
  EXPECT_TRUE(view->calls[1].starts_with(R"(post {"type":"state")"));
  EXPECT_TRUE(view->calls[2].starts_with(R"(post {"type":"state")"));
  EXPECT_TRUE(b.feed.Asked("quv-art:999"));  // tried once, not again until a reload
}

TEST_F(BoosterWindowTest, EveryReadyPageHearsTheEffectsOfTheSettings) {
  open();
  const struct {
    // Exactly "full" turns the effects on; an empty, unknown or differently cased value counts as
    // off. The last three cases give the same answer in a row, which shows that the message
    // follows each "ready" and not a change of the setting.
    const char* effects;
    bool full;
  } cases[] = {{"full", true}, {"", false}, {"lite", false}, {"Full", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effects);
    core().settings->Update([&](SettingsRecord& r) { r.Effects = c.effects; });
    view->calls.clear();
    say(R"({"a":"ready"})");
    settle();
    EXPECT_EQ(posts("effects"), std::vector<std::string>{c.full ? R"({"type":"effects","full":true})"
                                                                : R"({"type":"effects","full":false})"});
  }
}

// A page that loaded again (by itself, or after its renderer failed or hung) has none of the
// pictures the last one had.
TEST_F(BoosterWindowTest, PicturesAreSentAgainToAReloadedPage) {
  BoosterWindow& b = open();
  const std::string picture = local.File("hero.png");
  std::ofstream(picture) << "PNG";
  BoosterView v;
  v.Hero.Art = BoosterTestAccess::ArtFor(core().games, picture);
  const std::string art = R"(post {"type":"art","key":")" + v.Hero.Art + R"(","data":"data:image/png;base64,UE5H"})";
  // Counts over the whole life of the view, as calls is not cleared in this test: hence 1, 2 and
  // then 3.
  auto arts = [&] { return std::ranges::count(view->calls, art); };
  b.state(v);
  ASSERT_EQ(arts(), 1);
  v.Hero.Text = "changed";
  b.state(v);
  ASSERT_EQ(arts(), 1);

  // A "ready" with no failure before it is the sole sign that the page reloaded by itself, so it
  // alone must make the window forget the pictures it has sent.
  say(R"({"a":"ready"})");
  settle();
  b.state(v);
  EXPECT_EQ(arts(), 2) << "the page loaded again by itself";

  view->options.OnProcessFailed(2);
  app->drain();
  say(R"({"a":"ready"})");
  settle();
  b.state(v);
  EXPECT_EQ(arts(), 3) << "after a hung renderer";
}

TEST_F(BoosterWindowTest, AFailedOrHungRendererReloadsThePageOtherFailuresLeaveIt) {
  open();
  const struct {
    int kind;
    bool reload;
  } cases[] = {
      {1, true},   // the renderer exited
      {2, true},   // the renderer hangs
      {3, false},  // a frame's renderer: the page goes on
      {6, false},  // the GPU process: the browser makes another
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A case that reloads leaves the window not ready, so each round first brings the page back.
    say(R"({"a":"ready"})");
    settle();
    view->calls.clear();
    view->options.OnProcessFailed(c.kind);
    app->drain();
    EXPECT_EQ(window()->ready, !c.reload);
    EXPECT_EQ(view->calls, c.reload ? std::vector<std::string>{"html " + BoosterPage()}
                                    : std::vector<std::string>{});
    // No new browser environment is asked for: a failed renderer costs a page load, not the whole
    // view.
    EXPECT_TRUE(runtime.pending.empty()) << "the browser itself lives";
  }
  EXPECT_TRUE(logged("ускоритель: у движка упал процесс (вид 2)"));
}

TEST_F(BoosterWindowTest, ABrowserThatDiedIsMadeAgainAndThePageAttachedToIt) {
  BoosterWindow& b = open();
  // Keeps the old view alive for the check that it was closed, since the variable is given the new
  // one below.
  const std::shared_ptr<test::FakeView> old = view;
  view->options.OnProcessFailed(0);
  app->drain();
  EXPECT_TRUE(old->closed);
  EXPECT_EQ(b.view, nullptr);
  ASSERT_EQ(runtime.pending.size(), 1u) << "a new environment is asked for";
  // Two steps, as at the first opening: the environment comes first, and only from it the view,
  // with the same window as its parent.
  env = runtime.Complete();
  ASSERT_EQ(env->pending.size(), 1u);
  EXPECT_EQ(env->pending[0].parent, b.hwnd);
  view = env->Complete();
  EXPECT_EQ(view->calls, std::vector<std::string>{"html " + BoosterPage()});
  EXPECT_EQ(b.view, view);
  say(R"({"a":"ready"})");
  settle();
  // posts() reads the new view, which must get its state although the old one had been sent the
  // same.
  EXPECT_EQ(posts("state").size(), 1u);
}

TEST_F(BoosterWindowTest, MinimisingHidesTheViewAndTheWindowCountsAsNotVisible) {
  BoosterWindow& b = open();
  desk.shown.insert(b.hwnd);
  EXPECT_TRUE(b.Visible());
  view->calls.clear();
  proc(msg::kSize, msg::kSizeMinimized);
  // The desktop still lists the window as shown; it is the minimise message that makes Visible()
  // false.
  EXPECT_FALSE(b.Visible());
  proc(msg::kSize, 0);
  EXPECT_TRUE(b.Visible());
  // On the way back the view is shown before it is resized.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"hide", "show", "resize"}));
  proc(msg::kActivate, 0);
  proc(msg::kActivate, 1);
  EXPECT_EQ(posts("focus"), (std::vector<std::string>{R"({"type":"focus","on":false})",
                                                      R"({"type":"focus","on":true})"}));
}

TEST_F(BoosterWindowTest, OwnGamesAreAddedOnceAtMostFortyAndRemovedOnlyByTheirIds) {
  BoosterWindow& b = open();
  const std::string path = "C:\\Games\\Quake\\quake.exe";
  // Two answers for two dialogs, differing in letter case alone: the second choice must be
  // recognised as the game already there.
  games->Choose({path, "c:\\games\\QUAKE\\Quake.EXE"});
  say(R"({"a":"addgame"})");
  say(R"({"a":"addgame"})");
  settle();
  ASSERT_EQ(customGames().size(), 1u);
  // The id is "my-" and the first ten hex digits of the SHA-256 of the lower-cased path, so it
  // stays the same however the path is spelled.
  EXPECT_EQ(customGames()[0].Id, "my-" + Sha256Hex("c:\\games\\quake\\quake.exe").substr(0, 10));
  EXPECT_EQ(customGames()[0].Name, "Title of " + path);
  // The second dialog did open: a duplicate is turned away after the choice, not before it.
  ASSERT_EQ(games->Dialogs().size(), 2u);
  EXPECT_EQ(games->Dialogs()[0], (std::pair<std::uintptr_t, std::string>{
                                     b.hwnd, "Quv — выбери программу игры (.exe)"}));
  EXPECT_TRUE(logged("ускоритель: своя игра \"Title of C:\\\\Games\\\\Quake\\\\quake.exe\""));

  // Forty at most: the 41st is not kept and not logged.
  core().settings->Update([](SettingsRecord& r) {
    // Fills the list from one game up to the limit, with ids and paths that differ so that none
    // counts as a duplicate.
    while (r.CustomGames.size() < kMaxCustomGames)
      r.CustomGames.push_back({.Id = "my-f" + std::to_string(r.CustomGames.size()), .Name = "F",
                               .Exe = "C:\\f" + std::to_string(r.CustomGames.size()) + ".exe"});
  });
  games->Choose({"C:\\new.exe"});
  say(R"({"a":"addgame"})");
  settle();
  EXPECT_EQ(customGames().size(), kMaxCustomGames);
  EXPECT_FALSE(logged("new.exe"));

  // An edited settings file may hold games of other ids: the page removes only the user's own.
  core().settings->Update([](SettingsRecord& r) {
    // Neither id begins with "my-". The bare "my" checks that the hyphen belongs to the prefix.
    r.CustomGames[1].Id = "cs2";
    r.CustomGames[2].Id = "my";
  });
  say(R"({"a":"rmgame","id":"cs2"})");
  say(R"({"a":"rmgame","id":"my"})");
  settle();
  EXPECT_EQ(customGames().size(), kMaxCustomGames);
  EXPECT_EQ(customGames()[1].Id, "cs2");
  EXPECT_EQ(customGames()[2].Id, "my");
  EXPECT_FALSE(logged("ускоритель: своя игра убрана"));
  const std::string id = customGames()[0].Id;
  say(R"({"a":"rmgame","id":")" + id + R"("})");
  settle();
  EXPECT_EQ(customGames().size(), kMaxCustomGames - 1);
  EXPECT_TRUE(logged("ускоритель: своя игра убрана " + id));
}

// Windows compares file names without their case, Cyrillic letters included.
TEST_F(BoosterWindowTest, OneProgramUnderTwoLetterCasesIsOneGame) {
  open();
  // Ё and Ѓ are there because their small letters lie 0x50 further on in Unicode (U+0401 to
  // U+0451), while А to Я are 0x20 away from theirs (U+0410 to U+0430). One fixed offset for all
  // Cyrillic would miss them.
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {"C:\\Games\\Doom.exe", "c:\\GAMES\\doom.EXE", true},
      {"C:\\Игры\\Танки\\WoT.exe", "c:\\игры\\ТАНКИ\\wot.exe", true},
      {"D:\\Ёлка\\Ѓ.exe", "d:\\ёлка\\ѓ.exe", true},
      {"C:\\Игры\\а.exe", "C:\\Игры\\б.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    core().settings->Update([](SettingsRecord& r) { r.CustomGames.clear(); });
    games->Choose({c.first, c.second});
    say(R"({"a":"addgame"})");
    say(R"({"a":"addgame"})");
    settle();
    ASSERT_EQ(customGames().size(), c.same ? 1u : 2u);
    // The path is kept as first chosen; the case is folded for the id alone.
    EXPECT_EQ(customGames()[0].Exe, c.first);
    EXPECT_EQ(CustomGameID(c.first) == CustomGameID(c.second), c.same);
  }
}

// The service routes the user's own games too: it hears of a change with a restart.
TEST_F(BoosterWindowTest, TheConnectionIsToldOfEveryOwnGameAddedOrRemoved) {
  connection("on");
  open();
  games->Choose({"C:\\Games\\quake.exe"});
  const std::size_t before = requests("start");
  say(R"({"a":"addgame"})");
  settle();
  // The restart is the model's own work, which settle() does not wait for.
  ASSERT_TRUE(core().model.WaitIdle(10s));
  ASSERT_EQ(customGames().size(), 1u);
  EXPECT_EQ(requests("start"), before + 1);
  say(R"({"a":"rmgame","id":")" + customGames()[0].Id + R"("})");
  settle();
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_TRUE(customGames().empty());
  EXPECT_EQ(requests("start"), before + 2);
}

TEST_F(BoosterWindowTest, TheRefreshChecksTheEntrancesHealthWhileConnected) {
  connection("on");
  // Taken before the window opens, because opening it is what triggers the refresh.
  const std::size_t before = requests("observatory");
  open();
  EXPECT_EQ(requests("observatory"), before + 1);
}

TEST_F(BoosterWindowTest, GamesAndRegionActionsAreStored) {
  connection("off");
  open();
  say(R"({"a":"games","on":false})");
  settle();
  // The setting is stored the other way round: games off is NoGames true.
  EXPECT_TRUE(core().settings->Read([](const SettingsRecord& r) { return r.NoGames; }));
  say(R"({"a":"games","on":true})");
  settle();
  EXPECT_FALSE(core().settings->Read([](const SettingsRecord& r) { return r.NoGames; }));

  auto regions = [&] {
    return core().settings->Read([](const SettingsRecord& r) { return r.GameRegions; });
  };
  // A scan of the games is the visible trace of a refresh, so its count tells whether one took
  // place.
  int scans = games->Scans();
  // An unknown region is refused as a whole: not stored, not logged, and no refresh.
  say(R"({"a":"region","id":"cs2","region":"mars"})");
  settle();
  EXPECT_TRUE(regions().empty());
  EXPECT_FALSE(logged("ускоритель: регион"));
  EXPECT_EQ(games->Scans(), scans) << "nothing changed: no refresh";
  say(R"({"a":"region","id":"cs2","region":"asia"})");
  settle();
  EXPECT_EQ(regions(), (std::map<std::string, std::string>{{"cs2", "asia"}}));
  EXPECT_TRUE(logged("ускоритель: регион cs2 → asia"));
  EXPECT_GT(games->Scans(), scans) << "the page is refreshed";
}

// Asked on while the connection is still starting: it is on its way, nothing to toggle.
TEST_F(BoosterWindowTest, ConnectingWhileStartingOnlyRefreshes) {
  connection("starting");
  open();
  // The refresh made by opening is already counted, so any further scan comes from the message
  // below.
  const int scans = games->Scans();
  say(R"({"a":"conn","on":true})");
  settle();
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_FALSE(logged("ускоритель: связь →"));
  EXPECT_EQ(requests("stop"), 0u);
  EXPECT_EQ(requests("start"), 0u);
  EXPECT_GT(games->Scans(), scans);
}

TEST_F(BoosterWindowTest, ActionsReachTheBoosterAndTheModel) {
  open();
  // No setup was saved here, so there is no such game to launch: the request is logged, then the
  // failure.
  say(R"({"a":"play","id":"cs2"})");
  say(R"({"a":"boost","id":"doom"})");
  // Broken text and an unknown action are passed over without disturbing the messages around them.
  say("not json");
  say(R"({"a":"fly"})");
  settle();
  EXPECT_TRUE(logged("ускоритель: «Играть» cs2"));
  EXPECT_TRUE(logged("ускоритель: cs2 не запустилась"));
  EXPECT_TRUE(logged("ускоритель: «Ускорить» doom"));
  EXPECT_TRUE(logged("ускоритель: doom не запустилась"));
  // Off and asked off: nothing to do but refresh.
  say(R"({"a":"conn","on":false})");
  settle();
  EXPECT_FALSE(logged("ускоритель: связь →"));
  say(R"({"a":"conn","on":true})");
  settle();
  EXPECT_TRUE(logged("ускоритель: связь → true"));
}

// "Отключить" pressed, and the window closed before the service has answered "stop": the task
// that asked must not touch the window once it is gone (it read the window's liveness from the
// window itself, after its destruction).
TEST_F(BoosterWindowTest, ClosingWhileTheConnectionIsAskedOffLeavesTheTaskNothingOfTheWindow) {
  test::WriteSavedSetup(local.File("Quv"), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  // The first signal says that the "stop" has reached the service, the second lets the service
  // answer it. Between the two the window is closed, so the order does not depend on timing.
  Signal asked, answer;
  service.answer = [&](const Request& r) -> std::expected<Response, std::string> {
    Response on{.OK = true, .Status = Status{.State = "on", .Via = "de-1"}};
    if (r.Op == "stop") {
      asked.Fire();
      // The wait has a limit, so a test that fails before firing the signal does not hang on this
      // thread for good.
      answer.WaitFor(10s);
      on.Status->State = "off";
    }
    return on;
  };
  start();  // its first poll finds the connection on
  ASSERT_TRUE(core().model.WaitIdle(10s));
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  // Asking for "off" does something only while the connection is on; otherwise no "stop" would be
  // sent and the wait below would run out.
  ASSERT_EQ(core().model.Snapshot().Phase, kOn);
  open();
  say(R"({"a":"conn","on":false})");
  ASSERT_TRUE(asked.WaitFor(10s));
  proc(msg::kClose);
  app->drain();
  ASSERT_EQ(app->Booster(), nullptr);  // the window is gone while the task waits
  answer.Fire();
  settle();
  EXPECT_TRUE(logged("ускоритель: связь → false"));
}

TEST_F(BoosterWindowTest, ClosingDestroysTheWindowAndTheRecord) {
  BoosterWindow& b = open();
  // Copied now, because the drain below removes the object b refers to.
  const platform::Handle w = b.hwnd;
  proc(msg::kClose);
  EXPECT_TRUE(view->closed);
  EXPECT_EQ(desk.destroyed.back(), w);
  EXPECT_TRUE(logged("ускоритель: окно закрыто"));
  // Closing destroys the system window at once, while the object goes later from the queue, after
  // the message that closed it has returned.
  app->drain();
  EXPECT_EQ(app->Booster(), nullptr);
  // The old window's procedure outlives the object (the system may still send it messages):
  // they get the default handling and reach nothing of the window.
  desk.defaulted.clear();
  const auto& stale = desk.procs.at(w);
  for (const std::uint32_t m : {msg::kSize, msg::kSetFocus, msg::kClose, msg::kActivate})
    EXPECT_EQ(stale(w, m, 0, 0), 0);
  EXPECT_EQ(desk.defaulted.size(), 4u);
  // A new one starts from nothing.
  app->ShowBooster();
  // Three in all: the program's own window, the closed booster and the new one.
  EXPECT_EQ(desk.created.size(), 3u);
}

}  // namespace
}  // namespace quv
