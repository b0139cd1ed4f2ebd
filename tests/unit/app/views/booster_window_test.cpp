#include "app/views/booster_window.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/booster/booster_view.hpp"
#include "app/settings.hpp"
#include "app/views/pages.hpp"
#include "app/views/windows.hpp"
#include "../booster/booster_access.hpp"
#include "app_harness.hpp"
#include "base/crypto.hpp"
#include "fake_games.hpp"
#include "fake_webview.hpp"
#include "saved_setup.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

class BoosterWindowTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    Init();
    platform.Browser = &runtime;
    platform.Games = games;
    platform.Windows = ProgramWindows();
    platform.Windows.Panel = {};
    platform.Windows.Cinema = {};
  }
  void TearDown() override { Finish(); }

  // The window opened, its view made and its page ready.
  BoosterWindow& open() {
    if (!app) start();
    app->ShowBooster();
    BoosterWindow* b = window();
    EXPECT_NE(b, nullptr);
    if (!env) env = runtime.Complete();
    view = env->Complete();
    say(R"({"a":"ready"})");
    EXPECT_TRUE(app->WaitIdle(10s));
    app->drain();
    return *b;
  }
  BoosterWindow* window() const { return dynamic_cast<BoosterWindow*>(app->Booster()); }
  void say(const std::string& text) { view->options.OnMessage(text, view->Source()); }
  std::intptr_t proc(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
    const platform::Handle w = window()->hwnd;
    return desk.procs.at(w)(w, message, wParam, lParam);
  }
  std::vector<std::string> posts(std::string_view kind) const {
    std::vector<std::string> out;
    const std::string prefix = std::string(R"(post {"type":")") + std::string(kind) + "\"";
    for (const std::string& c : view->calls)
      if (c.starts_with(prefix)) out.push_back(c.substr(5));
    return out;
  }
  std::vector<CustomGame> customGames() {
    return core().settings->Read([](const SettingsRecord& r) { return r.CustomGames; });
  }
  // Runs what the window handed to background tasks and to the UI queue.
  void settle() {
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
    ASSERT_TRUE(app->WaitIdle(10s));
    app->drain();
  }

  test::FakeRuntime runtime;
  std::shared_ptr<test::FakeEnv> env;
  std::shared_ptr<test::FakeView> view;
  std::shared_ptr<test::FakeGames> games = std::make_shared<test::FakeGames>();
};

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
    proc(msg::kGetMinMaxInfo, 0, reinterpret_cast<std::intptr_t>(&min));
    const std::pair<int, int> want = c.dpi == 144 ? std::pair{1350, 930} : std::pair{900, 620};
    EXPECT_EQ(min, want);
    app.reset();
    runtime.pending.clear();
  }
  EXPECT_TRUE(logged("ускоритель: окно открыто"));
}

TEST_F(BoosterWindowTest, WithoutAViewTheClassBrushPaintsTheWindow) {
  start();
  app->ShowBooster();
  desk.defaulted.clear();
  EXPECT_NE(proc(msg::kEraseBackground), 1);
  EXPECT_EQ(desk.defaulted, std::vector<std::uint32_t>{msg::kEraseBackground});
  env = runtime.Complete();
  view = env->Complete();
  desk.defaulted.clear();
  EXPECT_EQ(proc(msg::kEraseBackground), 1);
  EXPECT_TRUE(desk.defaulted.empty());
}

TEST_F(BoosterWindowTest, OpeningAgainRestoresTheOneWindow) {
  BoosterWindow& b = open();
  desk.minimized.insert(b.hwnd);
  app->ShowBooster();
  EXPECT_EQ(desk.created.size(), 2u);
  EXPECT_EQ(desk.shows.back(), (std::pair{b.hwnd, platform::sw::kRestore}));
  EXPECT_EQ(desk.foreground.back(), b.hwnd);
}

TEST_F(BoosterWindowTest, ThePageStaysHomeAndItsKeysAreKept) {
  open();
  const webview::Options& o = view->options;
  EXPECT_FALSE(o.ContextMenus);
  EXPECT_TRUE(o.UserAgentTail.empty());
  EXPECT_EQ(o.Background.Blue, 48);
  EXPECT_EQ(view->calls.front(), "html " + BoosterPage());
  EXPECT_TRUE(o.OnNavigationStarting("https://example.com/", true));
  EXPECT_TRUE(o.OnNavigationStarting("file:///C:/x", false));
  EXPECT_FALSE(o.OnNavigationStarting("data:text/html,x", false));
  EXPECT_FALSE(o.OnNavigationStarting("about:blank", false));
  EXPECT_TRUE(o.OnNewWindow("https://example.com/", true));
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
  core().settings->Update([&](SettingsRecord& r) {
    r.CustomGames.push_back({.Id = "my-1", .Name = "Quake", .Exe = exe});
  });
  open();
  ASSERT_EQ(posts("effects"), std::vector<std::string>{R"({"type":"effects","full":false})"});
  const std::size_t states = posts("state").size();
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
  EXPECT_EQ(posts("state").size(), states + 1);
}

TEST_F(BoosterWindowTest, ArtReachesThePageOncePerLoadAndBeforeItsState) {
  BoosterWindow& b = open();
  const std::string picture = local.File("hero.png");
  std::ofstream(picture) << "PNG";
  const std::string key = BoosterTestAccess::ArtFor(core().games, picture);
  BoosterView v;
  v.Hero.Art = key;
  v.Mine.push_back({.ID = "x", .Name = "X", .Art = key, .Hero = "quv-art:999"});  // unknown
  view->calls.clear();
  b.state(v);
  v.Mine[0].Note = "changed";
  b.state(v);
  ASSERT_EQ(view->calls.size(), 3u);
  EXPECT_EQ(view->calls[0], R"(post {"type":"art","key":")" + key + R"(","data":"data:image/png;base64,UE5H"})");
  EXPECT_TRUE(view->calls[1].starts_with(R"(post {"type":"state")"));
  EXPECT_TRUE(view->calls[2].starts_with(R"(post {"type":"state")"));
  EXPECT_TRUE(b.sentArt.contains("quv-art:999"));  // tried once, not again until a reload
}

TEST_F(BoosterWindowTest, MinimisingHidesTheViewAndTheWindowCountsAsNotVisible) {
  BoosterWindow& b = open();
  desk.shown.insert(b.hwnd);
  EXPECT_TRUE(b.Visible());
  view->calls.clear();
  proc(msg::kSize, msg::kSizeMinimized);
  EXPECT_FALSE(b.Visible());
  proc(msg::kSize, 0);
  EXPECT_TRUE(b.Visible());
  EXPECT_EQ(view->calls, (std::vector<std::string>{"hide", "show", "resize"}));
  proc(msg::kActivate, 0);
  proc(msg::kActivate, 1);
  EXPECT_EQ(posts("focus"), (std::vector<std::string>{R"({"type":"focus","on":false})",
                                                      R"({"type":"focus","on":true})"}));
}

TEST_F(BoosterWindowTest, OwnGamesAreAddedOnceAtMostFortyAndRemovedOnlyByTheirIds) {
  BoosterWindow& b = open();
  const std::string path = "C:\\Games\\Quake\\quake.exe";
  games->Choose({path, "c:\\games\\QUAKE\\Quake.EXE"});
  say(R"({"a":"addgame"})");
  say(R"({"a":"addgame"})");
  settle();
  ASSERT_EQ(customGames().size(), 1u);
  EXPECT_EQ(customGames()[0].Id, "my-" + Sha256Hex("c:\\games\\quake\\quake.exe").substr(0, 10));
  EXPECT_EQ(customGames()[0].Name, "Title of " + path);
  ASSERT_EQ(games->Dialogs().size(), 2u);
  EXPECT_EQ(games->Dialogs()[0], (std::pair<std::uintptr_t, std::string>{
                                     b.hwnd, "Quv — выбери программу игры (.exe)"}));
  EXPECT_TRUE(logged("ускоритель: своя игра \"Title of C:\\\\Games\\\\Quake\\\\quake.exe\""));

  // Forty at most: the 41st is not kept and not logged.
  core().settings->Update([](SettingsRecord& r) {
    while (r.CustomGames.size() < kMaxCustomGames)
      r.CustomGames.push_back({.Id = "my-f" + std::to_string(r.CustomGames.size()), .Name = "F",
                               .Exe = "C:\\f" + std::to_string(r.CustomGames.size()) + ".exe"});
  });
  games->Choose({"C:\\new.exe"});
  say(R"({"a":"addgame"})");
  settle();
  EXPECT_EQ(customGames().size(), kMaxCustomGames);
  EXPECT_FALSE(logged("new.exe"));

  say(R"({"a":"rmgame","id":"cs2"})");
  say(R"({"a":"rmgame","id":"my"})");
  settle();
  EXPECT_EQ(customGames().size(), kMaxCustomGames);
  const std::string id = customGames()[0].Id;
  say(R"({"a":"rmgame","id":")" + id + R"("})");
  settle();
  EXPECT_EQ(customGames().size(), kMaxCustomGames - 1);
  EXPECT_TRUE(logged("ускоритель: своя игра убрана " + id));
}

TEST_F(BoosterWindowTest, ActionsReachTheBoosterAndTheModel) {
  open();
  say(R"({"a":"play","id":"cs2"})");
  say(R"({"a":"boost","id":"doom"})");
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
  Signal asked, answer;
  service.answer = [&](const Request& r) -> std::expected<Response, std::string> {
    Response on{.OK = true, .Status = Status{.State = "on", .Via = "de-1"}};
    if (r.Op == "stop") {
      asked.Fire();
      answer.WaitFor(10s);
      on.Status->State = "off";
    }
    return on;
  };
  start();  // its first poll finds the connection on
  ASSERT_TRUE(core().model.WaitIdle(10s));
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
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
  const platform::Handle w = b.hwnd;
  proc(msg::kClose);
  EXPECT_TRUE(view->closed);
  EXPECT_EQ(desk.destroyed.back(), w);
  EXPECT_TRUE(logged("ускоритель: окно закрыто"));
  app->drain();
  EXPECT_EQ(app->Booster(), nullptr);
  // A new one starts from nothing.
  app->ShowBooster();
  EXPECT_EQ(desk.created.size(), 3u);
}

}  // namespace
}  // namespace quv
