/*
 * Drives the real panel window against a fake desktop, browser runtime and service. Showing the
 * panel creates its window, then a browser environment, then a view in it, and only then loads the
 * page; the tests complete the two browser steps by hand. After that say() plays a message from
 * the page, and the results are read from the view's calls, the desktop and the log. Work put off
 * until after the current message runs in drain(), and background work is finished by WaitIdle(),
 * so checks on either come after those calls.
 */
#include "app/views/panel.hpp"

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app/views/pages.hpp"
#include "app/views/windows.hpp"
#include "fake_games.hpp"
#include "saved_setup.hpp"
#include "window_fixture.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

// What the page receives for the service that does not answer, shown from the tray.
constexpr const char* kNoServiceState =
    R"({"type":"state","phase":"noService","orb":"off","failed":true,"word":"Служба не отвечает",)"
    R"("trouble":"Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — )"
    R"(поставь Quv заново.","server":"Авто, самый быстрый","pinned":"","entrances":null,"keepOn":true,)"
    R"("isKeys":false,"foreign":false,"refreshing":false,"adding":false,"cabinet":false,"fromTray":true})";

class PanelTest : public test::WindowTest<Panel> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    useFakeWindows(false);  // the real panel, fake cinema and booster windows
  }

  std::vector<std::string> posts() const { return calls("post "); }
  // Counts the state messages alone, because others such as "shown" go to the page through the
  // same calls.
  std::size_t statePosts() const {
    return std::ranges::count_if(posts(), [](const std::string& p) { return p.starts_with(R"({"type":"state")"); });
  }
};

// The second panelFromTray() comes while the browser is still pending and must add neither a
// window nor another environment request.
TEST_F(PanelTest, MadeOnceHiddenWithItsFrameThenItsPageIsLoaded) {
  desk.dpi = 144;
  start();
  app->panelFromTray();
  app->panelFromTray();
  ASSERT_EQ(desk.created.size(), 2u);  // the message window, then the panel
  const auto& c = desk.created[1];
  EXPECT_EQ(c.cls, "QuvPanel");
  EXPECT_EQ(c.title, "Quv — Связь");
  EXPECT_EQ(c.exStyle, 0x88u);
  EXPECT_EQ(c.style, 0x82000000u);
  // The size is scaled from 96 DPI: 330 * 144 / 96 = 495 and 480 * 144 / 96 = 720.
  EXPECT_EQ(c.width, 495);
  EXPECT_EQ(c.height, 720);
  ASSERT_EQ(desk.frames.size(), 1u);
  EXPECT_EQ(std::tie(desk.frames[0].r, desk.frames[0].g, desk.frames[0].b),
            std::make_tuple(std::uint8_t{52}, std::uint8_t{66}, std::uint8_t{106}));

  ASSERT_EQ(runtime.pending.size(), 1u);  // one environment for the panel
  // The environment and the view arrive separately. The view is requested only once the
  // environment is there, with the panel's window as its parent.
  env = runtime.Complete();
  ASSERT_EQ(env->pending.size(), 1u);
  const auto& o = env->pending[0].view->options;
  EXPECT_EQ(env->pending[0].parent, app->Panel()->Window());
  EXPECT_EQ(std::tie(o.Background.Red, o.Background.Green, o.Background.Blue),
            std::make_tuple(std::uint8_t{14}, std::uint8_t{28}, std::uint8_t{64}));
  EXPECT_FALSE(o.DevTools);
  EXPECT_FALSE(o.ContextMenus);
  EXPECT_TRUE(o.UserAgentTail.empty());
  view = env->Complete();
  EXPECT_TRUE(logged("окошко «Связи»: браузер <nil>"));
  ASSERT_FALSE(view->calls.empty());
  EXPECT_EQ(view->calls.back(), "html " + PanelPage());
}

TEST_F(PanelTest, AWindowThatCannotBeMadeIsLoggedAndNothingOpens) {
  desk.failCreate = "QuvPanel";
  start();
  app->panelFromTray();
  EXPECT_EQ(app->Panel(), nullptr);
  EXPECT_TRUE(logged("окошко «Связи» не создалось: окно не создалось"));
  EXPECT_TRUE(runtime.pending.empty());
}

// Quitting between the two browser steps leaves a view request that nobody can cancel. The late
// view has to be closed on arrival and must not be given the page, since its window is gone.
TEST_F(PanelTest, AViewArrivingForAClosedPanelIsClosedAtOnce) {
  start();
  app->panelFromTray();
  env = runtime.Complete();
  app->Quit();
  view = env->Complete();
  EXPECT_TRUE(view->closed);
  EXPECT_TRUE(view->calls.empty());
}

TEST_F(PanelTest, ShowingStandsBesideTheIconInFrontAndAsksForAFreshStatus) {
  desk.trayRect = platform::Rect{1800, 1050, 1824, 1074};
  desk.workArea = {0, 0, 1920, 1040};
  Panel& p = open();
  const auto before = service.Requests().size();
  say(R"({"a":"ready"})");
  // Hidden and cleared first, so that the calls and placements below come from one showing of an
  // already loaded page.
  p.hide();
  view->calls.clear();
  desk.placements.clear();
  app->panelFromTray();

  EXPECT_TRUE(logged("окошко «Связи»: у часов true, якорь {1800 1050 1824 1074}"));
  ASSERT_EQ(desk.placements.size(), 1u);
  // Centred on the icon the left edge would be 1812 - 165 = 1647, but the limit is 1920 - 12 - 330
  // = 1578. The top is 1040 - 12 - 480 = 548.
  const auto& at = desk.placements[0];
  EXPECT_EQ(at.after, platform::kTopmost);
  EXPECT_EQ(at.flags, 0x10u);
  // Centred on the icon, pushed left to keep 12 pixels from the edge, 12 above the work area.
  EXPECT_EQ(std::tie(at.x, at.y, at.width, at.height), std::make_tuple(1578, 548, 330, 480));
  EXPECT_TRUE(desk.shown.contains(p.hwnd));
  EXPECT_EQ(desk.foreground.back(), p.hwnd);
  // The full state again, then the view focused and told it was shown.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"show", "post " + std::string(kNoServiceState),
                                                   "focus", R"(post {"type":"shown"})"}));
  // The poll runs in the background, so its request is certain to be counted only after the wait.
  EXPECT_TRUE(app->WaitIdle(10s));
  EXPECT_GT(service.Requests().size(), before);  // the status poll

  // Without the icon's rectangle the cursor stands in for it.
  p.hide();
  desk.trayRect.reset();
  desk.cursor = std::pair{500, 300};
  app->panelFromTray();
  EXPECT_TRUE(logged("якорь {492 292 508 308}"));
}

TEST_F(PanelTest, StateIsSentOnlyToAReadyPageAndOnlyWhenItChanged) {
  Panel& p = open();
  app->render();
  EXPECT_EQ(statePosts(), 0u);  // the page has not said "ready"

  say(R"({"a":"ready"})");
  EXPECT_EQ(statePosts(), 1u);
  app->render();
  app->render();
  EXPECT_EQ(statePosts(), 1u);

  // The status changes: the page gets the new one, once.
  service.Reply(Response{.OK = true, .Status = Status{.State = "off"}});
  // Polled directly, so the new status is in the model before the two renders. The first render
  // sends it and the second finds nothing new.
  core().model.Poll(Context());
  app->render();
  app->render();
  EXPECT_EQ(statePosts(), 2u);
  EXPECT_NE(posts().back().find(R"("phase":"noSetup")"), std::string::npos) << posts().back();

  app->panelFromTray();  // showing forces it
  EXPECT_EQ(statePosts(), 3u);
  EXPECT_EQ(posts().back(), R"({"type":"shown"})");
  // A second "ready" means the page lost what it had been sent, so the state goes out again
  // although it did not change.
  say(R"({"a":"ready"})");  // a reloaded page gets everything again, and knows it is shown
  EXPECT_EQ(statePosts(), 4u);
  EXPECT_EQ(posts().back(), R"({"type":"shown"})");
  (void)p;
}

// Both limits are exclusive: 60 and 2000 are refused, 61 and 1999 taken. The cases build on each
// other, because a refused size keeps the previous height; that is why -5 expects the 1999 of the
// case before it.
TEST_F(PanelTest, SizeIsTakenWithinLimitsAndPlacesAVisiblePanel) {
  Panel& p = open();
  app->panelFromTray();
  const struct {
    int h;
    int expected;
  } cases[] = {{60, 480}, {2000, 480}, {61, 61}, {1999, 1999}, {-5, 1999}, {400, 400}};
  for (const auto& c : cases) {
    desk.placements.clear();
    say(fmt::format(R"({{"a":"size","h":{}}})", c.h));
    EXPECT_EQ(p.heightCSS, c.expected) << c.h;
    // Every accepted height here equals the expected one, so the comparison tells whether the
    // panel should have been placed again.
    EXPECT_EQ(desk.placements.size(), c.h == c.expected ? 1u : 0u) << c.h;
  }
  // A hidden panel remembers the height but is not moved.
  p.hide();
  desk.placements.clear();
  say(R"({"a":"size","h":300})");
  EXPECT_EQ(p.heightCSS, 300);
  EXPECT_TRUE(desk.placements.empty());
}

// Every action of the page reaches the model, the booster, the settings or the program with its
// own arguments; the program's other windows are reached after the panel hid.
TEST_F(PanelTest, ActionsReachTheModelAndTheApplication) {
  const std::string data = local.File("Quv");
  ServerProfile server = test::TwoEntrancesProfile();
  test::WriteSavedSetup(data, server, test::kTwoEntrancesConfig);
  ASSERT_TRUE(secrets.Write(kLinkSecret, test::kOwnLink));
  const std::string exe = local.File("own.exe");
  (void)writeFile(exe, "MZ");
  SettingsRecord settings;
  settings.CustomGames = {{"my-own", "Своя", exe}};
  (void)writeFile(JoinPath(data, "settings.json"), EncodeSettings(settings));
  auto host = std::make_shared<test::FakeGames>();
  platform.Games = host;
  // Every download gets the same profile, so "refresh" and "add" are told apart by the address
  // that was fetched.
  auto transport = std::make_shared<test::FakeTransport>(
      [](const test::SeenRequest&) { return test::FakeReply{.body = test::ProfileAnswer(test::kTwoEntrancesConfig)}; });
  platform.HTTP = transport;
  std::atomic<bool> on = false;
  // The fake service remembers start and stop, so later status answers agree with what the page
  // asked for.
  service.answer = [&on](const Request& r) -> std::expected<Response, std::string> {
    if (r.Op == "start") on = true;
    if (r.Op == "stop") on = false;
    return Response{.OK = true, .Status = Status{.State = on ? "on" : "off"}};
  };
  // Atomic because the probes run in tasks of their own while the test reads the count.
  std::atomic<int> probes = 0;

  // Measured from the panel's first showing on, in a task of its own: set before it.
  start();
  // Without a gap the "ping" case can measure again straight after the measurement made by the
  // showing.
  core().model.ProbeGap = 0s;
  core().model.Probe = [&probes](const Context&, const xray::ProbeTarget&) {
    ++probes;
    return ProbeResult{};
  };
  Panel& p = open();
  core().games.Tick(true);  // the user's own game is found
  // These counts run over the whole test and are not reset between cases, so a check for exactly 1
  // also proves that no earlier case sent the same request.
  auto requests = [this](std::string_view op) {
    return std::ranges::count(service.Requests(), std::string(op), &Request::Op);
  };
  auto fetched = [&transport](std::string_view url) {
    return std::ranges::count(transport->Seen(), std::string(url), &test::SeenRequest::url);
  };
  auto setting = [this](auto field) { return core().settings->Read(field); };

  // The cases share one application and their order matters. The cabinet address carries tok456
  // from the link given by "add", so "add" has to come first; "forget" erases the stored link and
  // therefore stands last.
  const struct {
    const char* action;
    std::function<bool()> reached;
  } cases[] = {
      {R"({"a":"ping"})", [&] { return probes == 2; }},
      {R"({"a":"choose","id":"nl-1"})", [&] { return core().profile->Pinned() == "nl-1"; }},
      {R"({"a":"keepOn","on":false})",
       [&] { return !core().model.KeepOn() && setting([](const SettingsRecord& r) { return r.KeepOn; }) == false; }},
      {R"({"a":"games","on":false})",
       [&] { return core().model.NoGames() && setting([](const SettingsRecord& r) { return r.NoGames; }); }},
      {R"({"a":"refresh"})", [&] { return fetched(test::kOwnLink) == 1; }},
      {R"({"a":"add","text":"https://sub.quv.example/sub/tok456"})",
       [&] { return fetched("https://sub.quv.example/sub/tok456") == 1; }},
      {R"({"a":"play","id":"my-own"})",
       [&] { return host->Started() == std::vector<games::Launch>{{.Exe = exe}}; }},
      {R"({"a":"toggle"})", [&] { return requests("start") == 1; }},
      {R"({"a":"cinema"})", [&] { return cinema && cinema->shown == std::vector<std::string>{""} && !p.visible; }},
      {R"({"a":"booster"})", [&] { return booster && booster->shows == 1 && !p.visible; }},
      {R"({"a":"cabinet"})",
       [&] { return desk.opened == std::vector<std::string>{"https://sub.quv.example/lk/tok456"} && !p.visible; }},
      {R"({"a":"close"})", [&] { return !p.visible; }},
      {R"({"a":"forget"})", [&] {
         return requests("forget") == 1 && !secrets.Read(kLinkSecret) &&
                setting([](const SettingsRecord& r) { return r.ClipboardOff; });
       }},
  };
  // The panel is shown again for each case, because "cinema", "booster", "cabinet" and "close"
  // leave it hidden.
  for (const auto& c : cases) {
    app->panelFromTray();  // a showing measures the entrances itself
    ASSERT_TRUE(app->WaitIdle(10s));
    time.Advance(4s);
    // Reset only after the showing's own measurement has finished. The "ping" case then counts
    // exactly 2, one probe for each entrance of the profile.
    probes = 0;
    say(c.action);
    // The action may pass through application tasks, model tasks and work posted to the window's
    // thread, so all three are finished before the result is checked.
    ASSERT_TRUE(app->WaitIdle(10s)) << c.action;
    ASSERT_TRUE(core().model.WaitIdle(30s)) << c.action;
    app->drain();
    EXPECT_TRUE(c.reached()) << c.action;
  }

  // Anything else is ignored.
  const auto before = service.Requests().size();
  for (const char* text : {"not json", R"({"a":"unknown"})", R"(["toggle"])"}) say(text);
  ASSERT_TRUE(app->WaitIdle(10s));
  EXPECT_EQ(service.Requests().size(), before);

  // Quitting destroys the panel and closes the view whose message is still being handled, so it
  // waits until that message is done.
  say(R"({"a":"quit"})");
  EXPECT_EQ(desk.quits, 0);  // after the current message
  app->drain();
  EXPECT_EQ(desk.quits, 1);
  EXPECT_EQ(app->Panel(), nullptr);
  EXPECT_TRUE(view->closed);
}

// The page gets no answer about a failed start here; the request and the failure are both found in
// the log under the id the page sent.
TEST_F(PanelTest, AGameThatDoesNotStartIsLogged) {
  open();
  say(R"({"a":"play","id":"game-7"})");
  ASSERT_TRUE(app->WaitIdle(10s));
  EXPECT_TRUE(logged("окошко «Связи»: «Играть» game-7"));
  EXPECT_TRUE(logged("ускоритель: game-7 не запустилась"));
}

TEST_F(PanelTest, ThePageKeepsToItselfNoReloadPrintFindNavigationOrWindows) {
  open();
  const auto& o = view->options;
  const struct {
    std::uint32_t vk;
    bool ctrl, handled;
  } keys[] = {{116, false, true}, {116, true, true}, {82, true, true},  {80, true, true},
              {70, true, true},   {82, false, false}, {65, true, false}, {13, false, false}};
  for (const auto& k : keys) {
    // The callback receives only the key code. Ctrl is read from the keyboard state, so the
    // previous case's key must be released first.
    desk.keysDown.clear();
    if (k.ctrl) desk.keysDown.insert(platform::vk::kControl);
    EXPECT_EQ(o.OnKey(0, k.vk), k.handled) << k.vk << " ctrl " << k.ctrl;
  }
  // True means the panel stops the navigation or the new window; false lets the page's own data:
  // and about: addresses load.
  EXPECT_TRUE(o.OnNavigationStarting("https://example.com/", true));
  EXPECT_TRUE(o.OnNavigationStarting("file:///c:/windows/", false));
  EXPECT_FALSE(o.OnNavigationStarting("data:text/html,x", false));
  EXPECT_FALSE(o.OnNavigationStarting("about:blank", false));
  EXPECT_TRUE(o.OnNewWindow("https://example.com/", true));
}

TEST_F(PanelTest, WindowMessages) {
  Panel& p = open();
  app->panelFromTray();
  view->calls.clear();
  EXPECT_EQ(proc(msg::kSize), 0);
  EXPECT_EQ(proc(msg::kEraseBackground), 1);
  EXPECT_EQ(proc(msg::kSetFocus), 0);
  EXPECT_EQ(proc(msg::kActivate, 1), 0);
  // One "focus" comes from the focus message and one from activation; erasing the background
  // reaches no view call.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"resize", "focus", "focus"}));

  // Losing activation hides after the current message; the tray click that took it does not
  // open it again.
  proc(msg::kActivate, platform::kWaInactive);
  EXPECT_TRUE(p.visible);
  app->drain();
  EXPECT_FALSE(p.visible);
  EXPECT_FALSE(desk.shown.contains(p.hwnd));
  EXPECT_EQ(view->calls.back(), "hide");
  // This stands for the click on the tray icon that has just deactivated the panel. Without the
  // pause the click would hide the panel and reopen it at once; 400 ms later a click counts as a
  // new one.
  app->togglePanelFromTray();
  EXPECT_FALSE(p.visible);
  time.Advance(400ms);
  app->togglePanelFromTray();
  EXPECT_TRUE(p.visible);

  proc(msg::kClose);
  EXPECT_FALSE(p.visible);
  EXPECT_NE(app->Panel(), nullptr);  // hidden, not destroyed
  EXPECT_TRUE(desk.destroyed.empty());
}

TEST_F(PanelTest, ARendererFailureReloadsThePageABrowserFailureRestartsTheBrowser) {
  Panel& p = open();
  say(R"({"a":"ready"})");
  view->calls.clear();
  view->options.OnProcessFailed(1);
  // The callback only posts the work: the page still counts as ready until drain(). The reload
  // then clears the flag, which holds back states until the new page says "ready".
  EXPECT_TRUE(p.ready);
  app->drain();
  EXPECT_TRUE(logged("окошко «Связи»: у движка упал процесс (вид 1)"));
  EXPECT_FALSE(p.ready);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"html " + PanelPage()}));

  view->options.OnProcessFailed(4);  // only logged
  app->drain();
  EXPECT_EQ(view->calls.size(), 1u);

  view->options.OnProcessFailed(0);
  app->drain();
  EXPECT_TRUE(logged("процесс браузера (окошко «Связи»)"));
  EXPECT_TRUE(view->closed);
  // The panel keeps its window but has no view until the new environment delivers one, so code
  // that uses the view must allow for null in between.
  EXPECT_EQ(p.view, nullptr);
  ASSERT_EQ(runtime.pending.size(), 1u);  // a new environment, and a new view in it
  auto again = runtime.Complete();
  ASSERT_EQ(again->pending.size(), 1u);
  auto fresh = again->Complete();
  EXPECT_EQ(p.view, fresh);
}

}  // namespace
}  // namespace quv
