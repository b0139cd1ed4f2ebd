// The DevTools backend over the port transport (the browser's announced loopback port, a
// WebSocket), and what a host that draws the page itself uses on both transports: the screencast,
// the mouse, the wheel and raw keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/files.hpp"
#include "browser.hpp"
#include "webview/cdp_internal.hpp"

namespace quv::test {
namespace {

using webview::CdpView;
using Transport = webview::CdpOptions::Transport;

// Echoes what it receives, prefixed, and announces itself.
constexpr const char* kEchoPage = R"html(<!doctype html><title>Эхо</title><script>
chrome.webview.addEventListener('message', e => chrome.webview.postMessage('echo:' + e.data));
chrome.webview.postMessage('ready');
</script>)html";

class PortPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser = Browser::Start(kClientSize, Transport::Port).release(); }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  void SetUp() override { ASSERT_NE(browser, nullptr); }
  bool run(const std::function<bool()>& done) { return browser->pump.RunUntil(done); }

  static Browser* browser;
};
Browser* PortPages::browser = nullptr;

TEST_F(PortPages, NavigationsAndMessagesBothWays) {
  Recorder rec;
  auto view = NewView(*browser, rec.Options());
  ASSERT_NE(view, nullptr);
  view->NavigateToString(kEchoPage);
  ASSERT_TRUE(run([&] { return rec.Heard("ready") && !rec.completed.empty(); }));
  EXPECT_EQ(view->Source().substr(0, 5), "data:");
  EXPECT_EQ(rec.completed.back(), (std::pair{true, 0}));
  ASSERT_TRUE(run([&] { return !rec.titles.empty() && rec.titles.back() == "Эхо"; }));

  // Short, 16-bit and 64-bit frames each way, and text that must arrive byte for byte.
  const std::string texts[] = {"Привет — ёлка", std::string(300, 'm'), std::string(300000, 'b'),
                               R"({"type":"state","q":"\"</script>"})"};
  for (const std::string& text : texts) {
    view->Post(text);
    ASSERT_TRUE(run([&] { return rec.Heard("echo:" + text); })) << text.size();
  }

  // The page's own navigation is offered, and a refused one never happens.
  rec.cancelNavigation = true;
  EXPECT_EQ(EvalNow(*browser, *view, "location.href = 'https://example.test/away'; 1"), "1");
  ASSERT_TRUE(run([&] { return view->NavigationsRefused() == 1; }));
  EXPECT_EQ(rec.starting.back(), "https://example.test/away");
  rec.cancelNavigation = false;
  view->Navigate("https://example.test/gone");
  // Nothing resolves on the test stand.
  ASSERT_TRUE(run([&] { return rec.completed.back() == std::pair{false, 13}; }));
  EXPECT_EQ(view->Source(), "https://example.test/gone");
}

TEST(PortBrowser, TheBrowsersEndIsEveryViewsProcessFailure) {
  auto b = Browser::Start(kClientSize, Transport::Port);
  ASSERT_NE(b, nullptr);
  Recorder one, two;
  auto first = NewView(*b, one.Options());
  auto second = NewView(*b, two.Options());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  b->cdp().KillBrowser();
  ASSERT_TRUE(b->pump.RunUntil([&] { return !one.failures.empty() && !two.failures.empty(); }));
  EXPECT_EQ(one.failures, std::vector<int>{0});
  EXPECT_EQ(two.failures, std::vector<int>{0});
  // A gone browser answers at once, as a closed one does.
  EXPECT_EQ(EvalNow(*b, *first, "1"), "null");
}

// A listener of the test's own on the loopback, standing for another program's.
struct Squatter {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int port = 0;
  Squatter() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Squatter() { ::close(fd); }
  bool Reached() {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

TEST(PortBrowser, AnAnnouncementLeftFromEarlierIsNeverFollowed) {
  // An earlier browser's file names a port that another program holds by now.
  Squatter squatter;
  ASSERT_NE(squatter.port, 0);
  TempDir dir;
  const std::string profile = dir.File("profile");
  ASSERT_TRUE(CreatePrivateDir(profile));
  ASSERT_TRUE(writeFile(
      JoinPath(profile, webview::cdp_internal::kActivePortFile),
      std::to_string(squatter.port) + "\n/devtools/browser/0f3c9a52-7d1e-4b8a-9c6f-2e5d4a3b1c0d"));
  UiPump pump;
  webview::CdpRuntime runtime({.Post = pump.Poster(), .Via = Transport::Port});
  std::shared_ptr<webview::Env> env;
  std::string error = "no answer";
  ASSERT_TRUE(
      runtime.NewEnv(profile, "", [&](std::shared_ptr<webview::Env> e, const std::string& why) {
        env = std::move(e);
        error = why;
      }));
  ASSERT_TRUE(pump.RunUntil([&] { return error != "no answer"; }, std::chrono::seconds(30)));
  EXPECT_NE(env, nullptr) << error;
  EXPECT_FALSE(squatter.Reached());
  env.reset();
  pump.Drain();
}

TEST(PortBrowser, AProfileOthersMayWriteIsRefused) {
  TempDir dir;
  const std::string profile = dir.File("profile");
  ASSERT_TRUE(CreatePrivateDir(profile));
  ASSERT_EQ(::chmod(profile.c_str(), 0777), 0);
  UiPump pump;
  webview::CdpRuntime runtime({.Post = pump.Poster(), .Via = Transport::Port});
  bool called = false;
  auto started = runtime.NewEnv(profile, "", [&](auto, const std::string&) { called = true; });
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Text.find("не только этого пользователя"), std::string::npos)
      << started.error().Text;
  pump.Drain();
  EXPECT_FALSE(called);
}

// A button at a known place, a tall page to scroll, and reports of clicks, keys and scrolling.
constexpr const char* kDrawnPage = R"html(<!doctype html><body style="margin:0">
<button id=b style="position:absolute;left:40px;top:30px;width:120px;height:50px">Жми</button>
<input id=t style="position:absolute;left:40px;top:120px;width:200px;height:30px">
<div style="height:3000px"></div>
<script>
b.addEventListener('click', e => chrome.webview.postMessage(`click:${e.clientX},${e.clientY},${e.detail}`));
addEventListener('mousedown', e => { if (e.target !== b) chrome.webview.postMessage('miss'); });
addEventListener('keydown', e => chrome.webview.postMessage('key:' + e.key));
chrome.webview.postMessage('ready');
</script>)html";

class Drawn : public ::testing::TestWithParam<Transport> {};

TEST_P(Drawn, FramesFollowThePageAndTheMouseReachesIt) {
  auto b = Browser::Start(kClientSize, GetParam());
  ASSERT_NE(b, nullptr);
  Recorder rec;
  auto view = NewView(*b, rec.Options());
  ASSERT_NE(view, nullptr);
  view->NavigateToString(kDrawnPage);
  ASSERT_TRUE(b->pump.RunUntil([&] { return rec.Heard("ready"); }));

  std::vector<CdpView::Frame> frames;
  view->StartScreencast([&](const CdpView::Frame& f) { frames.push_back(f); });
  ASSERT_TRUE(b->pump.RunUntil([&] { return !frames.empty(); }));
  EXPECT_EQ(frames.back().Width, kClientSize.first);
  EXPECT_EQ(frames.back().Height, kClientSize.second);
  EXPECT_TRUE(frames.back().Image.starts_with("\xFF\xD8\xFF")) << "not a JPEG";

  // A click in the button's middle reaches it at that place; one beside it does not.
  using Mouse = CdpView::MouseInput;
  view->Mouse({.What = Mouse::Type::Move, .X = 300, .Y = 200});
  view->Mouse({.What = Mouse::Type::Down, .Which = Mouse::Button::Left, .X = 300, .Y = 200});
  view->Mouse({.What = Mouse::Type::Up, .Which = Mouse::Button::Left, .X = 300, .Y = 200});
  ASSERT_TRUE(b->pump.RunUntil([&] { return rec.Heard("miss"); }));
  view->Mouse({.What = Mouse::Type::Move, .X = 100, .Y = 55});
  view->Mouse({.What = Mouse::Type::Down, .Which = Mouse::Button::Left, .X = 100, .Y = 55});
  view->Mouse({.What = Mouse::Type::Up, .Which = Mouse::Button::Left, .X = 100, .Y = 55});
  ASSERT_TRUE(b->pump.RunUntil([&] { return rec.Heard("click:100,55,1"); }));
  EXPECT_EQ(std::count_if(rec.messages.begin(), rec.messages.end(),
                          [](const std::string& m) { return m.starts_with("click:"); }),
            1);

  // The wheel scrolls the page under it.
  view->Wheel(100, 100, 0, 240);
  ASSERT_TRUE(b->pump.RunUntil([&] { return EvalNow(*b, *view, "scrollY > 0") == "true"; }));

  // A raw key reaches the page without OnKey being asked, and types; text Key has no key for
  // is typed as it is.
  EvalNow(*b, *view, "scrollTo(0, 0); 1");
  view->Mouse({.What = Mouse::Type::Down, .Which = Mouse::Button::Left, .X = 100, .Y = 135});
  view->Mouse({.What = Mouse::Type::Up, .Which = Mouse::Button::Left, .X = 100, .Y = 135});
  ASSERT_TRUE(b->pump.RunUntil(
      [&] { return EvalNow(*b, *view, "document.activeElement === t") == "true"; }));
  view->Key(true, 'Q');
  view->Key(false, 'Q');
  ASSERT_TRUE(b->pump.RunUntil([&] { return rec.Heard("key:q"); }));
  EXPECT_TRUE(rec.keys.empty());
  view->Text("://ёж");
  ASSERT_TRUE(b->pump.RunUntil([&] { return EvalNow(*b, *view, "t.value") == R"("q://ёж")"; }))
      << EvalNow(*b, *view, "t.value");

  // Frames go on after the first (each was acknowledged), in the new size after a resize.
  b->size = {500, 350};
  view->Resize();

  ASSERT_TRUE(b->pump.RunUntil([&] { return frames.back().Width == 500; }))
      << frames.size() << " frames, the last " << frames.back().Width << "x"
      << frames.back().Height;
  EXPECT_EQ(frames.back().Height, 350);
  view->StopScreencast();
}

INSTANTIATE_TEST_SUITE_P(Transports, Drawn, ::testing::Values(Transport::Pipe, Transport::Port),
                         [](const auto& info) {
                           return std::string(info.param == Transport::Pipe ? "Pipe" : "Port");
                         });

}  // namespace
}  // namespace quv::test
