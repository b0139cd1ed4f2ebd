/*
 * Exercises a BrowserHost on fakes, checking how it shares one WebView2 environment between
 * windows and recovers when the browser dies. Callbacks given to WithEnv wait until the test calls
 * runtime.Complete, which serves them or fails them. Gone reports a dead browser, and the host
 * then makes its registered windows drop and attach again. What happened is read back from the log
 * lines, the desktop's boxes and opened pages, and the events the fake windows record.
 */
#include "app/shell/browsers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.hpp"
#include "fake_desktop.hpp"
#include "fake_time.hpp"
#include "fake_webview.hpp"
#include "fake_windows.hpp"
#include "setup/oursites.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOurSites(PlaceholderHosts());
    SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // The sink captures the fixture, so it has to go before lines is destroyed with it.
  void TearDown() override { SetLogSink(nullptr); }
  bool logged(std::string_view text) const {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  test::FakeDesktop desk;
  test::ManualTime time;
  test::FakeRuntime runtime;
  // Takes the desktop, runtime and clock, so those fields stand above it: they are built first and
  // destroyed last.
  BrowserHost host{desk, &runtime, "C:\\Quv\\WebView2", time};
  std::vector<std::string> lines;
};

TEST_F(BrowserHostTest, OneEnvironmentServesEveryWaiterInOrder) {
  std::vector<std::string> served;
  host.WithEnv([&](std::shared_ptr<webview::Env>) { served.push_back("cinema"); });
  host.WithEnv([&](std::shared_ptr<webview::Env>) { served.push_back("panel"); });
  ASSERT_EQ(runtime.pending.size(), 1u);  // asked for once
  EXPECT_EQ(runtime.folders[0], "C:\\Quv\\WebView2");
  EXPECT_TRUE(served.empty());
  const auto env = runtime.Complete();
  EXPECT_EQ(served, (std::vector<std::string>{"cinema", "panel"}));
  EXPECT_TRUE(logged("среда WebView2: <nil>"));
  host.WithEnv([&](std::shared_ptr<webview::Env> e) {
    EXPECT_EQ(e, env);
    served.push_back("booster");
  });
  EXPECT_EQ(served.size(), 3u);  // at once, from the one environment
  EXPECT_TRUE(runtime.pending.empty());
}

TEST_F(BrowserHostTest, WithoutTheRuntimeTheDownloadPageIsOfferedAndTheNextAttachAsksAgain) {
  runtime.installed = false;
  bool served = false;
  desk.boxAnswer = platform::mb::kYes;
  // With no runtime the failure comes inside this call: the box is already there without any
  // runtime.Complete.
  host.WithEnv([&](std::shared_ptr<webview::Env>) { served = true; });
  EXPECT_TRUE(logged("среда WebView2 не запустилась: нет среды WebView2"));
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Для окна Quv нужен компонент Microsoft Edge WebView2 — его нет на этом компьютере.\n\n"
            "Открыть страницу загрузки? Поставь «Evergreen Bootstrapper» и запусти Quv снова.");
  EXPECT_EQ(desk.opened, (std::vector<std::string>{OurSites().WebView2DownloadPage}));
  EXPECT_FALSE(host.Starting());

  // Installed meanwhile; the creation fails late: the waiters are dropped, "No" opens nothing.
  runtime.installed = true;
  desk.boxAnswer = 7;
  host.WithEnv([&](std::shared_ptr<webview::Env>) { served = true; });
  runtime.Complete(webview::HResultError(0x80004005));
  EXPECT_TRUE(logged("среда WebView2: WebView2: 0x80004005"));
  ASSERT_EQ(desk.boxes.size(), 2u);
  // The runtime is there this time: the box does not say it is missing.
  EXPECT_EQ(desk.boxes[1].first,
            "Окно Quv не может запустить компонент Microsoft Edge WebView2, хотя он установлен.\n\n"
            "Открыть страницу загрузки? Поставь «Evergreen Bootstrapper» заново и запусти Quv снова.");
  EXPECT_EQ(desk.opened.size(), 1u);
  EXPECT_FALSE(served);
  // A failed start is not remembered: a third request goes to the runtime and is served.
  host.WithEnv([&](std::shared_ptr<webview::Env>) { served = true; });
  runtime.Complete();
  EXPECT_TRUE(served);
}

TEST_F(BrowserHostTest, BrowserFailuresRestartEveryWindowAtMostThreeTimesInFiveMinutes) {
  test::WindowEvents events;
  // Registered out of order: they come back cinema first, then the panel, then the booster.
  test::FakeBooster booster(host);
  test::FakePanel panel(host);
  test::FakeCinema cinema(host);
  // All three windows write to one list, so the order between windows can be checked, not just
  // within each.
  for (auto* w : std::initializer_list<test::WindowEvents**>{&booster.events, &panel.events, &cinema.events})
    *w = &events;
  host.WithEnv([](std::shared_ptr<webview::Env>) {});
  runtime.Complete();
  ASSERT_TRUE(host.Current());

  host.Gone("панель");
  // Reports 9 s apart count as one failure, while the 11 s steps below each count as a new one.
  // Taking the first report as 0 s, the restarts fall at 0, 20 and 31 s, and the report at 42 s is
  // refused.
  time.Advance(9s);
  host.Gone("кинозал");  // the same failure seen by another window: once
  EXPECT_EQ(events.list, (std::vector<std::string>{"cinema drop", "panel drop", "booster drop", "cinema attach",
                                                   "panel attach", "booster attach"}));
  EXPECT_FALSE(host.Current());
  EXPECT_EQ(host.Restarts(), 1);
  EXPECT_TRUE(logged("браузер WebView2 заводится заново (1): панель"));

  for (int i = 2; i <= 3; ++i) {
    time.Advance(11s);
    host.Gone("сбой");
    EXPECT_EQ(host.Restarts(), i);
  }
  events.list.clear();
  time.Advance(11s);
  host.Gone("сбой");  // the fourth within 5 minutes: the message, nothing restarted
  EXPECT_TRUE(events.list.empty());
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Окно Quv не может запустить браузер Microsoft Edge WebView2. Перезагрузи компьютер, а "
            "если не поможет — поставь Quv заново.");

  // Now 343 s: even the latest restart, at 31 s, is 312 s old, past the 300 s window, so the next
  // one is number 1 again.
  time.Advance(301s);  // a quiet spell: counting starts again
  host.Gone("сбой");
  EXPECT_EQ(host.Restarts(), 1);
  EXPECT_EQ(events.list.size(), 6u);
}

TEST_F(BrowserHostTest, AWindowThatIsGoneIsNoLongerReached) {
  test::WindowEvents events;
  {
    // The inner scope ends the panel's life before the host's. That has to take it off the host's
    // list, or Gone would call into a destroyed window.
    test::FakePanel panel(host);
    panel.events = &events;
    EXPECT_EQ(host.Windows().size(), 1u);
  }
  EXPECT_TRUE(host.Windows().empty());
  host.Gone("сбой");
  EXPECT_TRUE(events.list.empty());
}

}  // namespace
}  // namespace quv
