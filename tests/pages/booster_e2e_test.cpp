// The booster window's real logic against its real page in a headless browser: the application
// over fakes of the desktop, the service and the computer's games, the browser over its DevTools
// pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/booster/booster_view.hpp"
#include "app/settings.hpp"
#include "app/views/booster_window.hpp"
#include "app/views/windows.hpp"
#include "app_in_browser.hpp"
#include "fake_games.hpp"
#include "saved_setup.hpp"
#include "webview/cdp.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

long long msSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               from)
      .count();
}

class BoosterInBrowser : public test::AppInBrowser {
 protected:
  void SetUp() override {
    InitWithBrowser({1180, 780});
    platform.Games = games;
    platform.Windows = ProgramWindows();
    platform.Windows.Panel = {};
    platform.Windows.Cinema = {};
    // Our setup with game routing, two catalog games and a program of the user's own that
    // detection finds.
    ServerProfile server = test::TwoEntrancesProfile();
    server.Games = {Info{.ID = "cs2", .Name = "Counter-Strike 2", .Process = {"cs2"}},
                    Info{.ID = "dota", .Name = "Dota 2", .Process = {"dota2"}}};
    test::WriteSavedSetup(local.File("Quv"), server, test::kTwoEntrancesConfig);
    exe = local.File("quake.exe");
    std::ofstream(exe) << "MZ";
  }
  BoosterWindow& window() { return *dynamic_cast<BoosterWindow*>(app->Booster()); }
  std::string eval(std::string_view script) { return evalIn(window().view, script); }
  bool until(std::string_view expression) {
    return run([&] { return eval(expression) == "true"; });
  }
  // The window opened with its page ready and a first state shown.
  BoosterWindow& open() {
    start();
    core().settings->Update([&](SettingsRecord& r) {
      r.CustomGames = {{.Id = "my-quake", .Name = "Quake", .Exe = exe}};
    });
    const auto from = std::chrono::steady_clock::now();
    app->ShowBooster();
    EXPECT_TRUE(run([&] { return app->Booster() && window().ready; })) << "the page never said ready";
    std::printf("[ figure ] showBooster to the page's \"ready\": %lld ms\n", msSince(from));
    EXPECT_TRUE(app->WaitIdle(10s));
    EXPECT_TRUE(until("document.querySelectorAll('#shelf-row .card').length === 1"));
    return window();
  }
  std::vector<CustomGame> customGames() {
    return core().settings->Read([](const SettingsRecord& r) { return r.CustomGames; });
  }

  std::shared_ptr<test::FakeGames> games = std::make_shared<test::FakeGames>();
  std::string exe;
};

TEST_F(BoosterInBrowser, ThePageShowsTheRecordAndAChangeArrivesAtOnce) {
  BoosterWindow& b = open();
  // The user's own game on the shelf; the library has every catalog game.
  EXPECT_EQ(eval("document.querySelector('#shelf-row .card').dataset.id"), "\"my-quake\"");
  EXPECT_EQ(eval("document.getElementById('btn-conn').textContent.trim().length > 0"), "true");

  // One state round trip: a record with a new name reaches the page.
  BoosterView v = core().games.View();
  ASSERT_FALSE(v.Mine.empty());
  v.Mine[0].Name = "Quake Renamed";
  v.All[0].Name = "Quake Renamed";
  const auto from = std::chrono::steady_clock::now();
  b.state(v);
  ASSERT_TRUE(until("document.body.textContent.includes('Quake Renamed')"));
  std::printf("[ figure ] one state round trip (post to shown): %lld ms\n", msSince(from));
}

TEST_F(BoosterInBrowser, ThePagesButtonsReachTheWindow) {
  open();
  // Disconnected: the main button asks to boost, which starts the game once the wait is over.
  eval("document.getElementById('btn-main').click(); 1");
  ASSERT_TRUE(run([&] { return logged("ускоритель: «Ускорить» my-quake"); }));
  ASSERT_TRUE(app->WaitIdle(10s));
  EXPECT_EQ(games->Started().size(), 1u);

  eval("document.getElementById('btn-conn').click(); 1");
  EXPECT_TRUE(run([&] { return logged("ускоритель: связь → true"); }));

  // A program of one's own, chosen in the dialog, reaches the shelf.
  const std::string doom = local.File("doom.exe");
  std::ofstream(doom) << "MZ";
  games->Choose({doom});
  eval("document.getElementById('btn-addgame').click(); 1");
  ASSERT_TRUE(run([&] { return customGames().size() == 2; }));
  EXPECT_TRUE(until("document.querySelectorAll('#shelf-row .card').length === 2"));

  // Its remove mark takes it away again.
  const std::string id = customGames()[1].Id;
  eval("document.querySelector('#shelf-row .card[data-id=\"" + id + "\"] .card-rm').click(); 1");
  ASSERT_TRUE(run([&] { return customGames().size() == 1; }));
  EXPECT_TRUE(until("document.querySelectorAll('#shelf-row .card').length === 1"));
}

}  // namespace
}  // namespace quv
