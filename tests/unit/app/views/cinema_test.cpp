#include "app/views/cinema.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/settings.hpp"
#include "app/views/cinema_logic.hpp"
#include "app/views/windows.hpp"
#include "base/tasks.hpp"
#include "app_harness.hpp"
#include "fake_webview.hpp"
#include "saved_setup.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

constexpr const char* kHome = "https://quv-cinema.example/";
constexpr const char* kFeed = "https://quv-cinema.example/feed";

// The network as the error page's probe sees it: the cinema's host answers or it does not.
class SwitchDialer final : public quv::Dialer {
 public:
  std::atomic<bool> up{false};
  std::atomic<int> dials{0};
  struct Conn final : ProbeConn {
    std::expected<void, std::string> Handshake(const Context&, const std::string&,
                                               const std::vector<std::string>&) override {
      return {};
    }
  };
  std::expected<std::vector<std::string>, std::string> Resolve(const Context&,
                                                               const std::string&) override {
    if (!up) return std::unexpected("no such host");
    return std::vector<std::string>{"192.0.2.7"};
  }
  std::expected<std::unique_ptr<ProbeConn>, std::string> Dial(const Context&,
                                                              const std::string& address) override {
    ++dials;
    if (address != "192.0.2.7:443") return std::unexpected("wrong address");
    return std::make_unique<Conn>();
  }
};

class CinemaTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    Init();
    platform.Browser = &runtime;
    platform.Dialer = &dialer;
    platform.Windows = ProgramWindows();
    platform.Windows.Panel = [this](Shell& s) {
      auto p = std::make_unique<test::FakePanel>(s.Browsers());
      panel = p.get();
      return p;
    };
  }
  void TearDown() override { Finish(); }

  // The program started, the cinema opened at page with its view made.
  Cinema& open(const std::string& page = "") {
    if (!app) start();
    app->ShowCinema(page);
    Cinema* c = cinema();
    EXPECT_NE(c, nullptr);
    if (!env) env = runtime.Complete();
    view = env->Complete();
    return *c;
  }
  Cinema* cinema() const { return dynamic_cast<Cinema*>(app->Cinema()); }
  // A navigation to url that starts and completes.
  void load(const std::string& url, bool ok = true, int status = 0) {
    EXPECT_FALSE(view->options.OnNavigationStarting(url, true)) << url;
    view->source = url;
    view->options.OnNavigationCompleted(ok, status);
  }
  std::intptr_t proc(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
    const platform::Handle w = cinema()->hwnd;
    return desk.procs.at(w)(w, message, wParam, lParam);
  }
  std::vector<std::string> calls(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : view->calls)
      if (c.starts_with(prefix)) out.push_back(c.substr(prefix.size()));
    return out;
  }
  bool timer(std::uintptr_t id) const { return desk.timers.contains(id); }
  SettingsRecord settings() { return core().settings->Read([](const SettingsRecord& r) { return r; }); }
  void say(const std::string& text) { view->options.OnMessage(text, view->Source()); }

  test::FakeRuntime runtime;
  std::shared_ptr<test::FakeEnv> env;
  std::shared_ptr<test::FakeView> view;
  SwitchDialer dialer;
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
  // Until the view covers it, the class brush paints the window; then nothing does.
  desk.defaulted.clear();
  proc(msg::kEraseBackground);
  EXPECT_EQ(desk.defaulted, std::vector<std::uint32_t>{msg::kEraseBackground});

  env = runtime.Complete();
  view = env->Complete();
  desk.defaulted.clear();
  EXPECT_EQ(proc(msg::kEraseBackground), 1);
  EXPECT_TRUE(desk.defaulted.empty());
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
  core().settings->Update([](SettingsRecord& r) { r.Effects = "full"; });
  open();
  EXPECT_EQ(calls("script ").size(), 2u);
}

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
    env.reset();
  }
}

TEST_F(CinemaTest, SavedPlacementAndMaximisedFlagComeBack) {
  start();
  core().settings->Update([](SettingsRecord& r) {
    r.Placement = std::array<std::int32_t, 5>{10, 20, 810, 620, 1};
  });
  app->ShowCinema("");
  ASSERT_EQ(desk.placementsSet.size(), 1u);
  EXPECT_EQ(desk.placementsSet[0].second.Normal, (platform::Rect{10, 20, 810, 620}));
  EXPECT_EQ(desk.placementsSet[0].second.Show, platform::sw::kShowNormal);
  EXPECT_EQ(desk.shows.back().second, platform::sw::kShowMaximized);
}

TEST_F(CinemaTest, ClosingSavesPlaceAndPageAndHintsOnceButNeverAtQuit) {
  Cinema& c = open();
  desk.trayPresent = true;
  load("https://quv-cinema.example/t/9#ep2");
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
  EXPECT_FALSE(app->Cinema()->Exists());
  app->drain();
  EXPECT_EQ(app->Cinema(), nullptr);  // the record goes with the window

  // A player page is not remembered; the hint is not shown again.
  open();
  load("https://quv-cinema.example/watch/9");
  proc(msg::kClose);
  EXPECT_EQ(settings().LastPage, "https://quv-cinema.example/t/9");
  EXPECT_EQ(desk.balloons.size(), 1u);
}

TEST_F(CinemaTest, ClosingAtQuitLeavesTheHintForLater) {
  open();
  desk.trayPresent = true;
  app->Quit();
  EXPECT_FALSE(settings().TrayHintShown);
  EXPECT_TRUE(desk.balloons.empty());
  EXPECT_TRUE(view->closed);
}

TEST_F(CinemaTest, FullScreenAndBackKeepsTheNormalPlacementForClosing) {
  Cinema& c = open();
  const platform::WindowPlacement normal{{100, 100, 900, 700}, platform::sw::kShowNormal};
  desk.placementOf[c.hwnd] = normal;
  desk.styles[c.hwnd] = 0x16CF0000;
  desk.monitor = {0, 0, 2560, 1440};
  view->options.OnFullscreen(true);
  app->drain();
  EXPECT_TRUE(c.full);
  EXPECT_EQ(desk.styles[c.hwnd], (0x16CF0000u & ~0x00CF0000u) | 0x80000000u);
  EXPECT_EQ(desk.placements.back().after, platform::kTop);
  EXPECT_EQ(desk.placements.back().width, 2560);
  EXPECT_EQ(desk.placements.back().flags, 0x60u);
  // While full screen the system reports the monitor's rectangle.
  desk.placementOf[c.hwnd] = {{0, 0, 2560, 1440}, platform::sw::kShowNormal};
  view->options.OnFullscreen(true);  // no change: nothing happens
  app->drain();
  EXPECT_EQ(desk.placementsSet.size(), 0u);

  proc(msg::kClose);
  EXPECT_EQ(desk.styles.begin()->second, 0x16CF0000u);
  EXPECT_EQ(settings().Placement, (std::array<std::int32_t, 5>{100, 100, 900, 700, 0}));
}

TEST_F(CinemaTest, MinimumSizeAndDpiChange) {
  desk.dpi = 144;
  open();
  std::pair<int, int> min{};
  EXPECT_EQ(proc(msg::kGetMinMaxInfo, 0, reinterpret_cast<std::intptr_t>(&min)), 0);
  EXPECT_EQ(min, (std::pair{1140, 810}));
  platform::Rect suggested{10, 20, 1010, 720};
  proc(msg::kDpiChanged, 0, reinterpret_cast<std::intptr_t>(&suggested));
  EXPECT_EQ(desk.placements.back().width, 1000);
  EXPECT_EQ(desk.placements.back().flags, 0x14u);
}

TEST_F(CinemaTest, MinimisingHidesTheBrowserAndRestoringProbesThePage) {
  open();
  load(kFeed);
  view->calls.clear();
  proc(msg::kSize, msg::kSizeMinimized);
  proc(msg::kSize, msg::kSizeMinimized);
  EXPECT_EQ(view->calls, std::vector<std::string>{"hide"});
  EXPECT_TRUE(logged("кинозал свёрнут: браузер скрыт"));
  proc(msg::kSize, 0);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"hide", "show", "eval 1", "resize"}));
  EXPECT_TRUE(timer(kAliveTimer));
  view->pendingEvals.back()("null");  // any answer will do
  EXPECT_FALSE(timer(kAliveTimer));
}

TEST_F(CinemaTest, ASilentPageIsReloadedOnceThenTheBrowserRestarts) {
  Cinema& c = open();
  load(kFeed);
  proc(msg::kSize, msg::kSizeMinimized);
  proc(msg::kSize, 0);
  proc(msg::kTimer, kAliveTimer);
  EXPECT_TRUE(logged("кинозал: страница молчит 15s после разворота — перезагружаю"));
  EXPECT_FALSE(c.pageShown);
  EXPECT_EQ(calls("reload").size(), 1u);
  EXPECT_EQ(calls("eval 1").size(), 2u);  // a new probe at once
  time.Advance(60s);
  proc(msg::kTimer, kAliveTimer);
  EXPECT_TRUE(logged("страница молчит и после перезагрузки"));
  EXPECT_TRUE(view->closed);  // every view is made anew
  EXPECT_EQ(c.pending, kFeed);
  ASSERT_EQ(runtime.pending.size(), 1u);
}

TEST_F(CinemaTest, FirstPageLoadIsRememberedAndTimedOnlyUntilThen) {
  Cinema& c = open();
  EXPECT_FALSE(view->options.OnNavigationStarting(kFeed, true));
  EXPECT_TRUE(timer(kLoadTimer));
  EXPECT_EQ(desk.timers[kLoadTimer], 20s);
  view->source = kFeed;
  view->options.OnNavigationCompleted(true, 0);
  EXPECT_TRUE(c.pageShown);
  EXPECT_FALSE(timer(kLoadTimer));
  EXPECT_EQ(desk.timers[kFollowsTimer], 3s);
  EXPECT_EQ(settings().LastPage, kFeed);
  desk.timers.clear();
  EXPECT_FALSE(view->options.OnNavigationStarting("https://quv-cinema.example/t/1", true));
  EXPECT_FALSE(timer(kLoadTimer));  // a page is on screen: no time-out any more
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

  dialer.up = true;
  proc(msg::kTimer, kNetworkTimer);
  proc(msg::kTimer, kNetworkTimer);  // one probe at a time
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  EXPECT_EQ(dialer.dials, 1);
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
  EXPECT_NE(settings().LastPage, kFeed);
  EXPECT_TRUE(timer(kNetworkTimer));
  view->source = "data:text/html,error";
  view->options.OnNavigationCompleted(true, 0);
  // Enter on the error page still retries the page that failed.
  EXPECT_TRUE(view->options.OnNavigationStarting("quv-retry:go", true));
  app->drain();
  EXPECT_EQ(calls("navigate ").back(), kFeed);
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

TEST_F(CinemaTest, FailuresByKindAndMoment) {
  Cinema& c = open();
  // Offline before the first page: the offline error page, the home page kept to retry.
  view->options.OnNavigationCompleted(false, 13);
  app->drain();
  EXPECT_EQ(calls("html "), std::vector<std::string>{errorPageHTML(true)});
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
  EXPECT_EQ(calls("html ").size(), 1u);
  // Cancelled navigations and those that became downloads show nothing.
  view->options.OnNavigationCompleted(false, 14);
  (void)view->options.OnDownload("https://quv-cinema.example/files/1.torrent", "C:\\d\\1.torrent");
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
  EXPECT_TRUE(view->options.OnKey(0, 123));   // F12 in a normal build
  EXPECT_FALSE(view->options.OnKey(0, 'A'));
  EXPECT_TRUE(calls("eval ").empty());
  app->drain();
  EXPECT_EQ(calls("eval "), (std::vector<std::string>{goToScript("/feed"), searchScript()}));

  EXPECT_TRUE(view->options.OnKey(0, 'W'));
  app->drain();
  EXPECT_FALSE(c.Exists());
}

TEST_F(CinemaTest, PageMessagesOnlyFromCinemaPages) {
  Cinema& c = open();
  desk.dpi = 144;
  desk.clientOrigin = {200, 100};
  load(kFeed);
  say(R"({"t":"conn","x":10,"y":20,"w":100,"h":30})");
  app->drain();
  ASSERT_TRUE(panel);
  ASSERT_EQ(panel->at.size(), 1u);
  EXPECT_EQ(panel->at[0], (platform::Rect{215, 130, 365, 175}));

  say(R"({"t":"theme","c":"#5a1e3c"})");
  EXPECT_EQ(desk.captions.back().r, 0x5a);
  say(R"({"t":"theme","c":"nonsense"})");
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
  view->pendingEvals.back()("true");
  EXPECT_EQ(result, "true");

  View on, off;
  on.Phase = "on";
  off.Phase = "off";
  c.Render(on, off);
  c.Render(on, on);
  c.Render(off, on);
  EXPECT_EQ(std::ranges::count(calls("eval "), visibilityScript()), 2);
}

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
  c.DropView();
  app->signOutCinema();
  EXPECT_TRUE(logged("кинозал: вход не забыт — нет окна браузера"));
}

TEST_F(CinemaTest, BrowserLossKeepsThePageForTheNewView) {
  Cinema& c = open();
  view->options.OnNavigationStarting(kFeed, true);
  view->options.OnProcessFailed(0);
  EXPECT_FALSE(view->closed);  // posted
  app->drain();
  EXPECT_TRUE(logged("кинозал: у движка упал процесс (вид 0)"));
  EXPECT_TRUE(view->closed);
  EXPECT_EQ(c.pending, kFeed);
  env = runtime.Complete();
  view = env->Complete();
  EXPECT_EQ(calls("navigate "), std::vector<std::string>{kFeed});

  // A renderer that failed only reloads.
  load(kFeed);
  view->options.OnProcessFailed(1);
  app->drain();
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
  // No setup, the service's own link: taken without a question.
  link(test::kOwnLink);
  app->drain();
  EXPECT_EQ(desk.boxes.size(), 1u);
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
  ASSERT_NE(cinema(), nullptr);
  EXPECT_TRUE(cinema()->Exists());
  EXPECT_FALSE(cinema()->HasView());
  ASSERT_EQ(desk.boxes.size(), 1u);
  // Empty, in the window's own colour: the class brush's.
  desk.defaulted.clear();
  proc(msg::kEraseBackground);
  EXPECT_EQ(desk.defaulted, std::vector<std::uint32_t>{msg::kEraseBackground});
  proc(msg::kClose);
  EXPECT_TRUE(settings().TrayHintShown);
}

}  // namespace
}  // namespace quv
