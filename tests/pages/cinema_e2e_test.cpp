// The cinema window's real logic against the stand-in cinema site in a headless browser: the
// application over fakes of the desktop and the service, the browser over its DevTools pipe, the
// site over HTTPS from tools/web-standin (run inside its harness: QUV_WEB_DIR and friends).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/settings.hpp"
#include "app/views/cinema.hpp"
#include "app/views/cinema_logic.hpp"
#include "app/views/windows.hpp"
#include "app_in_browser.hpp"
#include "base/files.hpp"
#include "fake_dialer.hpp"
#include "saved_setup.hpp"
#include "webview/cdp.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

constexpr const char* kHome = "https://quv-cinema.example/";
constexpr int kCtrl = 2;

// The stand-in's HTTPS port, where the network probe reaches the cinema's host.
class StandinConn final : public ProbeConn {
 public:
  explicit StandinConn(int fd) : fd_(fd) {}
  ~StandinConn() override { ::close(fd_); }
  std::expected<void, std::string> Handshake(const Context&, const std::string&,
                                             const std::vector<std::string>&) override {
    return {};
  }

 private:
  int fd_;
};

std::expected<std::unique_ptr<ProbeConn>, std::string> dialStandin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(env("QUV_WEB_HTTPS_PORT").c_str())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return std::unexpected("refused");
  }
  return std::make_unique<StandinConn>(fd);
}

class CinemaInBrowser : public test::AppInBrowser {
 protected:
  void SetUp() override {
    if (env("QUV_WEB_DIR").empty()) GTEST_SKIP() << "needs the web stand-in's harness";
    // The stand-in's names and certificate, for this browser only.
    InitWithBrowser({1280, 800},
                    {"--host-resolver-rules=" + env("QUV_WEB_RESOLVER_RULES"),
                     "--ignore-certificate-errors-spki-list=" + env("QUV_WEB_SERVER_SPKI")});
    dialer.Name("quv-cinema.example", {"127.0.0.1"});
    dialer.Otherwise({.refuses = true});
    dialer.Script("127.0.0.1:443", {.open = dialStandin});
    platform.Dialer = &dialer;
    platform.Windows = ProgramWindows();
    platform.Windows.Panel = [this](Shell& s) {
      auto p = std::make_unique<test::FakePanel>(s.Browsers());
      panel = p.get();
      return p;
    };
    platform.Windows.Booster = {};
  }
  Cinema& cinema() { return *dynamic_cast<Cinema*>(app->Cinema()); }
  webview::CdpView& view() { return static_cast<webview::CdpView&>(*cinema().view); }
  std::string eval(std::string_view script) { return evalIn(cinema().view, script); }
  // Waits until the page's expression is true.
  bool until(std::string_view expression) {
    return run([&] { return eval(expression) == "true"; });
  }
  std::intptr_t proc(std::uint32_t message, std::uintptr_t wParam = 0) {
    return deliver(cinema().hwnd, message, wParam);
  }
  // The cinema opened at page (its home page when empty), and that page on screen.
  Cinema& open(const std::string& page = "") {
    if (!app) start();
    const auto from = std::chrono::steady_clock::now();
    app->ShowCinema(page);
    EXPECT_TRUE(run([&] { return app->Cinema() && cinema().pageShown; })) << "no page";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - from);
    std::printf("[ figure ] showCinema to the first page shown: %lld ms\n",
                static_cast<long long>(took.count()));
    return cinema();
  }
  // The request log's lines that reached the cinema site.
  std::vector<Json> requests() {
    std::vector<Json> out;
    std::ifstream in(env("QUV_WEB_DIR") + "/requests.log");
    for (std::string line; std::getline(in, line);) {
      auto j = Json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("site", "") == "cinema") out.push_back(std::move(j));
    }
    return out;
  }
  int requestsTo(std::string_view method, std::string_view path) {
    int n = 0;
    for (const Json& r : requests())
      if (r.value("method", "") == method && r.value("path", "").starts_with(path)) ++n;
    return n;
  }

  test::FakeDialer dialer;
};

TEST_F(CinemaInBrowser, HomeIsRememberedPlayerIsNotAndTheBridgeSpeaksForTheSite) {
  Cinema& c = open();
  EXPECT_EQ(settings().LastPage, kHome);
  EXPECT_EQ(eval("document.title"), "\"Кинозал — Главная\"");
  EXPECT_EQ(desk.titles[c.hwnd], "Кинозал — Главная");
  EXPECT_TRUE(run([&] { return c.liteSeen; })) << "the plain-effects styles never said so";
  EXPECT_EQ(eval("window.__reducedMotion"), "true");
  // The answer behaves as the real one in everything but "matches": its handler can be set and
  // read back, its listeners added, its query read.
  EXPECT_EQ(eval(R"js((() => {
      const mq = matchMedia("(prefers-reduced-motion: reduce)");
      const handler = () => {};
      mq.onchange = handler;
      mq.addEventListener("change", handler);
      mq.removeEventListener("change", handler);
      return mq.matches && mq.onchange === handler && mq instanceof MediaQueryList &&
          mq.media === "(prefers-reduced-motion: reduce)";
    })())js"), "true");
  // For people: QUV_PAGES_OUT=DIR keeps a picture of the window's page.
  if (const std::string dir = env("QUV_PAGES_OUT"); !dir.empty()) {
    if (auto png = view().Screenshot(1280, 800)) (void)writeFile(JoinPath(dir, "cinema-home.png"), *png);
  }

  // A plain click on the connection line opens the panel beside it; the site never sees it.
  eval("document.querySelector('.side-conn').click(); 1");
  ASSERT_TRUE(run([&] { return panel && panel->at.size() == 1; }));
  EXPECT_GT(panel->at[0].Right, panel->at[0].Left);
  EXPECT_EQ(eval("window.__siteConnClicks"), "0");
  // With Ctrl the site keeps its own behaviour.
  eval(R"(document.querySelector('.side-conn').dispatchEvent(
      new MouseEvent('click', {bubbles: true, ctrlKey: true})); 1)");
  EXPECT_TRUE(until("window.__siteConnClicks === 1"));
  app->drain();
  EXPECT_EQ(panel->at.size(), 1u);

  // A theme change recolours the caption at once; the same colour again posts nothing.
  const std::size_t captions = desk.captions.size();
  eval("document.getElementById('theme').click(); 1");
  ASSERT_TRUE(run([&] { return desk.captions.size() == captions + 1; }));
  EXPECT_EQ(desk.captions.back().r, 0x5a);
  EXPECT_EQ(desk.captions.back().g, 0x1e);
  eval("document.getElementById('theme-same').click(); 1");
  eval("1");
  app->drain();
  EXPECT_EQ(desk.captions.size(), captions + 1);

  // Ctrl+2 clicks the side bar's link: the site's router shows the page without a reload.
  desk.keysDown.insert(platform::vk::kControl);
  view().PressKey('2', kCtrl);
  EXPECT_TRUE(until("document.getElementById('route').textContent === '/feed'"));
  EXPECT_EQ(eval("window.__loads"), "1");
  desk.keysDown.clear();

  // A player page is shown but not remembered.
  app->ShowCinema("https://quv-cinema.example/watch/3");
  ASSERT_TRUE(until("location.pathname === '/watch/3'"));
  run([&] { return c.pageShown; });
  EXPECT_EQ(settings().LastPage, kHome);
}

TEST_F(CinemaInBrowser, SetupLinksInTheAddressAreHandedToTheModel) {
  // The service answers every setup link with a setup.
  platform.HTTP = std::make_shared<test::FakeTransport>([](const test::SeenRequest&) {
    return test::FakeReply{.body = test::ProfileAnswer(test::kTwoEntrancesConfig)};
  });
  open();
  const std::string a = std::string(test::kOwnLink);
  eval("location.hash = '#link=' + encodeURIComponent(" + jsString(a) + "); 1");
  ASSERT_TRUE(run([&] { return secrets.Read("subscription-link") == a; }));
  // Replacing the setup waits for the user's word, even for a link of the service's own, and
  // happens once the new link's setup has been fetched.
  const std::string b = "https://sub.quv.example/sub/tok789";
  desk.boxAnswer = platform::mb::kYes;
  eval("location.hash = '#link=' + encodeURIComponent(" + jsString(b) + "); 1");
  EXPECT_TRUE(run([&] { return secrets.Read("subscription-link") == b; }));
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Ссылка предлагает другую настройку Quv, «sub.quv.example».\n\nЗаменить ею твою "
            "настройку Quv?");
  const std::string c = "https://sub.quv.example/sub/tok000";
  desk.boxAnswer = 7;  // No
  eval("location.hash = '#link=' + encodeURIComponent(" + jsString(c) + "); 1");
  EXPECT_TRUE(run([&] { return desk.boxes.size() == 2; }));
  EXPECT_EQ(secrets.Read("subscription-link"), b);
  // The link itself is never logged.
  EXPECT_FALSE(logged("tok789"));
}

TEST_F(CinemaInBrowser, PushStaysHomeFollowsReachTheSiteAndOutsideLinksAreSorted) {
  open();
  // The site's subscription flow switches the program's reminders on; its unsubscribing, off.
  core().settings->Update([](SettingsRecord& r) { r.Reminders = false; });
  eval("document.getElementById('subscribe').click(); 1");
  ASSERT_TRUE(until("!!(window.__push && window.__push.done)"));
  EXPECT_EQ(eval("window.__push.step"), "\"done\"");
  EXPECT_EQ(settings().Reminders, true);
  eval("document.getElementById('unsubscribe').click(); 1");
  ASSERT_TRUE(until("!!(window.__pushOff && window.__pushOff.done)"));
  EXPECT_TRUE(run([&] { return settings().Reminders == false; }));
  // Its subscribe call is answered inside the page.
  eval(R"(fetch('/api/push/subscribe?x=1', {method: 'POST', body: '{}'})
      .then((r) => r.json()).then((j) => { window.__local = j; }); 1)");
  EXPECT_TRUE(until("!!(window.__local && window.__local.ok === true)"));
  EXPECT_EQ(requestsTo("POST", "/api/push/"), 0);  // never, in any run

  // Following reaches the site, and the program then asks for the whole list, a little later.
  // The stand-in's log is the run's: counted from here (a repeated test sees earlier ones).
  const int asked = requestsTo("GET", "/api/follow");
  const int followed = requestsTo("POST", "/api/follow");
  desk.timers.erase(kFollowsTimer);
  eval("document.getElementById('follow').click(); 1");
  ASSERT_TRUE(until("!!(window.__follow && window.__follow.done)"));
  EXPECT_EQ(eval("window.__follow.status"), "200");
  ASSERT_TRUE(run([&] { return desk.timers.contains(kFollowsTimer); }));
  EXPECT_EQ(desk.timers[kFollowsTimer], 1500ms);
  proc(msg::kTimer, kFollowsTimer);
  EXPECT_TRUE(run([&] { return requestsTo("GET", "/api/follow") == asked + 1; }));
  EXPECT_EQ(requestsTo("POST", "/api/follow"), followed + 1);

  // Outside links: a magnet link without a client explains; a refused scheme is only logged;
  // another site goes to the default browser; a popup opens in the window itself. The user
  // follows each (Enter on the link), a few seconds apart; a script's click opens nothing.
  eval("document.getElementById('tg').click(); 1");
  ASSERT_TRUE(run([&] { return logged("кинозал: ссылка наружу без действия пользователя"); }));
  for (const char* id : {"magnet", "search-ms", "tg", "other-site"}) {
    time.Advance(3s);
    const int offered = view().NavigationsRefused();
    eval(std::string("document.getElementById('") + id + "').focus(); 1");
    view().PressKey(13);
    ASSERT_TRUE(run([&] { return view().NavigationsRefused() > offered; })) << id;  // one by one
  }
  ASSERT_TRUE(run([&] { return desk.opened.size() == 2; }));
  EXPECT_EQ(desk.opened[0], "tg://resolve?domain=quv_cinema");
  EXPECT_EQ(desk.opened[1], "https://example.org/");
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].second, "Нет торрент-клиента");
  EXPECT_TRUE(logged(R"(кинозал: ссылка со схемой "search-ms" не открыта)"));
  eval("document.getElementById('open-title').click(); 1");
  EXPECT_TRUE(until("location.pathname === '/t/2'"));
}

TEST_F(CinemaInBrowser, OfflineStartShowsTheErrorPageThatComesBackByItself) {
  start();
  bool ready = false;
  app->Browsers().WithEnv([&](std::shared_ptr<webview::Env>) { ready = true; });
  ASSERT_TRUE(run([&] { return ready; }));
  static_cast<webview::CdpEnv&>(*app->Browsers().Current()).SetOffline(true);
  dialer.SetNetwork(false);
  app->ShowCinema("");
  ASSERT_TRUE(run([&] { return app->Cinema() && !cinema().failedPage.empty(); }));
  EXPECT_TRUE(until("document.querySelector('h1') && document.querySelector('h1').textContent === 'Нет интернета'"));
  EXPECT_EQ(desk.titles[cinema().hwnd], "Quv");
  EXPECT_EQ(desk.timers[kNetworkTimer], 5s);
  proc(msg::kTimer, kNetworkTimer);  // still nothing
  ASSERT_TRUE(app->WaitIdle(10s));
  app->drain();
  EXPECT_FALSE(cinema().failedPage.empty());

  // The network is back; the next probe brings the page.
  static_cast<webview::CdpEnv&>(*app->Browsers().Current()).SetOffline(false);
  dialer.SetNetwork(true);
  const auto back = std::chrono::steady_clock::now();
  proc(msg::kTimer, kNetworkTimer);
  ASSERT_TRUE(run([&] { return cinema().pageShown; }));
  std::printf("[ figure ] network back (probe fired) to the page shown: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - back)
                                         .count()));
  EXPECT_EQ(eval("location.href"), std::string("\"") + kHome + "\"");
  EXPECT_FALSE(desk.timers.contains(kNetworkTimer));
}

TEST_F(CinemaInBrowser, ANeverLoadingPageTurnsIntoTheErrorPageAndDownloadsShowNoError) {
  start();
  app->ShowCinema("https://quv-cinema.example/slow");
  ASSERT_TRUE(run([&] { return app->Cinema() && cinema().view && desk.timers.contains(kLoadTimer); }));
  EXPECT_EQ(desk.timers[kLoadTimer], 20s);
  proc(msg::kTimer, kLoadTimer);
  // The whole error page, its key handler included, before the key.
  EXPECT_TRUE(until("document.readyState === 'complete' && document.hasFocus() && "
                    "document.querySelector('h1').textContent === 'Кинозал не отвечает'"));
  EXPECT_EQ(cinema().failedPage, "https://quv-cinema.example/slow");
  // Enter on the error page retries the failed page: its navigation starts, timed again.
  desk.timers.erase(kLoadTimer);
  view().PressKey(13);
  ASSERT_TRUE(run([&] { return view().NavigationsRefused() == 1 && desk.timers.contains(kLoadTimer); }));
  EXPECT_TRUE(cinema().failedPage.empty());
  EXPECT_EQ(cinema().lastRequested, "https://quv-cinema.example/slow");

  // From a page on screen, a link that turns into a download is no failure.
  app->ShowCinema(kHome);
  ASSERT_TRUE(run([&] { return cinema().pageShown; }));
  eval("document.getElementById('dl-torrent').click(); 1");
  ASSERT_TRUE(run([&] { return desk.revealed.size() == 1; }));  // no torrent client here
  EXPECT_TRUE(desk.revealed[0].ends_with(".torrent")) << desk.revealed[0];
  time.Advance(3s);  // a download opens or tells at most every few seconds
  eval("document.getElementById('dl-broken').click(); 1");
  ASSERT_TRUE(run([&] { return !desk.boxes.empty(); }));
  EXPECT_EQ(desk.boxes.back().second, "Файл не скачался");
  EXPECT_EQ(desk.boxes.size(), 1u);
}

TEST_F(CinemaInBrowser, AHungPageIsReloadedThenTheBrowserRestarted) {
  Cinema& c = open("https://quv-cinema.example/hang");
  // The page stops answering just after it said so.
  EXPECT_EQ(eval("setTimeout(() => document.getElementById('hang').click(), 50); 1"), "1");
  proc(msg::kSize, msg::kSizeMinimized);
  proc(msg::kSize, 0);
  ASSERT_TRUE(c.aliveWait);
  proc(msg::kTimer, kAliveTimer);
  EXPECT_TRUE(logged("кинозал: страница молчит 15s после разворота — перезагружаю"));
  ASSERT_TRUE(c.aliveWait);  // asked again after the reload
  proc(msg::kTimer, kAliveTimer);
  EXPECT_TRUE(logged("страница молчит и после перезагрузки"));
  // A new browser, the page asked for again.
  ASSERT_TRUE(run([&] { return c.view && c.pageShown; }, 60s));
  EXPECT_EQ(eval("location.pathname"), "\"/hang\"");
}

TEST_F(CinemaInBrowser, SignOutPostsLogoutClearsStorageAndCookies) {
  open();
  ASSERT_TRUE(until("document.cookie.includes('quv_session=abc')"));
  ASSERT_TRUE(until("localStorage.getItem('quv.visits') === '1'"));
  const int logouts = requestsTo("POST", "/api/auth/logout"), homes = requestsTo("GET", "/");
  app->signOutCinema();
  ASSERT_TRUE(run([&] { return logged("кинозал: вход забыт"); }));
  EXPECT_EQ(requestsTo("POST", "/api/auth/logout"), logouts + 1);
  // The home page loads again, signed out: no cookie went with it, storage starts anew.
  ASSERT_TRUE(run([&] { return requestsTo("GET", "/") > homes && cinema().pageShown; }));
  const Json last = [&] {
    Json found;
    for (const Json& r : requests())
      if (r.value("method", "") == "GET" && r.value("path", "") == "/") found = r;
    return found;
  }();
  EXPECT_FALSE(last["headers"].contains("cookie")) << last.dump();
  EXPECT_TRUE(until("localStorage.getItem('quv.visits') === '1'"));
}


// A link typed into the site's own entry form reaches the program as well, and the site still
// gets its submit; other forms of the page, and an empty entry, say nothing.
TEST_F(CinemaInBrowser, ALinkTypedIntoTheEntryFormIsHandedToTheModel) {
  platform.HTTP = std::make_shared<test::FakeTransport>([](const test::SeenRequest&) {
    return test::FakeReply{.body = test::ProfileAnswer(test::kTwoEntrancesConfig)};
  });
  open();
  const auto submit = [&](const std::string& value) {
    eval("document.querySelector('.entry-field').value = " + jsString(value) +
         "; document.querySelector('.entry-form button').click(); 1");
  };
  const std::string a(test::kOwnLink);
  submit(a);
  ASSERT_TRUE(run([&] { return secrets.Read("subscription-link") == a; }));
  EXPECT_EQ(eval("window.__entrySubmits"), "1");

  desk.boxAnswer = 7;  // No
  eval(R"js((() => {
      const form = document.createElement("form");
      form.innerHTML = '<input value="https://sub.quv.example/sub/other"><button>Go</button>';
      form.addEventListener("submit", (e) => e.preventDefault());
      document.body.appendChild(form);
      form.querySelector("button").click();
      return 1;
    })())js");
  submit("");
  submit("https://evil.example/sub/x");  // with a setup: asked about
  ASSERT_TRUE(run([&] { return !desk.boxes.empty(); }));
  EXPECT_EQ(desk.boxes.size(), 1u);
  EXPECT_NE(desk.boxes[0].first.find("«evil.example»"), std::string::npos) << desk.boxes[0].first;
  EXPECT_EQ(eval("window.__entrySubmits"), "3");
  EXPECT_EQ(secrets.Read("subscription-link"), a);
}

// The page's notification permission is what the program last answered; a question the program
// never answers settles as "off" after 15 s instead of leaving the site waiting.
TEST_F(CinemaInBrowser, NotificationPermissionFollowsTheAnswersAndAnUnansweredQuestionIsOff) {
  open();
  core().settings->Update([](SettingsRecord& r) { r.Reminders = false; });
  EXPECT_EQ(eval("Notification.permission"), "\"default\"");
  eval("Notification.requestPermission().then((p) => { window.__asked = p; }); 1");
  ASSERT_TRUE(until("window.__asked === 'granted'"));
  EXPECT_EQ(eval("Notification.permission"), "\"granted\"");
  EXPECT_EQ(settings().Reminders, true);
  // Switched off in the program: the site's next look finds it so.
  core().settings->Update([](SettingsRecord& r) { r.Reminders = false; });
  eval("navigator.serviceWorker.ready.then((r) => r.pushManager.permissionState())"
       ".then((s) => { window.__state = s; }); 1");
  ASSERT_TRUE(until("window.__state === 'prompt'"));
  EXPECT_EQ(eval("Notification.permission"), "\"default\"");
  eval("Notification.requestPermission().then((p) => { window.__asked = p; }); 1");
  ASSERT_TRUE(until("window.__asked === 'granted' && Notification.permission === 'granted'"));

  // The program never hears the next question; the shim's 15-s wait is cut short here, and the
  // wait it asked for kept.
  eval(R"js((() => {
      const hub = window.chrome.webview;
      const post = hub.postMessage;
      hub.postMessage = (m) => { if (JSON.parse(m).t !== "push") post.call(hub, m); };
      const wait = window.setTimeout;
      window.__waits = [];
      window.setTimeout = (fn, ms, ...rest) => {
        window.__waits.push(ms);
        return wait(fn, ms === 15000 ? 0 : ms, ...rest);
      };
      window.__asked = null;
      Notification.requestPermission().then((p) => { window.__asked = p; });
      return 1;
    })())js");
  ASSERT_TRUE(until("window.__asked !== null"));
  EXPECT_EQ(eval("window.__asked"), "\"default\"");
  EXPECT_EQ(eval("Notification.permission"), "\"default\"");
  EXPECT_EQ(eval("window.__waits.includes(15000)"), "true");
  EXPECT_EQ(settings().Reminders, true);  // the program's own setting is untouched
}

// The program's scripts do their work in the site's page: Ctrl+F opens the site's own search,
// also from a field that has the focus; the connection going on or off makes the site look
// again as when its page is shown again, the page staying visible.
TEST_F(CinemaInBrowser, SearchAndVisibilityScriptsWorkInTheSitesPage) {
  Cinema& c = open();
  eval("document.querySelector('.entry-field').focus(); 1");
  desk.keysDown.insert(platform::vk::kControl);
  view().PressKey('F', kCtrl);
  EXPECT_TRUE(until("window.__searchOpened === true && "
                    "document.activeElement === document.getElementById('search-input')"));
  desk.keysDown.clear();
  EXPECT_EQ(eval("location.pathname"), "\"/\"");

  eval("window.__seen = []; document.addEventListener('visibilitychange', "
       "() => window.__seen.push(document.visibilityState)); 1");
  View on, off;
  on.Phase = kOn;
  off.Phase = kOff;
  c.Render(on, off);
  ASSERT_TRUE(until("window.__seen.length === 1"));
  c.Render(off, on);
  ASSERT_TRUE(until("window.__seen.length === 2"));
  EXPECT_EQ(eval("window.__seen.join()"), "\"visible,visible\"");
}

// Ctrl+1..6 with the site's links out of sight (a narrow window hides the side bar): the
// site's router shows the page without a reload; the page already shown is left alone.
TEST_F(CinemaInBrowser, GoToWithoutAVisibleLinkRoutesAndLeavesTheSamePageAlone) {
  open();
  eval("document.querySelector('.side').style.display = 'none'; window.__depth = history.length; 1");
  desk.keysDown.insert(platform::vk::kControl);
  view().PressKey('2', kCtrl);
  ASSERT_TRUE(until("document.getElementById('route').textContent === '/feed'"));
  view().PressKey('2', kCtrl);
  view().PressKey('3', kCtrl);
  ASSERT_TRUE(until("document.getElementById('route').textContent === '/calendar'"));
  desk.keysDown.clear();
  EXPECT_EQ(eval("window.__routes"), "2");
  EXPECT_EQ(eval("history.length - window.__depth"), "2");
  EXPECT_EQ(eval("window.__loads"), "1");
}

}  // namespace
}  // namespace quv
