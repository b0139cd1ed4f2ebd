// The connection panel's real window logic against its real page in a headless browser: the
// application over fakes of the desktop and the service, the browser over its DevTools pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/booster/booster.hpp"
#include "app/profiles/profile_store.hpp"
#include "app/settings.hpp"
#include "app/views/pages.hpp"
#include "base/files.hpp"
#include "app/views/panel.hpp"
#include "app/views/windows.hpp"
#include "app_in_browser.hpp"
#include "fake_games.hpp"
#include "saved_setup.hpp"
#include "webview/cdp.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

class PanelInBrowser : public test::AppInBrowser {
 protected:
  void SetUp() override {
    InitWithBrowser({330, 480});
    platform.Windows = ProgramWindows();
  }
  std::string eval(std::string_view script) { return evalIn(panel().view, script); }
  Panel& panel() { return *dynamic_cast<Panel*>(app->Panel()); }
  webview::CdpView& view() { return static_cast<webview::CdpView&>(*panel().view); }

  // The panel opened from the tray with its page loaded and ready, and a recorder of what the
  // page receives from now on.
  Panel& open() {
    start();
    app->panelFromTray();
    EXPECT_NE(app->Panel(), nullptr);
    EXPECT_TRUE(run([&] { return panel().ready; })) << "the page did not say ready";
    EXPECT_EQ(eval(R"(window.__got = [];
      window.chrome.webview.addEventListener("message", (e) => window.__got.push(e.data)); 1)"),
              "1");
    return panel();
  }
  // The state messages the page received since open().
  int statesReceived() {
    const std::string n = eval(R"(window.__got.filter((t) => JSON.parse(t).type === "state").length)");
    return std::atoi(n.c_str());
  }
};

TEST_F(PanelInBrowser, ReadyBringsTheStateOnceAndEveryShowingBringsItAgain) {
  Panel& p = open();
  // The state pushed at "ready" is on the page.
  const View v = core().model.Snapshot();
  EXPECT_EQ(eval(R"(document.getElementById("word").textContent)"), "\"" + v.Word + "\"");
  // The page reports its own height in the frame after its first render, after "ready".
  EXPECT_TRUE(run([&] { return p.heightCSS != kPanelHeightCSS; }));

  app->render();
  app->render();
  EXPECT_EQ(statesReceived(), 0);  // nothing new
  p.hide();
  app->panelFromTray();
  EXPECT_EQ(statesReceived(), 1);
  EXPECT_EQ(eval(R"(JSON.parse(window.__got[window.__got.length - 1]).type)"), "\"shown\"");
}

TEST_F(PanelInBrowser, TheOrbEnterAndEscapeReachTheApplication) {
  Panel& p = open();
  EXPECT_EQ(eval(R"(document.getElementById("orb").click(); 1)"), "1");
  ASSERT_TRUE(run([&] { return logged("окошко «Связи»: кнопка"); }));

  ASSERT_TRUE(p.visible);
  view().PressKey(27);  // Escape
  EXPECT_TRUE(run([&] { return !p.visible; }));
}

TEST_F(PanelInBrowser, ReloadPrintAndFindAreKeptFromThePage) {
  open();
  EXPECT_EQ(eval(R"(window.__keys = [];
    addEventListener("keydown", (e) => window.__keys.push(e.keyCode)); 1)"), "1");
  view().PressKey(116);  // F5
  desk.keysDown.insert(platform::vk::kControl);
  view().PressKey(82, 2);  // Ctrl+R
  view().PressKey(80, 2);  // Ctrl+P
  view().PressKey(70, 2);  // Ctrl+F
  view().PressKey(65, 2);  // Ctrl+A goes to the page
  // Keys reach the page on their own schedule, in order: once Ctrl+A is there, so is anything
  // pressed before it.
  EXPECT_TRUE(run([&] { return eval("window.__keys.length") != "0"; }));
  EXPECT_EQ(eval("JSON.stringify(window.__keys)"), R"("[65]")");
}

TEST_F(PanelInBrowser, ThePageCannotLeaveOrOpenWindows) {
  open();
  const std::string source = view().Source();
  eval(R"(location.href = "https://example.com/"; 1)");
  ASSERT_TRUE(run([&] { return view().NavigationsRefused() == 1; })) << "never offered";
  eval(R"(window.open("https://example.com/popup"); 1)");
  ASSERT_TRUE(run([&] { return view().PopupsHandled() == 1; })) << "never offered";
  // Still our page, still answering.
  EXPECT_EQ(eval(R"(document.title)"), "\"Quv — Связь\"");
  EXPECT_EQ(view().Source(), source);
}

TEST_F(PanelInBrowser, ARendererCrashReloadsThePageABrowserCrashRestartsTheBrowser) {
  Panel& p = open();
  view().CrashRenderer();
  ASSERT_TRUE(run([&] { return logged("окошко «Связи»: у движка упал процесс (вид 1)"); }));
  ASSERT_TRUE(run([&] { return p.ready; })) << "the page did not come back";
  EXPECT_EQ(eval(R"(document.title)"), "\"Quv — Связь\"");

  auto* env = dynamic_cast<webview::CdpEnv*>(app->Browsers().Current().get());
  ASSERT_NE(env, nullptr);
  env->KillBrowser();
  ASSERT_TRUE(run([&] { return logged("браузер WebView2 заводится заново (1): процесс браузера (окошко «Связи»)"); }));
  ASSERT_TRUE(run([&] { return p.view && p.ready; })) << "no new browser";
  EXPECT_EQ(eval(R"(document.title)"), "\"Quv — Связь\"");
}

// The last game, detected in a Steam library, comes to the panel with its picture through the
// art keys and plays from the card.
TEST_F(PanelInBrowser, TheLastGameShowsWithItsPictureAndPlays) {
  const std::string data = local.File("Quv");
  ServerProfile server = test::TwoEntrancesProfile();
  server.Games = {{.ID = "cs2", .Name = "Counter-Strike 2", .Process = {"cs2"}, .Steam = 730}};
  // Games routing in the configuration: the status view has its games part only then.
  test::WriteSavedSetup(data, server, test::kTwoEntrancesConfig);
  SettingsRecord settings;
  settings.LastGame = "cs2";
  settings.LastGameAt =
      std::chrono::duration_cast<std::chrono::seconds>(time.Now().time_since_epoch()).count() - 86400;
  writeFile(JoinPath(data, "settings.json"), EncodeSettings(settings));

  const std::string steam = local.File("Steam");
  writeFile(JoinPath(JoinPath(steam, "steamapps"), "libraryfolders.vdf"),
            "\"libraryfolders\" { \"0\" { \"path\" \"" + steam + "\" \"apps\" { \"730\" \"1\" } } }");
  const std::string hero = JoinPath(JoinPath(JoinPath(JoinPath(steam, "appcache"), "librarycache"), "730"),
                                    "library_hero.jpg");
  std::filesystem::create_directories(PathFromUtf8(hero).parent_path());
  std::filesystem::copy_file(std::filesystem::path(QUV_WEB_DIR) / "sky" / "aurora-0.webp",
                             PathFromUtf8(hero));
  auto host = std::make_shared<test::FakeGames>(games::Paths{.Steam = steam});
  platform.Games = host;

  open();
  core().games.Tick(true);
  ASSERT_TRUE(run([&] { return eval(R"(!document.getElementById("game-card").hidden)") == "true"; }))
      << "no game card";
  EXPECT_EQ(eval(R"(document.getElementById("game-name").textContent)"), "\"Counter-Strike 2\"");
  EXPECT_EQ(eval(R"(document.getElementById("game-note-text").textContent)"), "\"вчера\"");
  EXPECT_EQ(eval(R"(document.getElementById("game-art").src.slice(0, 11))"), "\"data:image/\"");
  ASSERT_TRUE(run([&] {
    return eval(R"(document.getElementById("game-art").complete && document.getElementById("game-art").naturalWidth > 0)") == "true";
  })) << "the picture did not decode";
  if (const char* out = std::getenv("QUV_PAGES_OUT")) {
    const auto png = view().Screenshot(330, 480);
    if (png) std::ofstream(std::filesystem::path(out) / "e2e-last-game.png", std::ios::binary) << *png;
  }

  EXPECT_EQ(eval(R"(document.getElementById("btn-play").hidden)"), "false");
  EXPECT_EQ(eval(R"(document.getElementById("btn-play").click(); 1)"), "1");
  ASSERT_TRUE(run([&] { return !host->Started().empty(); }));
  EXPECT_EQ(host->Started()[0], games::Launch{.URL = "steam://rungameid/730"});
  EXPECT_TRUE(logged("окошко «Связи»: «Играть» cs2"));
}

}  // namespace
}  // namespace quv
