#include "app/views/cinema.hpp"

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app/views/cinema_logic.hpp"
#include "app/views/windows.hpp"
#include "base/tasks.hpp"
#include "fake_dialer.hpp"
#include "saved_setup.hpp"
#include "window_fixture.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

// The page opened when there is none to return to. Its host is the one treated as the cinema in
// these tests.
constexpr const char* kHome = "https://quv-cinema.example/";
constexpr const char* kFeed = "https://quv-cinema.example/feed";

class CinemaTest : public test::WindowTest<Cinema> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The network as the error page's probe sees it: off, or the cinema's host answering.
    dialer.SetNetwork(false);
    dialer.Name("quv-cinema.example", {"192.0.2.7"});
    dialer.Otherwise({.refuses = true});
    dialer.Script("192.0.2.7:443", {});
    platform.Dialer = &dialer;
    platform.Windows.Panel = [this](Shell& s) {
      auto p = std::make_unique<test::FakePanel>(s.Browsers());
      panel = p.get();
      return p;
    };
  }

  // A navigation to url that starts and completes.
  void load(const std::string& url, bool ok = true, int status = 0) {
    EXPECT_FALSE(view->options.OnNavigationStarting(url, true)) << url;
    view->source = url;
    view->options.OnNavigationCompleted(ok, status);
  }
  bool timer(std::uintptr_t id) const { return desk.timers.contains(id); }

  test::FakeDialer dialer;
};

TEST_F(CinemaTest, OpensCentredAtTheSystemDpiWithTheViewItNeeds) {
  desk.dpi = 120;
  desk.workArea = {0, 0, 1500, 900};
  start();
  app->ShowCinema("");
  ASSERT_EQ(desk.created.size(), 2u);
  const auto& c = desk.created[1];
  EXPECT_EQ(c.cls, "QuvCinema");
  EXPECT_EQ(c.title, "Quv");
  EXPECT_EQ(c.style, 0x02CF0000u);
  EXPECT_EQ(c.exStyle, 0u);
  EXPECT_EQ(c.width, 1500);  // 1600 scaled pixels do not fit
  EXPECT_EQ(c.height, 900);  // nor do 1025
  EXPECT_EQ(c.x, 0);
  ASSERT_EQ(desk.captions.size(), 1u);
  EXPECT_EQ(desk.captions[0].r, 24);
  EXPECT_EQ(desk.darkTitles.size(), 1u);
  EXPECT_EQ(desk.shows.back().second, platform::sw::kShowNormal);

  makeView();
  EXPECT_EQ(view->options.UserAgentTail, "Quv/1.0.16");
  EXPECT_FALSE(view->options.DevTools);
  EXPECT_TRUE(view->options.ContextMenus);
  EXPECT_EQ(view->options.Background.Blue, 82);
  // The bridge, the push shim, the plain effects, then the home page.
  const std::vector<std::string> scripts = calls("script ");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], bridgeScript());
  EXPECT_EQ(scripts[1], pushScript());
  EXPECT_EQ(scripts[2], liteScript());
  EXPECT_EQ(calls("navigate "), std::vector<std::string>{kHome});
  EXPECT_EQ(view->calls.back(), "focus");

  // A second showing with a page only navigates and brings the window forward.
  app->ShowCinema(kFeed);
  EXPECT_EQ(desk.created.size(), 2u);
  EXPECT_EQ(calls("navigate ").back(), kFeed);
}

TEST_F(CinemaTest, FullEffectsLeaveOutThePlainEffectsScript) {
  start();
  // Changed before open(), since the scripts are registered when the view is made.
  core().settings->Update([](SettingsRecord& r) { r.Effects = "full"; });
  open();
  // The bridge and the push shim remain.
  EXPECT_EQ(calls("script ").size(), 2u);
}

// An ordinary page of the cinema comes back. A player page, a page meant for another program and a
// foreign site all give way to the home page.
TEST_F(CinemaTest, ReopensTheRememberedPageOnlyWhenItIsOneToRemember) {
  const struct {
    const char* lastPage;
    const char* opened;
  } cases[] = {
      {"", kHome},
      {"https://quv-cinema.example/t/5", "https://quv-cinema.example/t/5"},
      {"https://quv-cinema.example/watch/5", kHome},
      {"https://quv-cinema.example/windows", kHome},
      {"https://elsewhere.example/", kHome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastPage);
    start();
    core().settings->Update([&](SettingsRecord& r) { r.LastPage = c.lastPage; });
    open();
    EXPECT_EQ(calls("navigate "), std::vector<std::string>{c.opened});
    app.reset();
    // The next app asks the runtime for an environment again, and open() completes that request
    // only when env is empty.
    env.reset();
  }
}

TEST_F(CinemaTest, SavedPlacementAndMaximisedFlagComeBack) {
  start();
  core().settings->Update([](SettingsRecord& r) {
    // Left, top, right and bottom of the normal rectangle, then 1 for maximised.
    r.Placement = std::array<std::int32_t, 5>{10, 20, 810, 620, 1};
  });
  app->ShowCinema("");
  ASSERT_EQ(desk.placementsSet.size(), 1u);
  EXPECT_EQ(desk.placementsSet[0].second.Normal, (platform::Rect{10, 20, 810, 620}));
  // The rectangle is restored as a normal window and maximised by the later show, so leaving the
  // maximised state returns to this place.
  EXPECT_EQ(desk.placementsSet[0].second.Show, platform::sw::kShowNormal);
  EXPECT_EQ(desk.shows.back().second, platform::sw::kShowMaximized);
}

TEST_F(CinemaTest, ClosingSavesPlaceAndPageAndHintsOnceButNeverAtQuit) {
  Cinema& c = open();
  // Without an icon near the clock there would be nothing for the balloon to point at.
  desk.trayPresent = true;
  // The part after # is dropped when the page is remembered.
  load("https://quv-cinema.example/t/9#ep2");
  // What the system reports at closing; it turns into 5, 6, 705, 506 and the maximised flag 1.
  desk.placementOf[c.hwnd] = {{5, 6, 705, 506}, platform::sw::kShowMaximized};
  proc(msg::kClose);
  SettingsRecord s = settings();
  EXPECT_EQ(s.Placement, (std::array<std::int32_t, 5>{5, 6, 705, 506, 1}));
  EXPECT_EQ(s.LastPage, "https://quv-cinema.example/t/9");
  EXPECT_TRUE(s.TrayHintShown);
  ASSERT_EQ(desk.balloons.size(), 1u);
  EXPECT_EQ(desk.balloons[0].title, "Quv остался у часов");
  EXPECT_EQ(desk.balloons[0].text, "Здесь включается связь. Выйти — правой кнопкой по значку.");
  EXPECT_TRUE(view->closed);
  // The window is gone but its record is still there until the queue runs, so asking it here is
  // allowed. After the drain c must not be used.
  EXPECT_FALSE(app->Cinema()->Exists());
  app->drain();
  EXPECT_EQ(app->Cinema(), nullptr);  // the record goes with the window

  // A player page is not remembered; the hint is not shown again.
  open();
  load("https://quv-cinema.example/watch/9");
  proc(msg::kClose);
  // The player page leaves the earlier remembered page alone instead of clearing it.
  EXPECT_EQ(settings().LastPage, "https://quv-cinema.example/t/9");
  EXPECT_EQ(desk.balloons.size(), 1u);
}

// The hint says that the program stays near the clock, which is not so when it quits; its one
// showing must not be used up here.
TEST_F(CinemaTest, ClosingAtQuitLeavesTheHintForLater) {
  open();
  desk.trayPresent = true;
  app->Quit();
  EXPECT_FALSE(settings().TrayHintShown);
  EXPECT_TRUE(desk.balloons.empty());
  EXPECT_TRUE(view->closed);
}

// The placement is taken before the window covers the monitor, because the system's answer changes
// afterwards. Leaving full screen and saving at closing both depend on that early copy.
TEST_F(CinemaTest, FullScreenAndBackKeepsTheNormalPlacementForClosing) {
  Cinema& c = open();
  const platform::WindowPlacement normal{{100, 100, 900, 700}, platform::sw::kShowNormal};
  desk.placementOf[c.hwnd] = normal;
  desk.styles[c.hwnd] = 0x16CF0000;
  desk.monitor = {0, 0, 2560, 1440};
  view->options.OnFullscreen(true);
  app->drain();
  EXPECT_TRUE(c.full);
  // The bits 0x00CF0000 are cleared and 0x80000000 is set: 0x16CF0000 becomes 0x16000000 and then
  // 0x96000000. The other bits must survive.
  EXPECT_EQ(desk.styles[c.hwnd], (0x16CF0000u & ~0x00CF0000u) | 0x80000000u);
  EXPECT_EQ(desk.placements.back().after, platform::kTop);
  EXPECT_EQ(desk.placements.back().width, 2560);
  EXPECT_EQ(desk.placements.back().flags, 0x60u);
  // While full screen the system reports the monitor's rectangle.
  desk.placementOf[c.hwnd] = {{0, 0, 2560, 1440}, platform::sw::kShowNormal};
  // Acting on a repeat would replace the saved normal placement with the monitor's rectangle set
  // just above.
  view->options.OnFullscreen(true);  // no change: nothing happens
  app->drain();
  EXPECT_EQ(desk.placementsSet.size(), 0u);

  proc(msg::kClose);
  // Closing from full screen first gives the window its old style back.
  EXPECT_EQ(desk.styles.begin()->second, 0x16CF0000u);
  // The rectangle from before full screen and not 0, 0, 2560, 1440, which the next opening would
  // otherwise use as its normal size.
  EXPECT_EQ(settings().Placement, (std::array<std::int32_t, 5>{100, 100, 900, 700, 0}));
}

// At 144 dpi the scale is 1.5, so a minimum of 760 by 540 becomes 1140 by 810.
TEST_F(CinemaTest, MinimumSizeAndDpiChange) {
  desk.dpi = 144;
  open();
  std::pair<int, int> min{};
  EXPECT_EQ(proc(msg::kGetMinMaxInfo, 0, reinterpret_cast<std::intptr_t>(&min)), 0);
  EXPECT_EQ(min, (std::pair{1140, 810}));
  platform::Rect suggested{10, 20, 1010, 720};
  proc(msg::kDpiChanged, 0, reinterpret_cast<std::intptr_t>(&suggested));
  // The system suggests a rectangle for the new dpi and the window takes it: 1010 - 10 = 1000
  // wide.
  EXPECT_EQ(desk.placements.back().width, 1000);
  EXPECT_EQ(desk.placements.back().flags, 0x14u);
}

TEST_F(CinemaTest, MinimisingHidesTheBrowserAndRestoringProbesThePage) {
  open();
  load(kFeed);
  // Drops the calls made while opening, so the comparisons below hold just what the size messages
  // cause.
  view->calls.clear();
  proc(msg::kSize, msg::kSizeMinimized);
  // Repeated on purpose: the view must be hidden once.
  proc(msg::kSize, msg::kSizeMinimized);
  EXPECT_EQ(view->calls, std::vector<std::string>{"hide"});
  EXPECT_TRUE(logged("кинозал свёрнут: браузер скрыт"));
  proc(msg::kSize, 0);
  // The probe "eval 1" asks the page for any sign of life after it was hidden. Its timer runs
  // until an answer comes.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"hide", "show", "eval 1", "resize"}));
  EXPECT_TRUE(timer(kAliveTimer));
  view->pendingEvals.back()("null");  // any answer will do
  EXPECT_FALSE(timer(kAliveTimer));
}

// Two steps follow from an unanswered probe. The first time-out reloads the page and probes again;
// the second gives up on the browser, closes the view and asks for a new one. The page is kept in
// pending so that the new view can open it.
TEST_F(CinemaTest, ASilentPageIsReloadedOnceThenTheBrowserRestarts) {
  Cinema& c = open();
  load(kFeed);
  proc(msg::kSize, msg::kSizeMinimized);
  proc(msg::kSize, 0);
  proc(msg::kTimer, kAliveTimer);
  EXPECT_TRUE(logged("кинозал: страница молчит 15s после разворота — перезагружаю"));
  // The reloaded page counts as not shown until a load completes again.
  EXPECT_FALSE(c.pageShown);
  EXPECT_EQ(calls("reload").size(), 1u);
  // One probe from the restore and one after the reload.
  EXPECT_EQ(calls("eval 1").size(), 2u);  // a new probe at once
  time.Advance(60s);
  proc(msg::kTimer, kAliveTimer);
  EXPECT_TRUE(logged("страница молчит и после перезагрузки"));
  EXPECT_TRUE(view->closed);  // every view is made anew
  EXPECT_EQ(c.pending, kFeed);
  // open() had completed the first request, so this one is the request for the new browser.
  ASSERT_EQ(runtime.pending.size(), 1u);
}

TEST_F(CinemaTest, FirstPageLoadIsRememberedAndTimedOnlyUntilThen) {
  Cinema& c = open();
  EXPECT_FALSE(view->options.OnNavigationStarting(kFeed, true));
  // The limit starts with the navigation and guards against a first page that never finishes.
  EXPECT_TRUE(timer(kLoadTimer));
  EXPECT_EQ(desk.timers[kLoadTimer], 20s);
  view->source = kFeed;
  view->options.OnNavigationCompleted(true, 0);
  EXPECT_TRUE(c.pageShown);
  EXPECT_FALSE(timer(kLoadTimer));
  // The list of followed titles is asked for shortly after a page loads, not at once.
  EXPECT_EQ(desk.timers[kFollowsTimer], 3s);
  EXPECT_EQ(settings().LastPage, kFeed);
  // Emptied so that a timer started by the next navigation would stand out.
  desk.timers.clear();
  EXPECT_FALSE(view->options.OnNavigationStarting("https://quv-cinema.example/t/1", true));
  EXPECT_FALSE(timer(kLoadTimer));  // a page is on screen: no time-out any more
  // Noted when the navigation starts, so the address is known even if the page never completes.
  EXPECT_EQ(c.lastRequested, "https://quv-cinema.example/t/1");
}

TEST_F(CinemaTest, NeverLoadingFirstPageTurnsIntoTheErrorPageAndComesBackWithTheNetwork) {
  Cinema& c = open();
  view->options.OnNavigationStarting(kFeed, true);
  proc(msg::kTimer, kLoadTimer);
  EXPECT_EQ(calls("stop").size(), 1u);
  EXPECT_EQ(calls("html "), std::vector<std::string>{errorPageHTML(false)});
  EXPECT_TRUE(logged("страница не открылась: WebErrorStatus 7, кинозал на экране: false"));
  EXPECT_EQ(c.failedPage, kFeed);
  EXPECT_EQ(desk.titles[c.hwnd], "Quv");
  EXPECT_EQ(desk.timers[kNetworkTimer], 5s);
  // The error page's own title does not replace "Quv".
  view->options.OnTitle("Что-то");
  EXPECT_EQ(desk.titles[c.hwnd], "Quv");

  proc(msg::kTimer, kNetworkTimer);  // still down
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  EXPECT_FALSE(c.checking);
  EXPECT_EQ(calls("navigate ").size(), 1u);

  dialer.SetNetwork(true);
  proc(msg::kTimer, kNetworkTimer);
  proc(msg::kTimer, kNetworkTimer);  // one probe at a time
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  EXPECT_EQ(dialer.Dials(), 1);
  EXPECT_EQ(calls("navigate ").back(), kFeed);
  EXPECT_TRUE(c.failedPage.empty());
  EXPECT_FALSE(timer(kNetworkTimer));
}

// Stopping a half-loaded page finishes it: its load completes after the error page was asked
// for. That late success is the stopped page's, not a page on screen.
TEST_F(CinemaTest, TheStoppedPagesLateLoadLeavesTheErrorPageInCharge) {
  Cinema& c = open();
  view->options.OnNavigationStarting(kFeed, true);
  proc(msg::kTimer, kLoadTimer);
  view->source = kFeed;
  view->options.OnNavigationCompleted(true, 0);
  EXPECT_FALSE(c.pageShown);
  EXPECT_EQ(c.failedPage, kFeed);
  // A page that was stopped must not be remembered as the last one read.
  EXPECT_NE(settings().LastPage, kFeed);
  EXPECT_TRUE(timer(kNetworkTimer));
  // Now the error page itself completes, and that success must not clear failedPage either.
  view->source = "data:text/html,error";
  view->options.OnNavigationCompleted(true, 0);
  // Enter on the error page still retries the page that failed.
  EXPECT_TRUE(view->options.OnNavigationStarting("quv-retry:go", true));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), kFeed);
  // A reload would bring back what the view holds, which is the error page, so a retry has to
  // navigate.
  EXPECT_TRUE(calls("reload").empty());
}

// A navigation that a newer one superseded completes as cancelled, often after the newer one
// started: the newer one's load time-out stays armed.
TEST_F(CinemaTest, ACancelledNavigationLeavesTheNextOnesTimeOut) {
  open();
  EXPECT_FALSE(view->options.OnNavigationStarting(kFeed, true));
  ASSERT_TRUE(timer(kLoadTimer));
  view->options.OnNavigationCompleted(false, 14);
  app->drain();
  EXPECT_TRUE(timer(kLoadTimer));
}

// The same failure callback leads to different results: an error page while no cinema page is on
// screen, a message box once there is one, and nothing for a cancelled navigation or one that
// became a download.
TEST_F(CinemaTest, FailuresByKindAndMoment) {
  Cinema& c = open();
  // Offline before the first page: the offline error page, the home page kept to retry.
  view->options.OnNavigationCompleted(false, 13);
  app->drain();
  EXPECT_EQ(calls("html "), std::vector<std::string>{errorPageHTML(true)});
  // No navigation had started to name another page, so the page opened first is the one to retry.
  EXPECT_EQ(c.failedPage, kHome);
  // Retrying (the page's link or Enter) opens the failed page again.
  EXPECT_TRUE(view->options.OnNavigationStarting("quv-retry:go", true));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), kHome);

  load(kFeed);
  // A failure once a page is on screen only tells the user.
  view->options.OnNavigationCompleted(false, 11);
  app->drain();
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0], (std::pair<std::string, std::string>{
                               "Проверь интернет и попробуй ещё раз.", "Нет интернета"}));
  // Still the one from the start: the page on screen is not replaced by an error page.
  EXPECT_EQ(calls("html ").size(), 1u);
  // Cancelled navigations and those that became downloads show nothing.
  view->options.OnNavigationCompleted(false, 14);
  (void)view->options.OnDownload("https://quv-cinema.example/files/1.torrent", "C:\\d\\1.torrent");
  // Four seconds after a download a failure with status 3 is still put down to it and nothing is
  // shown. At six seconds in all the same status is reported.
  time.Advance(4s);
  view->options.OnNavigationCompleted(false, 3);
  app->drain();
  EXPECT_EQ(desk.boxes.size(), 1u);
  time.Advance(2s);
  view->options.OnNavigationCompleted(false, 3);
  app->drain();
  ASSERT_EQ(desk.boxes.size(), 2u);
  EXPECT_EQ(desk.boxes[1].second, "Кинозал не ответил");
}

TEST_F(CinemaTest, PolicyHandsEverythingElseToOtherPrograms) {
  open();
  load(kHome);
  desk.handlers = {"magnet"};
  // Each the user's own click, a few seconds apart.
  const auto click = [&](const std::string& url) {
    time.Advance(3s);
    return view->options.OnNavigationStarting(url, true);
  };
  EXPECT_TRUE(click("https://example.org/x"));
  EXPECT_TRUE(click("http://quv-cinema.example/"));
  EXPECT_TRUE(click("https://quv-cinema.example/windows"));
  EXPECT_TRUE(click("magnet:?xt=urn:btih:1"));
  EXPECT_TRUE(click("search-ms:query=x&crumb=location:\\\\h\\s"));
  EXPECT_TRUE(click("FILE:///C:/Windows/win.ini"));
  EXPECT_FALSE(click("https://id.quv.example/login"));
  EXPECT_TRUE(desk.opened.empty());  // nothing inside the browser's own callback
  app->drain();
  EXPECT_EQ(desk.opened, (std::vector<std::string>{"https://example.org/x",
                                                   "http://quv-cinema.example/",
                                                   "https://quv-cinema.example/windows",
                                                   "magnet:?xt=urn:btih:1"}));
  EXPECT_TRUE(logged(R"(кинозал: ссылка со схемой "search-ms" не открыта)"));
  EXPECT_TRUE(logged(R"(кинозал: ссылка со схемой "file" не открыта)"));
  EXPECT_FALSE(logged("win.ini"));

  // Without a torrent client a magnet link only explains.
  desk.handlers.clear();
  click("magnet:?xt=urn:btih:2");
  app->drain();
  EXPECT_EQ(desk.opened.size(), 4u);
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].second, "Нет торрент-клиента");

  // New windows never open a browser window of their own.
  EXPECT_TRUE(view->options.OnNewWindow("https://quv-cinema.example/t/2", true));
  time.Advance(3s);
  EXPECT_TRUE(view->options.OnNewWindow("https://example.org/y", true));
  time.Advance(3s);
  EXPECT_TRUE(view->options.OnNewWindow("ms-msdt:/id x", true));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), "https://quv-cinema.example/t/2");
  EXPECT_EQ(desk.opened.back(), "https://example.org/y");
  EXPECT_TRUE(logged(R"(кинозал: ссылка со схемой "ms-msdt" не открыта)"));
}

TEST_F(CinemaTest, FinishedDownloadsGoToTheirProgramOrExplorer) {
  open();
  const struct {
    const char* path;
    bool completed;
    bool torrentClient;
    const char* opened;
    const char* revealed;
    bool box;
  } cases[] = {
      {"C:\\Users\\u\\Downloads\\a.TORRENT", true, true, "C:\\Users\\u\\Downloads\\a.TORRENT", "", false},
      {"C:\\Users\\u\\Downloads\\a.torrent", true, false, "", "C:\\Users\\u\\Downloads\\a.torrent", false},
      {"C:\\Users\\u\\Downloads\\b.zip", true, true, "", "C:\\Users\\u\\Downloads\\b.zip", false},
      {"C:\\Users\\u\\Downloads\\c.torrent", false, true, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    desk.opened.clear();
    desk.revealed.clear();
    desk.boxes.clear();
    desk.handlers.clear();
    if (c.torrentClient) desk.handlers.insert(".torrent");
    time.Advance(3s);
    const webview::DownloadAnswer answer = view->options.OnDownload("https://x/", c.path);
    EXPECT_TRUE(answer.Handled);
    answer.Done(c.path, c.completed);
    EXPECT_TRUE(desk.opened.empty() && desk.revealed.empty());  // posted, not done inside
    app->drain();
    EXPECT_EQ(desk.opened, std::string(c.opened).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.opened});
    EXPECT_EQ(desk.revealed, std::string(c.revealed).empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{c.revealed});
    EXPECT_EQ(desk.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(desk.boxes[0].second, "Файл не скачался");
    }
  }
}

// A page starts other programs only at the user's gesture and not in a flood; downloads open
// only while the window is in front, one every few seconds: the rest are only saved.
TEST_F(CinemaTest, OtherProgramsStartOnlyAtTheUsersGestureAndNeverInAFlood) {
  Cinema& c = open();
  load(kHome);
  desk.handlers = {"magnet", ".torrent"};
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(view->options.OnNavigationStarting("magnet:?xt=urn:btih:" + std::to_string(i), false));
    EXPECT_TRUE(view->options.OnNavigationStarting("https://example.org/" + std::to_string(i), false));
    EXPECT_TRUE(view->options.OnNewWindow("https://example.org/w" + std::to_string(i), false));
  }
  app->drain();
  EXPECT_TRUE(desk.opened.empty());
  const auto lines = [&](std::string_view text) {
    std::lock_guard lock(logMu);
    return std::ranges::count_if(logLines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(lines("кинозал: ссылка наружу без действия пользователя — не открыта"), 1);

  // The user's clicks: the first opens; those right after it do not.
  time.Advance(3s);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(view->options.OnNewWindow("https://example.org/p", true));
  EXPECT_TRUE(view->options.OnNavigationStarting("magnet:?xt=urn:btih:x", true));
  app->drain();
  EXPECT_EQ(desk.opened, std::vector<std::string>{"https://example.org/p"});
  EXPECT_EQ(lines("кинозал: ссылка наружу сразу после другой — не открыта"), 1);
  // A popup for the cinema itself opens in the window, flood or not.
  EXPECT_TRUE(view->options.OnNewWindow("https://quv-cinema.example/t/3", false));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), "https://quv-cinema.example/t/3");
  time.Advance(3s);
  EXPECT_TRUE(view->options.OnNavigationStarting("magnet:?xt=urn:btih:y", true));
  app->drain();
  EXPECT_EQ(desk.opened.back(), "magnet:?xt=urn:btih:y");

  // Twenty downloads finished at once: one opens its program, the rest stay in the folder;
  // failures show one box.
  time.Advance(3s);
  for (int i = 0; i < 20; ++i) {
    const std::string path = "C:\\d\\" + std::to_string(i) + ".torrent";
    const auto answer = view->options.OnDownload("https://x/", path);
    answer.Done(path, true);
    answer.Done(path, false);
  }
  desk.opened.clear();
  app->drain();
  EXPECT_EQ(desk.opened, std::vector<std::string>{"C:\\d\\0.torrent"});
  EXPECT_TRUE(desk.revealed.empty());
  EXPECT_TRUE(desk.boxes.empty());
  // Behind another window nothing opens.
  time.Advance(3s);
  desk.foreground.push_back(c.hwnd + 100);
  const auto answer = view->options.OnDownload("https://x/", "C:\\d\\z.zip");
  answer.Done("C:\\d\\z.zip", true);
  answer.Done("C:\\d\\y.zip", false);
  app->drain();
  EXPECT_TRUE(desk.revealed.empty());
  EXPECT_TRUE(desk.boxes.empty());
  EXPECT_TRUE(logged("кинозал: файл скачан, не открыт"));
}

// The scripts behind the shortcuts need a cinema page to run in. On the error page the same keys
// therefore navigate to the full address.
TEST_F(CinemaTest, KeysArePostedAndDeveloperKeysKept) {
  Cinema& c = open();
  // On the error page the shortcuts load their pages.
  view->options.OnNavigationCompleted(false, 3);
  app->drain();
  ASSERT_FALSE(c.failedPage.empty());
  desk.keysDown = {platform::vk::kControl};
  EXPECT_TRUE(view->options.OnKey(0, 'F'));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), "https://quv-cinema.example/search");
  // The last shortcut left the error page, so another failure is needed to bring it back.
  view->options.OnNavigationCompleted(false, 3);
  app->drain();
  EXPECT_TRUE(view->options.OnKey(0, '2'));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), kFeed);
  EXPECT_TRUE(calls("eval ").empty());

  // On a cinema page they run in the page, after the browser's own callback.
  load(kFeed);
  EXPECT_TRUE(view->options.OnKey(0, '2'));
  EXPECT_TRUE(view->options.OnKey(0, 'F'));
  EXPECT_FALSE(view->options.OnKey(1, 116));  // F5 up
  // Taken from the page although no action follows.
  EXPECT_TRUE(view->options.OnKey(0, 123));   // F12 in a normal build
  EXPECT_FALSE(view->options.OnKey(0, 'A'));
  EXPECT_TRUE(calls("eval ").empty());
  app->drain();
  // Both scripts run in the order the keys were pressed; the key-up, F12 and plain 'A' add
  // nothing.
  EXPECT_EQ(calls("eval "), (std::vector<std::string>{goToScript("/feed"), searchScript()}));

  EXPECT_TRUE(view->options.OnKey(0, 'W'));
  app->drain();
  EXPECT_FALSE(c.Exists());
}

// A message is judged by the address in the view at the moment it arrives, so the later part
// changes source without changing the messages' form.
TEST_F(CinemaTest, PageMessagesOnlyFromCinemaPages) {
  Cinema& c = open();
  desk.dpi = 144;
  desk.clientOrigin = {200, 100};
  load(kFeed);
  say(R"({"t":"conn","x":10,"y":20,"w":100,"h":30})");
  app->drain();
  ASSERT_TRUE(panel);
  ASSERT_EQ(panel->at.size(), 1u);
  // The page's units are scaled by 1.5 and moved by the client origin. Left is 200 + 10 * 1.5 =
  // 215 and top 100 + 20 * 1.5 = 130; right is 200 + 110 * 1.5 = 365 and bottom 100 + 50 * 1.5 =
  // 175.
  EXPECT_EQ(panel->at[0], (platform::Rect{215, 130, 365, 175}));

  say(R"({"t":"theme","c":"#5a1e3c"})");
  EXPECT_EQ(desk.captions.back().r, 0x5a);
  say(R"({"t":"theme","c":"nonsense"})");
  // A colour that cannot be read leaves the title bar as it was.
  EXPECT_EQ(desk.captions.back().r, 0x5a);

  say(R"({"t":"lite"})");
  say(R"({"t":"lite"})");
  EXPECT_TRUE(c.liteSeen);
  EXPECT_EQ(std::ranges::count_if(logLines, [](const std::string& l) {
              return l.find("плавный вид: стили на месте") != std::string::npos;
            }),
            1);

  // Push questions go to the reminders; the answer reaches the page after the current message.
  say(R"({"t":"push","op":"disable","id":4})");
  // Nothing may be posted to the page from inside its own message callback.
  EXPECT_TRUE(calls("post ").empty());
  app->drain();
  EXPECT_EQ(calls("post "), std::vector<std::string>{R"({"t":"push","id":4,"v":"off"})"});
  EXPECT_EQ(settings().Reminders, false);

  // The error page and other sites are not heard.
  view->source = "data:text/html,x";
  say(R"({"t":"conn","x":1,"y":1,"w":1,"h":1})");
  view->source = "https://example.org/";
  say(R"({"t":"theme","c":"#000000"})");
  app->drain();
  EXPECT_EQ(panel->at.size(), 1u);
  EXPECT_EQ(desk.captions.back().r, 0x5a);
}

// The site's "followed" messages ask for its list a little later: a burst of them asks once,
// with no task for any (a page could send thousands).
TEST_F(CinemaTest, FollowingAsksForTheListALittleLaterOnceForABurst) {
  open();
  load(kFeed);
  proc(msg::kTimer, kFollowsTimer);
  EXPECT_EQ(calls("eval "), std::vector<std::string>{followsScript()});
  EXPECT_FALSE(timer(kFollowsTimer));
  const int tasks = RunningTasks();
  for (int i = 0; i < 2000; ++i) say(i % 2 ? R"({"t":"unfollowed"})" : R"({"t":"followed"})");
  EXPECT_EQ(RunningTasks(), tasks);
  ASSERT_TRUE(timer(kFollowsTimer));
  EXPECT_EQ(desk.timers[kFollowsTimer], 1500ms);
  app->drain();
  EXPECT_EQ(calls("eval ").size(), 1u);
  proc(msg::kTimer, kFollowsTimer);
  EXPECT_EQ(calls("eval "), (std::vector<std::string>{followsScript(), followsScript()}));
  EXPECT_FALSE(timer(kFollowsTimer));
}

TEST_F(CinemaTest, ConnectionLineAndVisibilityFollowTheProgram) {
  Cinema& c = open();
  load(kFeed);
  desk.shown.insert(c.hwnd);
  std::string result;
  c.ClickConnection([&](const std::string& r) { result = r; });
  EXPECT_EQ(calls("eval ").back(), clickConnectionScript());
  // The page's answer travels through the evaluation's callback to the one given to
  // ClickConnection.
  view->pendingEvals.back()("true");
  EXPECT_EQ(result, "true");

  View on, off;
  on.Phase = "on";
  off.Phase = "off";
  c.Render(on, off);
  c.Render(on, on);
  c.Render(off, on);
  // The page is told when the phase differs between the two states, on against off and off against
  // on. The middle call has equal phases and adds nothing.
  EXPECT_EQ(std::ranges::count(calls("eval "), visibilityScript()), 2);
}

// What the program remembers is cleared at once, but the cookies wait for the page. Its script
// needs the session to sign out, and the "signedout" message then clears them and opens the home
// page.
TEST_F(CinemaTest, SignOutRunsOnThePageAndFinishesWithItsMessage) {
  Cinema& c = open();
  load(kFeed);
  core().settings->Update([](SettingsRecord& r) {
    r.LastPage = kFeed;
    r.Follows = {1, 2};
  });
  app->signOutCinema();
  EXPECT_TRUE(settings().LastPage.empty());
  EXPECT_TRUE(settings().Follows.empty());
  EXPECT_EQ(calls("eval ").back(), signOutScript());
  EXPECT_TRUE(calls("cookies").empty());
  say(R"({"t":"signedout"})");
  EXPECT_EQ(calls("cookies").size(), 1u);
  EXPECT_TRUE(logged("кинозал: вход забыт"));
  EXPECT_EQ(calls("navigate ").back(), kHome);

  // Without a cinema page the cookies go at once; without any view they cannot.
  view->source = "data:text/html,x";
  app->signOutCinema();
  EXPECT_EQ(calls("cookies").size(), 2u);
  // The window stays but has no view, so there is nothing left that could clear the cookies.
  c.DropView();
  app->signOutCinema();
  EXPECT_TRUE(logged("кинозал: вход не забыт — нет окна браузера"));
}

TEST_F(CinemaTest, BrowserLossKeepsThePageForTheNewView) {
  Cinema& c = open();
  // Started and never completed: the page carried over is the one asked for, even if it was not on
  // screen yet.
  view->options.OnNavigationStarting(kFeed, true);
  view->options.OnProcessFailed(0);
  EXPECT_FALSE(view->closed);  // posted
  app->drain();
  EXPECT_TRUE(logged("кинозал: у движка упал процесс (вид 0)"));
  EXPECT_TRUE(view->closed);
  EXPECT_EQ(c.pending, kFeed);
  // The old environment went with its browser, so both it and the view are replaced here before
  // the test goes on.
  env = runtime.Complete();
  view = env->Complete();
  EXPECT_EQ(calls("navigate "), std::vector<std::string>{kFeed});

  // A renderer that failed only reloads.
  load(kFeed);
  view->options.OnProcessFailed(1);
  app->drain();
  // False until the reloaded page completes, although the view itself is kept.
  EXPECT_FALSE(c.pageShown);
  EXPECT_EQ(calls("reload").size(), 1u);
}

// A page whose renderer keeps failing: reloaded twice, then the error page for the user to retry,
// and nothing reopens it by itself; failures a minute apart are reloaded again.
TEST_F(CinemaTest, ARendererThatKeepsFailingEndsOnTheErrorPage) {
  Cinema& c = open();
  load(kFeed);
  const auto crash = [&] {
    view->options.OnProcessFailed(1);
    app->drain();
  };
  crash();
  time.Advance(20s);
  crash();
  EXPECT_EQ(calls("reload").size(), 2u);
  EXPECT_TRUE(calls("html ").empty());
  time.Advance(20s);
  crash();
  EXPECT_EQ(calls("reload").size(), 2u);
  EXPECT_EQ(calls("html "), std::vector<std::string>{errorPageHTML(false)});
  EXPECT_EQ(c.failedPage, kFeed);
  EXPECT_TRUE(logged("кинозал: страница падает снова и снова — показана страница ошибки"));
  const std::size_t navigations = calls("navigate ").size();
  time.Advance(30s);
  for (int i = 0; i < 30; ++i) app->tick();
  app->drain();
  EXPECT_FALSE(timer(12)) << "no network probe";
  EXPECT_EQ(calls("navigate ").size(), navigations) << "reopened by itself";
  // The user's retry, then a failure much later: a reload again.
  c.reload();
  EXPECT_EQ(calls("navigate ").back(), kFeed);
  load(kFeed);
  time.Advance(61s);
  crash();
  EXPECT_EQ(calls("reload").size(), 3u);
}

// A setup link the page hands over (any page can put one in the address): taken at once while
// there is no setup and it is the service's own; with a setup, or from a server not ours, only
// when the user says so, asked after the browser's callback has returned.
TEST_F(CinemaTest, ASetupLinkFromThePageReplacesTheSetupOnlyWhenTheUserSaysSo) {
  open();
  load(kHome);
  const auto link = [&](const std::string& v) { say(R"({"t":"link","v":")" + v + R"("})"); };
  // No setup, a server not ours: asked, and a "no" takes nothing.
  desk.boxAnswer = 7;  // No
  link("https://evil.example/sub/x");
  EXPECT_TRUE(desk.boxes.empty());  // nothing modal inside the browser's callback
  app->drain();
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Ссылка предлагает настройку с чужого сервера «evil.example».\n\nДобавить её в Quv?");
  EXPECT_TRUE(logged("настройка со страницы кинозала: отказ"));
  ASSERT_TRUE(app->WaitIdle(10s));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_TRUE(core().model.NeedsSetup());
  // A burst of such links, before the box and while it is open (its loop runs what the page
  // sends meanwhile): one question.
  desk.boxes.clear();
  for (int i = 0; i < 20; ++i) link("https://evil.example/sub/" + std::to_string(i));
  desk.whileBoxOpen = [&] {
    for (int i = 0; i < 20; ++i) link("https://evil.example/sub/open" + std::to_string(i));
    app->drain();
  };
  app->drain();
  desk.whileBoxOpen = nullptr;
  app->drain();
  EXPECT_EQ(desk.boxes.size(), 1u);
  EXPECT_TRUE(logged("настройка со страницы кинозала: вопрос уже задан — ссылка пропущена"));
  desk.boxes.clear();
  link("https://evil.example/sub/after");  // the next one, once the box has closed, is asked
  app->drain();
  EXPECT_EQ(desk.boxes.size(), 1u);
  desk.boxes.clear();
  // No setup, the service's own link: taken without a question.
  link(test::kOwnLink);
  app->drain();
  EXPECT_TRUE(desk.boxes.empty());
  ASSERT_TRUE(app->WaitIdle(10s));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_FALSE(core().model.NeedsSetup());
}

// With a setup, the service's own link from a page is asked about too, and a "no" keeps the
// setup as it was.
TEST_F(CinemaTest, WithASetupThePagesLinkIsAskedAboutAndANoKeepsIt) {
  test::WriteSavedSetup(local.File("Quv"), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  open();
  load(kHome);
  desk.boxAnswer = 7;  // No
  say(R"({"t":"link","v":")" + std::string(test::kOwnLink) + R"("})");
  EXPECT_TRUE(desk.boxes.empty());
  app->drain();
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Ссылка предлагает другую настройку Quv, «sub.quv.example».\n\nЗаменить ею твою "
            "настройку Quv?");
  ASSERT_TRUE(app->WaitIdle(10s));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_EQ(core().profile->Config(), test::kTwoEntrancesConfig);
  EXPECT_FALSE(core().model.NeedsSetup());
  // A "yes" to a link that cannot be fetched (here every request of the service is turned
  // away) changes nothing either: the setup is replaced only once the new one is applied.
  desk.boxAnswer = platform::mb::kYes;
  say(R"({"t":"link","v":"https://sub.quv.example/sub/dead"})");
  app->drain();
  ASSERT_EQ(desk.boxes.size(), 2u);
  ASSERT_TRUE(app->WaitIdle(10s));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_EQ(core().profile->Config(), test::kTwoEntrancesConfig);
  EXPECT_FALSE(core().profile->IsCurrent("https://sub.quv.example/sub/dead"));
}

TEST_F(CinemaTest, NoRuntimeLeavesAnEmptyWindowAndTheProgramRunning) {
  runtime.installed = false;
  desk.boxAnswer = 7;  // "No"
  start();
  app->ShowCinema("");
  ASSERT_NE(window(), nullptr);
  EXPECT_TRUE(window()->Exists());
  EXPECT_FALSE(window()->HasView());
  ASSERT_EQ(desk.boxes.size(), 1u);
  // Empty, in the window's own colour: the class brush's.
  desk.defaulted.clear();
  proc(msg::kEraseBackground);
  EXPECT_EQ(desk.defaulted, std::vector<std::uint32_t>{msg::kEraseBackground});
  proc(msg::kClose);
  EXPECT_TRUE(settings().TrayHintShown);
}


// --- The window's own messages and moves ---------------------------------------------------

// Neither the window nor its browser view fails in silence: a box says so and the program runs on.
TEST_F(CinemaTest, AWindowOrViewThatCannotBeMadeIsToldInABox) {
  open();
  proc(msg::kClose);
  app->drain();
  env->refusal = "E_OUTOFMEMORY";
  app->ShowCinema("");
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0], (std::pair<std::string, std::string>{
                               "Окно кинозала не открылось: E_OUTOFMEMORY", "Quv"}));
  EXPECT_EQ(desk.boxFlags[0], platform::mb::kIconError);
  ASSERT_NE(window(), nullptr);
  EXPECT_FALSE(window()->HasView());
  proc(msg::kClose);
  app->drain();

  env->refusal.clear();
  desk.failCreate = "QuvCinema";
  const std::size_t made = desk.created.size();
  app->ShowCinema("");
  ASSERT_EQ(desk.boxes.size(), 2u);
  EXPECT_EQ(desk.boxes[1], (std::pair<std::string, std::string>{
                               "Окно кинозала не открылось: окно не создалось", "Quv"}));
  EXPECT_EQ(desk.boxFlags[1], platform::mb::kIconError);
  EXPECT_EQ(desk.created.size(), made);
  EXPECT_FALSE(window()->Exists());
  EXPECT_TRUE(env->pending.empty());  // no view asked for a window that is not there
}

TEST_F(CinemaTest, ShowingAgainBringsTheSameWindowForwardRestoredWhenMinimised) {
  Cinema& c = open();
  load(kFeed);
  const struct {
    bool minimised;
    int command;
    std::vector<std::string> viewCalls;
  } cases[] = {
      {true, platform::sw::kRestore, {}},  // the view shows again with the window's WM_SIZE
      {false, platform::sw::kShow, {"focus"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.minimised);
    if (k.minimised) {
      proc(msg::kSize, msg::kSizeMinimized);
      desk.minimized.insert(c.hwnd);
    }
    desk.shows.clear();
    desk.foreground.clear();
    view->calls.clear();
    app->ShowCinema("");
    EXPECT_EQ(desk.created.size(), 2u);
    EXPECT_EQ(desk.shows, (std::vector<std::pair<platform::Handle, int>>{{c.hwnd, k.command}}));
    EXPECT_EQ(desk.foreground, std::vector<platform::Handle>{c.hwnd});
    EXPECT_EQ(view->calls, k.viewCalls);  // the page stays as it is
    if (k.minimised) {
      desk.minimized.erase(c.hwnd);
      proc(msg::kSize, 0);
      ASSERT_FALSE(view->pendingEvals.empty());
      view->pendingEvals.back()("1");
    }
  }
}

// A browser restart while the window is minimised: the new view must not show over nothing.
TEST_F(CinemaTest, ANewViewStaysHiddenWhileTheWindowIsMinimised) {
  Cinema& c = open();
  load(kFeed);
  proc(msg::kSize, msg::kSizeMinimized);
  desk.minimized.insert(c.hwnd);
  view->options.OnProcessFailed(0);
  app->drain();
  env = runtime.Complete();
  view = env->Complete();
  EXPECT_EQ(calls("hide").size(), 1u);
  EXPECT_TRUE(calls("focus").empty());
  EXPECT_EQ(calls("navigate "), std::vector<std::string>{kFeed});
  desk.minimized.erase(c.hwnd);
  proc(msg::kSize, 0);
  EXPECT_EQ(calls("show").size(), 1u);
}

TEST_F(CinemaTest, DeveloperToolsOnlyInTheDevelopersBuild) {
  for (const char* version : {"dev", "1.0.16", "dev1"}) {
    SCOPED_TRACE(version);
    const bool dev = std::string_view(version) == "dev";
    app = std::make_unique<App>(platform, version, "202610210403");
    ASSERT_TRUE(app->Start({"--tray"}));
    ASSERT_TRUE(app->WaitIdle(10s));
    open();
    EXPECT_EQ(view->options.DevTools, dev);
    EXPECT_EQ(view->options.UserAgentTail, std::string("Quv/") + version);
    // The keys that open them reach the browser only where they work.
    EXPECT_EQ(view->options.OnKey(0, 123), !dev);  // F12
    desk.keysDown = {platform::vk::kControl, platform::vk::kShift};
    EXPECT_EQ(view->options.OnKey(0, 'I'), !dev);
    desk.keysDown.clear();
    app.reset();
    env.reset();
  }
}

TEST_F(CinemaTest, MovingActivationAndFocusReachTheView) {
  Cinema& c = open();
  load(kFeed);
  desk.clipText = "just text";
  constexpr std::uintptr_t kMinimisedWord = std::uintptr_t{1} << 16;
  const struct {
    const char* what;
    std::uint32_t message;
    std::uintptr_t wParam;
    bool minimised;
    std::vector<std::string> viewCalls;
    bool defaulted;
    bool clipboard;
  } cases[] = {
      {"moved", msg::kMove, 0, false, {"moved"}, true, false},
      {"activated", msg::kActivate, 1, false, {"focus"}, true, true},
      {"activated by a click", msg::kActivate, 2, false, {"focus"}, true, true},
      {"activated while minimised", msg::kActivate, 1 | kMinimisedWord, false, {}, true, true},
      {"activated, window minimised", msg::kActivate, 1, true, {}, true, true},
      {"deactivated", msg::kActivate, 0, false, {}, true, false},
      {"focused", msg::kSetFocus, 0, false, {"focus"}, false, false},
      {"focused while minimised", msg::kSetFocus, 0, true, {}, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.minimised) desk.minimized.insert(c.hwnd);
    else desk.minimized.erase(c.hwnd);
    ++desk.clipSeq;  // new content each time: a look reads it
    const int reads = desk.clipReads;
    view->calls.clear();
    desk.defaulted.clear();
    proc(k.message, k.wParam);
    EXPECT_EQ(view->calls, k.viewCalls);
    EXPECT_EQ(!desk.defaulted.empty(), k.defaulted);
    EXPECT_EQ(desk.clipReads, reads) << "the clipboard is looked at after the message";
    app->drain();
    EXPECT_EQ(desk.clipReads, reads + (k.clipboard ? 1 : 0));
  }
}

// The clipboard is looked at whenever the window is activated: a link there is the user's only
// while there is no setup, and once it is added the connection shows at the page's line.
TEST_F(CinemaTest, ACopiedLinkCountsOnlyWithoutASetup) {
  test::WriteSavedSetup(local.File("Quv"), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  open();
  load(kFeed);
  desk.clipSeq = 5;
  desk.clipText = std::string(test::kOwnLink);
  proc(msg::kActivate, 1);
  app->drain();
  EXPECT_EQ(desk.clipReads, 0);
  EXPECT_FALSE(logged("в буфере обмена ссылка настройки"));
}

TEST_F(CinemaTest, ALinkAddedFromTheClipboardOpensTheConnectionAtThePagesLine) {
  platform.HTTP = std::make_shared<test::FakeTransport>([](const test::SeenRequest&) {
    return test::FakeReply{.body = test::ProfileAnswer(test::kTwoEntrancesConfig)};
  });
  Cinema& c = open();
  load(kFeed);
  desk.clipSeq = 5;
  desk.clipText = std::string(test::kOwnLink);
  proc(msg::kActivate, 1);
  app->drain();
  ASSERT_TRUE(logged("в буфере обмена ссылка настройки — добавляю"));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  ASSERT_TRUE(app->WaitIdle(10s));
  view->calls.clear();
  app->drain();
  EXPECT_TRUE(logged("настройка из буфера: true"));
  EXPECT_FALSE(core().model.NeedsSetup());
  // The window is in front: its page's own connection line is clicked; it had none, so the panel.
  ASSERT_EQ(calls("eval "), std::vector<std::string>{clickConnectionScript()});
  EXPECT_EQ(desk.foreground.back(), c.hwnd);
  view->pendingEvals.back()("false");
  app->drain();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fromTray, 1);
}

// The connection waits for the cinema's page when a link is added while it loads; the page
// settling, shown or failed, tells the program at once.
class CinemaPageReadyTest : public CinemaTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CinemaPageReadyTest, TheSettledPageTellsTheProgramThatWaitsForIt) {
  const bool shown = GetParam();
  platform.HTTP = std::make_shared<test::FakeTransport>([](const test::SeenRequest&) {
    return test::FakeReply{.body = test::ProfileAnswer(test::kTwoEntrancesConfig)};
  });
  open();
  EXPECT_FALSE(view->options.OnNavigationStarting(kFeed, true));
  desk.clipSeq = 5;
  desk.clipText = std::string(test::kOwnLink);
  proc(msg::kActivate, 1);
  app->drain();
  ASSERT_TRUE(core().model.WaitIdle(10s));
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  ASSERT_TRUE(logged("настройка из буфера: true"));
  ASSERT_TRUE(desk.timers.contains(kPageReadyTimer));
  EXPECT_TRUE(calls("eval ").empty());
  if (shown) {
    load(kFeed);
  } else {
    view->options.OnNavigationCompleted(false, 13);
    app->drain();  // the failure is handled after the browser's callback
  }
  app->drain();
  EXPECT_FALSE(desk.timers.contains(kPageReadyTimer));
  EXPECT_EQ(calls("eval "), std::vector<std::string>{clickConnectionScript()});
}

INSTANTIATE_TEST_SUITE_P(ShownOrFailed, CinemaPageReadyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shown" : "Failed"; });

TEST_F(CinemaTest, F11GoesFullScreenAndBackToTheFramedWindow) {
  Cinema& c = open();
  load(kFeed);
  const platform::WindowPlacement normal{{100, 100, 900, 700}, platform::sw::kShowNormal};
  desk.placementOf[c.hwnd] = normal;
  desk.styles[c.hwnd] = 0x16CF0000;
  EXPECT_TRUE(view->options.OnKey(0, 122));
  EXPECT_FALSE(c.full);  // after the browser's callback
  app->drain();
  ASSERT_TRUE(c.full);
  desk.placementOf[c.hwnd] = {{0, 0, 1920, 1080}, platform::sw::kShowNormal};
  desk.placements.clear();
  desk.placementsSet.clear();
  view->calls.clear();
  EXPECT_TRUE(view->options.OnKey(0, 122));
  app->drain();
  EXPECT_FALSE(c.full);
  EXPECT_EQ(desk.styles[c.hwnd], 0x16CF0000u);
  ASSERT_EQ(desk.placementsSet.size(), 1u);
  EXPECT_EQ(desk.placementsSet[0].second.Normal, normal.Normal);
  // Where the placement put it, in the same order, the frame drawn anew.
  ASSERT_EQ(desk.placements.size(), 1u);
  EXPECT_EQ(desk.placements[0].after, 0u);
  EXPECT_EQ(desk.placements[0].flags, 0x27u);  // no size, no move, no z-order, frame changed
  EXPECT_EQ(view->calls, std::vector<std::string>{"resize"});
}

TEST_F(CinemaTest, ReloadKeysReloadThePageOrRetryTheFailedOne) {
  Cinema& c = open();
  load(kFeed);
  const struct {
    std::uint32_t vk;
    bool ctrl;
  } keys[] = {{116, false}, {'R', true}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.vk);
    desk.keysDown.clear();
    if (k.ctrl) desk.keysDown.insert(platform::vk::kControl);
    view->calls.clear();
    EXPECT_TRUE(view->options.OnKey(0, k.vk));
    EXPECT_TRUE(view->calls.empty());
    app->drain();
    EXPECT_EQ(view->calls, std::vector<std::string>{"reload"});
  }
  // On the error page a reload would only reload the error page: the failed page is asked again.
  c.pageShown = false;
  view->options.OnNavigationCompleted(false, 13);
  app->drain();
  ASSERT_EQ(c.failedPage, kFeed);
  view->calls.clear();
  desk.keysDown.clear();
  EXPECT_TRUE(view->options.OnKey(0, 116));
  app->drain();
  EXPECT_EQ(view->calls, std::vector<std::string>{"navigate " + std::string(kFeed)});
}

TEST_F(CinemaTest, CtrlKTogglesTheConnectionAndCtrlShiftKShowsIt) {
  test::WriteSavedSetup(local.File("Quv"), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  service.answer = [](const Request&) -> std::expected<Response, std::string> {
    return Response{.OK = true, .Status = Status{.State = "off"}};
  };
  Cinema& c = open();
  load(kFeed);
  ASSERT_TRUE(core().model.WaitIdle(10s));
  const auto starts = [&] {
    return std::ranges::count_if(service.Requests(), [](const Request& r) { return r.Op == "start"; });
  };
  ASSERT_EQ(starts(), 0);
  desk.keysDown = {platform::vk::kControl};
  EXPECT_TRUE(view->options.OnKey(0, 'K'));
  ASSERT_TRUE(app->WaitIdle(10s));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_TRUE(logged("Ctrl+K"));
  EXPECT_EQ(starts(), 1);

  // With Shift: the connection is shown, here at the page's line, and nothing is toggled.
  desk.keysDown = {platform::vk::kControl, platform::vk::kShift};
  view->calls.clear();
  EXPECT_TRUE(view->options.OnKey(0, 'K'));
  EXPECT_TRUE(view->calls.empty());
  app->drain();
  EXPECT_EQ(calls("eval "), std::vector<std::string>{clickConnectionScript()});
  EXPECT_EQ(desk.foreground.back(), c.hwnd);
  ASSERT_TRUE(app->WaitIdle(10s));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_EQ(starts(), 1);
}

// Ctrl+1..6 off the site (a sign-in page, say) load the cinema's page instead of running a
// script in someone else's page.
TEST_F(CinemaTest, GoToFromAnotherSitesPageOpensTheCinemasPage) {
  open();
  load(kFeed);
  EXPECT_FALSE(view->options.OnNavigationStarting("https://id.quv.example/login", true));
  view->source = "https://id.quv.example/login";
  desk.keysDown = {platform::vk::kControl};
  view->calls.clear();
  EXPECT_TRUE(view->options.OnKey(0, '4'));
  app->drain();
  EXPECT_EQ(view->calls, std::vector<std::string>{"navigate https://quv-cinema.example/mine"});
}

TEST_F(CinemaTest, TitlesAreTrimmedAndAnEmptyOneIsTheProgramsName) {
  Cinema& c = open();
  load(kFeed);
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      {"Кинозал — Лента", "Кинозал — Лента"},
      {"  \tКинозал — Лента \r\n", "Кинозал — Лента"},
      {"Фильм  7", "Фильм  7"},
      {" \t\n ", "Quv"},
      {"", "Quv"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.page);
    desk.titles[c.hwnd] = "?";
    view->options.OnTitle(k.page);
    EXPECT_EQ(desk.titles[c.hwnd], k.shown);
  }
}

// --- Recovery ------------------------------------------------------------------------------

TEST_F(CinemaTest, RendererFailuresOfEveryKindReloadAndOtherKindsDoNothing) {
  const struct {
    int kind;
    bool reloads;
  } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {-1, false}};
  Cinema& c = open();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    time.Advance(61s);  // each failure on its own, never three within the minute
    load(kFeed);
    view->calls.clear();
    view->options.OnProcessFailed(k.kind);
    app->drain();
    EXPECT_EQ(view->calls, k.reloads ? std::vector<std::string>{"reload"} : std::vector<std::string>{});
    EXPECT_EQ(c.pageShown, !k.reloads);
    EXPECT_FALSE(view->closed);
  }
}

TEST_F(CinemaTest, APageThatTakesNoScriptAfterRestoringRestartsTheBrowser) {
  Cinema& c = open();
  load(kFeed);
  proc(msg::kSize, msg::kSizeMinimized);
  view->evalError = "E_FAIL";
  proc(msg::kSize, 0);
  EXPECT_FALSE(c.aliveWait);
  EXPECT_FALSE(timer(kAliveTimer));
  EXPECT_FALSE(view->closed);  // after the current message
  app->drain();
  EXPECT_TRUE(logged("страница не приняла скрипт: E_FAIL"));
  EXPECT_TRUE(view->closed);
  EXPECT_EQ(c.pending, kFeed);
  EXPECT_EQ(runtime.pending.size(), 1u);
}

// After a silent page was reloaded, a second silence within two minutes means the browser, not
// the page: it is restarted. Two minutes or more later it is a new silence, reloaded again.
TEST_F(CinemaTest, ASecondSilenceRestartsTheBrowserOnlyWithinTwoMinutes) {
  Cinema& c = open();
  load(kFeed);
  const auto silence = [&] {
    proc(msg::kSize, msg::kSizeMinimized);
    proc(msg::kSize, 0);
    proc(msg::kTimer, kAliveTimer);
  };
  const auto answered = [&] {
    ASSERT_TRUE(c.aliveWait);
    view->pendingEvals.back()("1");  // the reloaded page answers
    load(kFeed);
  };
  silence();
  ASSERT_EQ(calls("reload").size(), 1u);
  answered();
  time.Advance(120s);
  silence();
  EXPECT_EQ(calls("reload").size(), 2u);
  EXPECT_FALSE(view->closed);
  answered();
  time.Advance(119s);
  silence();
  EXPECT_EQ(calls("reload").size(), 2u);
  EXPECT_TRUE(view->closed);
  EXPECT_TRUE(logged("страница молчит и после перезагрузки"));
}

// The error page's network probe answers after a while: if the user has opened another page
// meanwhile, the answer must not take them back to the failed one.
TEST_F(CinemaTest, ANetworkProbeAnsweringLateLeavesAPageOpenedMeanwhile) {
  Cinema& c = open();
  view->options.OnNavigationStarting(kFeed, true);
  proc(msg::kTimer, kLoadTimer);
  ASSERT_EQ(c.failedPage, kFeed);
  dialer.SetNetwork(true);
  proc(msg::kTimer, kNetworkTimer);
  ASSERT_TRUE(app->WaitIdle(10s));  // the probe's answer is posted, not yet handled
  app->ShowCinema("https://quv-cinema.example/t/4");
  ASSERT_TRUE(c.failedPage.empty());
  app->drain();
  EXPECT_FALSE(c.checking);
  EXPECT_EQ(calls("navigate ").back(), "https://quv-cinema.example/t/4");
  EXPECT_EQ(std::ranges::count(calls("navigate "), std::string(kFeed)), 0);
}

// A download in the last seconds explains a failed navigation, never a first page that did not
// load at all.
TEST_F(CinemaTest, TheLoadTimeOutIsNoDownloadsFailure) {
  Cinema& c = open();
  EXPECT_FALSE(view->options.OnNavigationStarting(kFeed, true));
  (void)view->options.OnDownload("https://quv-cinema.example/files/1.torrent", "C:\\d\\1.torrent");
  time.Advance(1s);
  proc(msg::kTimer, kLoadTimer);
  EXPECT_EQ(calls("html "), std::vector<std::string>{errorPageHTML(false)});
  EXPECT_EQ(c.failedPage, kFeed);
  EXPECT_TRUE(timer(kNetworkTimer));
}

TEST_F(CinemaTest, ABrowserRestartEndsTheAliveWaitSoTheNextRestoreProbesAgain) {
  Cinema& c = open();
  load(kFeed);
  proc(msg::kSize, msg::kSizeMinimized);
  proc(msg::kSize, 0);
  ASSERT_TRUE(c.aliveWait);
  view->options.OnProcessFailed(0);
  app->drain();
  EXPECT_FALSE(c.aliveWait);
  EXPECT_FALSE(timer(kAliveTimer));
  env = runtime.Complete();
  view = env->Complete();
  load(kFeed);
  proc(msg::kSize, msg::kSizeMinimized);
  proc(msg::kSize, 0);
  EXPECT_EQ(calls("eval 1").size(), 1u);
  EXPECT_TRUE(timer(kAliveTimer));
}

// --- The page bridge -----------------------------------------------------------------------

TEST_F(CinemaTest, TheSitesFollowsReachTheRemindersOnlyFromItsPages) {
  open();
  load(kFeed);
  say(R"({"t":"follows","ids":[7,8,"x",-0.5]})");
  EXPECT_EQ(settings().Follows, (std::vector<std::int64_t>{7, 8}));
  say(R"({"t":"follows","ids":null})");  // the site could not tell: the list stays
  EXPECT_EQ(settings().Follows, (std::vector<std::int64_t>{7, 8}));
  say(R"({"t":"follows","ids":[]})");
  EXPECT_TRUE(settings().Follows.empty());
  view->source = "https://example.org/";
  say(R"({"t":"follows","ids":[9]})");
  EXPECT_TRUE(settings().Follows.empty());
}

// The follows are asked of a page of the site on screen, never of one still loading or gone.
TEST_F(CinemaTest, FollowsAreAskedOnlyWhileAPageIsShown) {
  Cinema& c = open();
  proc(msg::kTimer, kFollowsTimer);
  EXPECT_FALSE(c.AskFollows());
  EXPECT_FALSE(app->AskFollows());
  load(kFeed);
  view->options.OnProcessFailed(1);  // the renderer went: the page is no longer shown
  app->drain();
  ASSERT_FALSE(c.pageShown);
  proc(msg::kTimer, kFollowsTimer);
  EXPECT_FALSE(c.AskFollows());
  EXPECT_TRUE(calls("eval ").empty());
  load(kFeed);
  EXPECT_TRUE(app->AskFollows());
  EXPECT_EQ(calls("eval "), std::vector<std::string>{followsScript()});
}

// The views share one browser profile: when the cinema cannot drop the login cookies, the next
// window with a view does.
TEST_F(CinemaTest, CookiesAreDroppedThroughAnotherWindowWhenTheCinemaHasNoView) {
  Cinema& c = open();
  load(kFeed);
  app->PanelAt(std::nullopt);
  ASSERT_NE(panel, nullptr);
  panel->deletesCookies = true;
  c.DropView();
  app->signOutCinema();
  EXPECT_EQ(panel->cookieAsks, 1);
  EXPECT_TRUE(logged("кинозал: вход забыт"));
  EXPECT_FALSE(logged("вход не забыт"));
}

}  // namespace
}  // namespace quv
