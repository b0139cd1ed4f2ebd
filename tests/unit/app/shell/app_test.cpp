#include "app/shell/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/identity.hpp"
#include "app/profiles/profile_store.hpp"
#include "app/reminders/release_reminders.hpp"
#include "app/settings.hpp"
#include "base/files.hpp"
#include "base/url.hpp"
#include "base/log.hpp"
#include "app_harness.hpp"
#include "fake_games.hpp"
#include "fake_transport.hpp"
#include "saved_setup.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using platform::MenuItem;
namespace mf = platform::mf;

// A service call that answers only as often as the test allows: to see what overlaps.
class GateService {
 public:
  // The operation is noted before the wait, so Count already sees a call that is still held at the
  // gate.
  Service AsService() {
    return [this](const Context& ctx, const Request& request) -> std::expected<Response, std::string> {
      {
        std::unique_lock lock(mu_);
        ops_.push_back(request.Op);
        cv_.notify_all();
        // A call with no permit for 10 seconds, or with a finished context, answers as a silent
        // service and uses up no permit.
        if (!cv_.wait_until(lock, Clock::now() + 10s, [&] { return permits_ > 0 || ctx.Done(); }) ||
            ctx.Done())
          return std::unexpected(kServiceSilent);
        --permits_;
      }
      Response r;
      r.OK = true;
      r.Status = Status{.State = state};
      return r;
    };
  }
  // Lets n more calls through.
  void Allow(int n) {
    std::lock_guard lock(mu_);
    permits_ += n;
    cv_.notify_all();
  }
  std::size_t Count(std::string_view op) const {
    std::lock_guard lock(mu_);
    return std::ranges::count(ops_, std::string(op));
  }
  // Set it before the app starts: the service function reads it outside the lock.
  std::string state = "off";

 private:
  // Mutable so that the const Count can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> ops_;
  // Calls still allowed. It starts at 0, so without Allow the very first call is held.
  int permits_ = 0;
};

class AppTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    Init();
    // From here on the cinema, panel and booster pointers refer to fakes and stay null until the
    // app first makes the window, which is how tests see that nothing was opened.
    useFakeWindows();
  }
  void TearDown() override { Finish(); }
  // Plays the part of another process sending data. The structure and its bytes live only until
  // messageProc returns, so the handler cannot keep pointers to them for later.
  std::intptr_t copyData(std::uintptr_t magic, std::string_view bytes) {
    platform::CopyData data{magic, std::as_bytes(std::span(bytes.data(), bytes.size()))};
    return app->messageProc(app->MessageWindow(), platform::msg::kCopyData, 0,
                            reinterpret_cast<std::intptr_t>(&data));
  }
  std::intptr_t send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
    return app->messageProc(app->MessageWindow(), message, wParam, lParam);
  }
  // n seconds of the program's life: each tick with its background work done.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      app->tick();
      // Waiting after each tick lets a poll end before the next tick looks for one. Tests about
      // overlapping work therefore call tick() themselves.
      ASSERT_TRUE(app->WaitIdle(10s));
    }
  }
  std::string dataDir() { return local.File("Quv"); }
};

TEST(StartLine, NamesVersionWindowsAndQuotedWebView2) {
  // The WebView2 version stands in quotes so that an empty one still shows, as "" in the log line
  // of the next test. The final 2 is the number of arguments.
  EXPECT_EQ(
      StartLine("1.0.16", "202610210403", "10.0.22631", "120.0.2210.91", 2),
      "Quv 1.0.16 (202610210403), Windows 10.0.22631, WebView2 \"120.0.2210.91\", ключи запуска 2");
}

TEST_F(AppTest, RunBuildsEverythingInOrderAndAsksForAutostartOnce) {
  // Checked from inside the message loop, because both timers have to be set by the time it runs.
  desk.loop = [this] { EXPECT_EQ(desk.timers.size(), 2u); };
  EXPECT_EQ(quv::Run(platform, "1.0.16", "202610210403", {"--tray"}), 0);
  const std::string log = test::Slurp(JoinPath(dataDir(), "app.log"));
  // Anchored at the start of the log: the start line has to come before anything else the run
  // writes.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Quv 1\.0\.16 \(202610210403\), Windows 10\.0\.22631, WebView2 "", ключи запуска 1\n)")))
      << log;
  EXPECT_NE(log.find("значок у часов: true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ключи запуска: 1, первый запуск: true\n"), std::string::npos) << log;
  // Compared as an ordered list, so registering the classes in another order fails too.
  EXPECT_EQ(desk.classes, (std::vector<std::string>{"QuvMessage", "QuvCinema", "QuvPanel", "QuvBooster"}));
  EXPECT_EQ(desk.timers.at(kTickTimer), 1s);
  EXPECT_EQ(desk.timers.at(kRemindersTimer), 30min);
  EXPECT_EQ(desk.clipReads, 0);  // launched to the tray: no clipboard look
  EXPECT_EQ(desk.trayCalls.front().op, "add");
  EXPECT_EQ(desk.trayCalls.back().op, "remove");
  // The stored answer is what keeps a later start from switching autostart on again; no other
  // field has been set.
  EXPECT_EQ(test::Slurp(JoinPath(dataDir(), "settings.json")), "{\n  \"autostartAsked\": true\n}");
  // The path contains a space, so the command is quoted, with the flag outside the quotes.
  EXPECT_EQ(sys.RegGetString(platform::RegRoot::CurrentUser, kRunKey, "Quv"),
            "\"C:\\Program Files\\Quv\\quv.exe\" --tray");

  // The user switched autostart off: a later start leaves it off.
  SetAutostart(sys, false);
  // This start finds autostartAsked in the file left by the first one.
  EXPECT_EQ(quv::Run(platform, "1.0.16", "202610210403", {}), 0);
  EXPECT_FALSE(Autostart(sys));
}

TEST_F(AppTest, SecondInstanceHandsItsArgumentsOverAndEnds) {
  desk.instance = platform::Instance::Other;
  desk.running = 0x42;
  EXPECT_EQ(quv::Run(platform, "1.0.16", "b", {"a", "https://x.example/", "--tray"}), 0);
  // The arguments travel as one text, one per line, with "--show" put in front. Order and content
  // stay as given.
  EXPECT_EQ(desk.sent, (std::vector<std::string>{"--show\na\nhttps://x.example/\n--tray"}));
  // No window class was registered, so the second instance ended before building any windows of
  // its own.
  EXPECT_TRUE(desk.classes.empty());
  // Only the running instance may take the foreground it is handed.
  EXPECT_EQ(desk.foregroundAllowed, std::vector<platform::Handle>{0x42});

  desk.running = 0;  // no window to hand over to: ends quietly
  EXPECT_EQ(quv::Run(platform, "1.0.16", "b", {"a"}), 0);
  // Both counts are still those of the first hand-over: with no window found, nothing is sent and
  // no foreground right is given away.
  EXPECT_EQ(desk.sent.size(), 1u);
  EXPECT_EQ(desk.foregroundAllowed.size(), 1u);
}

TEST_F(AppTest, AFailedWindowClassEndsWithTheErrorBoxAndCodeOne) {
  // The third class to be registered fails, so the start breaks off with part of its work already
  // done.
  desk.failClass = "QuvPanel";
  EXPECT_EQ(quv::Run(platform, "1.0.16", "b", {}), 1);
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first, "Quv не запустился: класс не зарегистрирован");
  EXPECT_EQ(desk.boxes[0].second, "Quv");
}

TEST_F(AppTest, ABackgroundTaskThatThrowsStillLetsTheProgramEnd) {
  App& a = start();
  a.Go([] { throw std::runtime_error("сбой"); });
  // A task that throws still has to be counted as finished; otherwise this wait would run out
  // after 10 seconds and return false.
  EXPECT_TRUE(a.WaitIdle(10s));
}

TEST(PlanArgs, DecisionTable) {
  // Has to come first: the page below is built from the hosts set here, and PlanArgs should
  // recognise that same host.
  SetOurSites(PlaceholderHosts());
  const std::string page = "https://" + OurSites().CinemaHosts[0] + "/film/1";
  const struct {
    std::vector<std::string> args;
    bool tray, booster, updated;
    std::string link, page;
  } cases[] = {
      {{"--tray"}, true, false, false, "", ""},
      {{" --tray\t", "--show", ""}, true, false, false, "", ""},
      {{"--TRAY"}, false, false, false, "", ""},  // exact, case-sensitive flags
      {{"--booster", "--updated"}, false, true, true, "", ""},
      {{"MERVO:first", "mervo:Second"}, false, false, false, "mervo:Second", ""},
      {{"quv://film/1", "nonsense"}, false, false, false, "", page},
      {{page, "quv://app"}, false, false, false, "", page},
  };
  for (const auto& c : cases) {
    const ArgsPlan p = PlanArgs(c.args);
    EXPECT_EQ(p.Tray, c.tray) << c.args[0];
    EXPECT_EQ(p.Booster, c.booster) << c.args[0];
    EXPECT_EQ(p.Updated, c.updated) << c.args[0];
    EXPECT_EQ(p.Link, c.link) << c.args[0];
    EXPECT_EQ(p.Page, c.page) << c.args[0];
  }
}

TEST_F(AppTest, HandleArgsOpensWhatTheCommandLineAsksFor) {
  App& a = start();
  // The harness starts to the tray unless told otherwise, so no cinema window exists yet.
  EXPECT_TRUE(a.TrayLaunch());
  EXPECT_EQ(cinema, nullptr);
  const std::string page = "https://" + OurSites().CinemaHosts[0] + "/film/1";

  a.handleArgs({"--show", "--tray"}, false);  // from a second start "--tray" opens the cinema
  a.handleArgs({"--tray", page}, true);       // a page wins over the tray
  a.handleArgs({"--updated"}, false);         // only the program's own line runs the after-update
  ASSERT_NE(cinema, nullptr);
  // One entry for each of the three calls, in order. An empty text shows the cinema without asking
  // for a page, and the handed-over "--updated" gets just that.
  EXPECT_EQ(cinema->shown, (std::vector<std::string>{"", page, ""}));

  // A setup link without a page adds the setup and shows the connection view, not the cinema.
  a.handleArgs({"mervo:"}, false);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fromTray, 1);
  // Still the three from before: the link alone left the cinema untouched.
  EXPECT_EQ(cinema->shown.size(), 3u);

  a.handleArgs({"--booster"}, false);
  ASSERT_NE(booster, nullptr);
  EXPECT_EQ(booster->shows, 1);
}

// Any web page can start a setup link once the scheme is registered: a link to a server that is
// not ours replaces an existing setup only when the user agrees, and the box names only the host.
TEST_F(AppTest, AForeignSetupLinkReplacesASetupOnlyWhenTheUserSaysSo) {
  // The address is percent-encoded and carries a marker word in its path. The box below may show
  // the host but not that word.
  const std::string foreign = "mervo://add?url=https%3A%2F%2Fevil.example%2Fsub%2FSECRET";
  const std::string ours = "mervo://add?url=https%3A%2F%2F" + std::string("sub.quv.example") + "%2Fsub%2Ftok123";
  // Saved before start(), so the app comes up with a setup that a link could replace.
  test::WriteSavedSetup(dataDir(), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  App& a = start();

  desk.boxAnswer = 7;  // No
  a.handleArgs({foreign}, false);
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Ссылка предлагает настройку с чужого сервера «evil.example».\n\nЗаменить ею твою "
            "настройку Quv?");
  EXPECT_EQ(desk.boxes[0].first.find("SECRET"), std::string::npos);
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_FALSE(core().model.Snapshot().Adding);
  EXPECT_EQ(core().profile->Config(), test::kTwoEntrancesConfig);
  EXPECT_EQ(panel, nullptr);  // nothing changed, nothing shown
  EXPECT_TRUE(logged("настройка по ссылке с чужого сервера: отказ"));

  desk.boxAnswer = platform::mb::kYes;
  a.handleArgs({foreign}, false);
  // The count runs on from the refusal: a refused link is asked about again the next time.
  EXPECT_EQ(desk.boxes.size(), 2u);
  EXPECT_TRUE(logged("настройка по ссылке с чужого сервера: заменяю"));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(core().model.WaitIdle(30s));

  a.handleArgs({ours}, false);  // the service's own links keep their flow
  // No third box, although a setup exists that this link could replace.
  EXPECT_EQ(desk.boxes.size(), 2u);
}

// With no setup yet a web page's link to a server that is not ours is asked about too (it would
// put the user on that server and invite a connection); the service's own links keep their
// silent flow. The box names every server, a few of them and then how many more, each as it
// is: a host that reads like another through a direction control shows its real order.
TEST_F(AppTest, AForeignSetupLinkIsAskedAboutAlsoWhileThereIsNoSetupAndNamesEveryServer) {
  App& a = start();
  desk.boxAnswer = 7;  // No
  a.handleArgs({"mervo://add?url=https%3A%2F%2Fevil%E2%80%AEmoc.elpmaxe%2Fsub%2Fx"}, false);
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Ссылка предлагает настройку с чужого сервера «evilmoc.elpmaxe».\n\nДобавить её в Quv?");
  EXPECT_EQ(panel, nullptr);
  EXPECT_TRUE(logged("настройка по ссылке с чужого сервера: отказ"));
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_TRUE(core().model.NeedsSetup());

  std::string keys;
  for (const char* host : {"a.example", "b.example", "a.example", "c.example", "d.example",
                           "e.example"})
    keys += std::string("vless://0b7e9d1c-2f4a-4c3e-9a8b-1d2e3f4a5b6c@") + host +
            ":443?security=tls&type=tcp#" + host + "\n";
  desk.boxAnswer = platform::mb::kYes;
  a.handleArgs({"mervo://add?url=" + UrlEscape(keys, UrlPart::QueryComponent)}, false);
  ASSERT_EQ(desk.boxes.size(), 2u);
  EXPECT_EQ(desk.boxes[1].first,
            "Ссылка предлагает настройку с чужих серверов «a.example», «b.example», "
            "«c.example» и ещё 2.\n\nДобавить её в Quv?");
  EXPECT_TRUE(logged("настройка по ссылке с чужого сервера: добавляю"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fromTray, 1);
  ASSERT_TRUE(core().model.WaitIdle(10s));

  const std::string ours = "mervo://add?url=https%3A%2F%2Fsub.quv.example%2Fsub%2Ftok123";
  a.handleArgs({ours}, false);
  EXPECT_EQ(desk.boxes.size(), 2u);
}

TEST_F(AppTest, HandOverIsCheckedAndHandledFromTheQueue) {
  App& a = start();
  // Starting may already have posted messages, so the checks below count from here.
  const std::size_t before = desk.PostedMessages().size();
  // Four refusals follow: a wrong magic number, no bytes, one byte over the limit, and a message
  // without data. Each returns 0 and must leave the queue alone.
  EXPECT_EQ(copyData(0x565551, "--show\na"), 0);  // "VUQ" the other way round
  EXPECT_EQ(copyData(kHandOverMagic, ""), 0);
  EXPECT_EQ(copyData(kHandOverMagic, std::string(kHandOverLimit + 1, 'a')), 0);
  EXPECT_EQ(send(platform::msg::kCopyData), 0);
  EXPECT_EQ(desk.PostedMessages().size(), before);

  // An empty line counts as an argument too, which is why the log speaks of 4. The sender gets its
  // 1 right away, while the arguments wait for the queue message.
  EXPECT_EQ(copyData(kHandOverMagic, "--show\na\n\nb"), 1);
  EXPECT_FALSE(logged("ключи запуска: 4, первый запуск: false"));  // not before the queue runs
  ASSERT_EQ(desk.PostedMessages().size(), before + 1);
  EXPECT_EQ(desk.PostedMessages().back().message, kQueueMessage);
  send(kQueueMessage);
  EXPECT_TRUE(logged("ключи запуска: 4, первый запуск: false"));
  // The largest hand-over is still taken.
  EXPECT_EQ(copyData(kHandOverMagic, std::string(kHandOverLimit, 'a')), 1);
  (void)a;
}

TEST(TrayTip, PhasesAndExitNames) {
  // Codes with a known country give its name in the grammatical case the sentence needs. An
  // unknown code such as "de-1" gives the general wording, and a name without a stored form, such
  // as the one in the sixth row, is used as it is.
  const struct {
    const char *phase, *via, *viaName, *tip;
  } cases[] = {
      {"on", "fi", "", "Quv — подключено через Финляндию"},
      {"on", "ch", "", "Quv — подключено через Швейцарию"},
      {"on", "us", "", "Quv — подключено через США"},
      {"on", "de-1", "", "Quv — подключено через наш сервер"},
      {"on", "fi", "Финляндия", "Quv — подключено через Финляндию"},
      {"on", "fi", "Германия", "Quv — подключено через Германия"},
      {"starting", "", "", "Quv — подключаю"},
      {"failed", "", "", "Quv — не подключилось"},
      {"noService", "", "", "Quv — служба подключения не отвечает"},
      {"off", "", "", "Quv — связь выключена"},
      {"noSetup", "", "", "Quv — связь выключена"},
      {"", "", "", "Quv — связь выключена"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrayTip(c.phase, c.via, c.viaName), c.tip) << c.phase << c.via;
}

TEST(TrayMenuItems, StatesFollowTheView) {
  View view;
  view.Phase = kOff;
  const MenuItem sep{0, "", mf::kSeparator};
  // The second argument puts the check mark on the autostart item; the third says that an update
  // is running. Items are compared with their numbers, because the menu reports a choice by
  // number.
  EXPECT_EQ(TrayMenuItems(view, true, false, "1.0.16"),
            (std::vector<MenuItem>{{1, "Открыть кинозал", 0},
                                   {2, "Подключить", 0},
                                   {8, "Ускоритель игр", 0},
                                   sep,
                                   {3, "Запускать вместе с Windows", mf::kChecked},
                                   {6, "Проверить обновления", 0},
                                   sep,
                                   {7, "Quv 1.0.16", mf::kGrayed},
                                   {4, "Выйти из Quv", 0}}));
  for (const char* phase : {kNoSetup, kNoService}) {
    view.Phase = phase;
    const auto items = TrayMenuItems(view, false, false, "1.0.16");
    // With no setup or no service there is nothing to connect, so the item is grey. The update
    // item below goes grey only when the service is missing.
    EXPECT_EQ(items[1], (MenuItem{2, "Подключить", mf::kGrayed})) << phase;
    EXPECT_EQ(items[4].Flags, 0u);
    EXPECT_EQ(items[5].Flags, phase == std::string(kNoService) ? mf::kGrayed : 0u);
  }
  view.Phase = kStarting;
  // The cabinet item takes index 2 and pushes the later ones down, so the update item moves from 5
  // to 6.
  view.Cabinet = true;
  view.Update = "1.0.17";
  const auto items = TrayMenuItems(view, false, true, "1.0.16");
  EXPECT_EQ(items[1], (MenuItem{2, "Отключить", 0}));
  EXPECT_EQ(items[2], (MenuItem{5, "Открыть кабинет", 0}));
  EXPECT_EQ(items[6], (MenuItem{6, "Обновить до 1.0.17", mf::kGrayed}));  // an update under way
}

TEST_F(AppTest, TrayMenuActs) {
  // Queued before start(), because starting already polls the service once.
  service.Reply(Response{.OK = true, .Status = Status{.State = "on", .Via = "fi"}});  // first poll
  App& a = start();
  a.render();
  EXPECT_EQ(desk.trayCalls.back().tip, "Quv — подключено через Финляндию");

  // Stands for the item the user would pick: the fake menu returns it at once, and 0 means
  // dismissed.
  desk.menuChoice = menu::kConnect;  // on: the item disconnects
  service.Reply(Response{.OK = true, .Status = Status{.State = "off"}});
  send(kTrayMessage, 0, platform::msg::kContextMenu);
  ASSERT_EQ(desk.menus.size(), 1u);
  EXPECT_EQ(desk.menus[0][1].Text, "Отключить");
  ASSERT_TRUE(a.WaitIdle(10s));
  // The stop request passes through background work, so both the app and its model are awaited
  // before looking at the last request.
  ASSERT_TRUE(core().model.WaitIdle(10s));
  EXPECT_EQ(service.Requests().back().Op, "stop");

  // Compared with the state found here rather than a fixed one, because the program's start may
  // have set autostart itself.
  const bool autostart = Autostart(sys);
  desk.menuChoice = menu::kAutostart;
  a.trayMenu();
  EXPECT_NE(Autostart(sys), autostart);

  desk.menuChoice = menu::kBooster;
  a.trayMenu();
  ASSERT_NE(booster, nullptr);
  EXPECT_EQ(booster->shows, 1);

  desk.menuChoice = 0;  // dismissed: nothing
  const std::size_t requests = service.Requests().size();
  a.trayMenu();
  EXPECT_EQ(service.Requests().size(), requests);

  desk.menuChoice = menu::kQuit;
  a.trayMenu();
  EXPECT_TRUE(a.Quitting());
  EXPECT_EQ(booster->closes, 1);  // every window that exists is closed
  // Quitting ends the loop once and takes the icon out of the tray as its last tray call.
  EXPECT_EQ(desk.quits, 1);
  EXPECT_EQ(desk.trayCalls.back().op, "remove");
}

TEST(TrayIcon, PicturesAreCachedByOrbAndSize) {
  test::FakeDesktop desk;
  TrayIcon tray(desk, 1, kTrayMessage);
  desk.smallIcon = 20;
  const auto on = tray.Picture("on");
  EXPECT_EQ(tray.Picture("on"), on);
  tray.Picture("busy");
  // An unknown state has a picture of its own, number 4 in the list below, instead of failing.
  tray.Picture("whatever");
  desk.smallIcon = 0;  // unknown: 16 px
  tray.Picture("on");
  desk.smallIcon = 24;  // the monitor's DPI changed: a new key
  tray.Picture("on");
  tray.Picture("on");
  // Seven calls cause five loads. The repeated "on" at 20 and at 24 pixels come from the cache,
  // while a new size loads the same picture again.
  EXPECT_EQ(desk.iconLoads, (std::vector<std::pair<int, int>>{{2, 20}, {3, 20}, {4, 20}, {2, 16}, {2, 24}}));
}

// The tray's pictures at the size the system gives its window's DPI; a balloon's at 32 scaled.
TEST_F(AppTest, TheTrayAndBalloonIconsFollowTheDpi) {
  const struct {
    std::uint32_t dpi;
    int balloon;
  } cases[] = {{96, 32}, {144, 48}, {192, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    desk.dpi = c.dpi;
    desk.smallIconDpis.clear();
    desk.balloons.clear();
    desk.trayPresent = false;
    start();
    ASSERT_TRUE(app->Tray().On());
    ASSERT_FALSE(desk.smallIconDpis.empty());
    EXPECT_TRUE(std::ranges::all_of(desk.smallIconDpis, [&](std::uint32_t d) { return d == c.dpi; }));
    app->Balloon("Quv", "text");
    ASSERT_EQ(desk.balloons.size(), 1u);
    EXPECT_EQ(desk.balloons[0].icon, static_cast<platform::Handle>(1000 + c.balloon));
    app.reset();
  }
}

// The release reminders' request has 15 s for the whole exchange.
TEST_F(AppTest, TheReleaseRequestHasFifteenSeconds) {
  auto transport = std::make_shared<test::FakeTransport>([](const test::SeenRequest&) {
    return test::FakeReply{.body = R"({"ok":true,"items":[]})"};
  });
  platform.HTTP = transport;
  start();
  core().settings->Update([](SettingsRecord& r) { r.Follows = {10}; });
  const auto runs = alarms.Live();
  ASSERT_EQ(runs.size(), 1u);
  const Clock::time_point before = Clock::now();
  ASSERT_TRUE(alarms.Fire(runs[0]));
  ASSERT_TRUE(app->WaitIdle(10s));
  const Clock::time_point after = Clock::now();
  std::vector<test::SeenRequest> asked;
  for (const test::SeenRequest& r : transport->Seen())
    if (r.url.ends_with(kUpcomingPath)) asked.push_back(r);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(asked[0].deadline);
  EXPECT_GE(*asked[0].deadline, before + 15s);
  EXPECT_LE(*asked[0].deadline, after + 15s);
}

TEST_F(AppTest, TaskbarCreatedAddsTheIconAgain) {
  App& a = start();
  // The message also comes while the icon is still there (the taskbar's DPI changed): it is
  // added afresh rather than reported missing.
  send(a.TaskbarCreated());
  EXPECT_TRUE(a.Tray().On());
  EXPECT_FALSE(logged("значок у часов: false"));

  // Now the icon is really gone and adding it fails, which has to show both in On() and in the
  // log.
  desk.trayPresent = false;  // Explorer restarted
  desk.trayAddResult = false;
  EXPECT_EQ(send(a.TaskbarCreated()), 0);
  EXPECT_FALSE(a.Tray().On());
  EXPECT_TRUE(logged("значок у часов: false"));
  desk.trayAddResult = true;
  send(a.TaskbarCreated());
  EXPECT_TRUE(a.Tray().On());
  // The four are the start, the first message, the failed try and the one that worked.
  EXPECT_EQ(std::ranges::count(desk.trayCalls, std::string("add"), &test::FakeDesktop::TrayCall::op), 4);
}

TEST_F(AppTest, TickPollsEveryFifthSecondOrEverySecondWithThePanelOpenNeverOverlapping) {
  GateService gate;
  // More than the test can use, so this gate never holds a call and serves only as a counter.
  gate.Allow(1000);
  platform.Call = gate.AsService();
  App& a = start();
  const std::size_t first = gate.Count("status");  // the start-up poll
  std::vector<int> polled;
  for (int i = 0; i < 15; ++i) {
    const std::size_t before = gate.Count("status");
    ticks(1);
    // Notes the tick numbers at which the count grew, so a poll on the wrong tick shows up by its
    // number.
    if (gate.Count("status") > before) polled.push_back(a.Ticks());
  }
  EXPECT_EQ(polled, (std::vector<int>{5, 10, 15}));

  // Set before ensurePanel(), so that the panel counts as open from the first of the next ticks.
  panelVisible = true;
  a.ensurePanel();
  const std::size_t before = gate.Count("status");
  ticks(3);
  // Three ticks, three polls: an open panel needs a fresh status every second.
  EXPECT_EQ(gate.Count("status"), before + 3);
  EXPECT_GT(before, first);
}

TEST_F(AppTest, APollThatOutlastsTheTickIsNotOverlapped) {
  GateService gate;
  gate.state = "starting";
  gate.Allow(1);  // the start-up poll
  platform.Call = gate.AsService();
  App& a = start();
  a.drain();  // its render: the connection is starting, so a poll is due every tick
  ASSERT_EQ(a.Last().Phase, kStarting);
  // Uses tick() directly, because ticks() would wait for the held poll. The three later ticks find
  // it running and start none of their own.
  for (int i = 0; i < 4; ++i) a.tick();  // the first tick's poll waits at the gate
  EXPECT_TRUE(a.Running("poll"));
  gate.Allow(1);
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_FALSE(a.Running("poll"));
  EXPECT_EQ(gate.Count("status"), 2u);  // the start-up poll and one of the tick's
  gate.Allow(1);
  // Once the held poll has ended, the next tick polls again, so a skipped tick leaves nothing
  // blocked.
  ticks(1);
  EXPECT_EQ(gate.Count("status"), 3u);
}

TEST_F(AppTest, PowerResumePollsAtOnce) {
  start();
  const std::size_t before = service.Requests().size();
  // The fake clock does not move and no tick runs, so the extra request can only come from the
  // resume message.
  EXPECT_EQ(send(platform::msg::kPowerBroadcast, platform::msg::kPbtResumeSuspend), 1);
  ASSERT_TRUE(app->WaitIdle(10s));
  EXPECT_EQ(service.Requests().size(), before + 1);
  EXPECT_EQ(send(platform::msg::kPowerBroadcast, 0xA), 1);  // another event
  ASSERT_TRUE(app->WaitIdle(10s));
  // Other power events are acknowledged with 1 as well but ask the service nothing.
  EXPECT_EQ(service.Requests().size(), before + 1);
}

TEST_F(AppTest, ASilentServiceIsStartedAfterFiveSecondsAndAtMostOnceAMinute) {
  App& a = start();  // the service answers nothing: no service
  a.render();
  EXPECT_EQ(a.Last().Phase, kNoService);
  // The tick's row looks; the poll rows' own calls do not matter here.
  const auto tickAfter = [&](Clock::duration d) {
    time.Advance(d);
    send(platform::msg::kTimer, kTickTimer);
    ASSERT_TRUE(a.WaitIdle(10s));
  };
  tickAfter(0s);
  tickAfter(5s);
  EXPECT_EQ(kicks, 0);
  tickAfter(1s);
  EXPECT_EQ(kicks, 1);
  EXPECT_TRUE(logged("служба не отвечает — запускаю"));
  tickAfter(59s);
  EXPECT_EQ(kicks, 1);
  tickAfter(2s);
  EXPECT_EQ(kicks, 2);
}

TEST_F(AppTest, RenderTouchesTheTrayOnlyWhenItsPictureOrTipChangesAndReachesEveryWindow) {
  App& a = start();
  a.ShowCinema("");
  a.ensurePanel();
  a.render();
  const std::size_t calls = desk.trayCalls.size();
  // Nothing changed since the last render, so the tray is left alone, yet both windows are still
  // handed the status.
  a.render();
  EXPECT_EQ(desk.trayCalls.size(), calls);
  EXPECT_EQ(desk.trayCalls.back().op, "update");
  EXPECT_EQ(desk.trayCalls.back().tip, "Quv — служба подключения не отвечает");
  EXPECT_EQ(desk.trayCalls.back().icon, static_cast<platform::Handle>(4016));  // off at 16 px
  // Each window gets every status with the one rendered before it.
  for (auto* w : std::initializer_list<test::FakeWindowBase<CinemaSurface, WindowOrder::Cinema>*>{cinema}) {
    ASSERT_EQ(w->rendered.size(), 2u);
    EXPECT_EQ(w->rendered[1].Phase, kNoService);
    // The second render hands over the status of the first as the earlier one, so a window can
    // compare the two.
    EXPECT_EQ(w->before[1].Phase, kNoService);
  }
  ASSERT_EQ(panel->rendered.size(), 2u);
  EXPECT_EQ(panel->rendered[0].Phase, kNoService);
}

TEST_F(AppTest, TogglePanelFromTrayHidesOrOpensButNotRightAfterItHid) {
  desk.trayRect = platform::Rect{1800, 1050, 1824, 1074};
  App& a = start();
  send(kTrayMessage, 0, platform::msg::kNinSelect);  // made on first use, opened at the icon
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fromTray, 1);
  EXPECT_EQ(panel->icon, desk.trayRect);
  // The fake does not change its own visibility, so the test sets it by hand before and after the
  // hide.
  panel->visible = true;
  send(kTrayMessage, 0, platform::msg::kNinSelect);
  EXPECT_EQ(panel->hides, 1);
  panel->visible = false;
  // Hidden 200 ms ago keeps the panel closed, 400 ms ago opens it again. Without this pause, the
  // click that closes the panel could bring it straight back.
  panel->hiddenAt = time.Steady() - 200ms;
  send(kTrayMessage, 0, platform::msg::kNinKeySelect);
  EXPECT_EQ(panel->fromTray, 1);
  panel->hiddenAt = time.Steady() - 400ms;
  a.togglePanelFromTray();
  EXPECT_EQ(panel->fromTray, 2);
}

TEST_F(AppTest, ShowConnectionSoonWaitsForTheCinemaPageAtMostFifteenSeconds) {
  App& a = start();
  a.ShowCinema("");
  // The cinema window exists but its page is not ready, so only a timer is set and no panel
  // appears yet.
  a.showConnectionSoon();
  EXPECT_EQ(desk.timers.at(kPageReadyTimer), 15s);
  EXPECT_EQ(panel, nullptr);
  // The page never reported ready, so the timer itself opens the panel and is removed. The
  // pageReady() after it finds nothing left to do.
  send(platform::msg::kTimer, kPageReadyTimer);
  EXPECT_FALSE(desk.timers.contains(kPageReadyTimer));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fromTray, 1);
  a.pageReady();  // once only
  EXPECT_EQ(panel->fromTray, 1);

  // The cinema in front: its connection line is tried first; it was not there, so the panel.
  cinema->settled = true;
  cinema->front = true;
  a.showConnectionSoon();
  EXPECT_TRUE(logged("«Связь» у строки связи: false"));
  // The answer from the page comes back through the queue, so the panel can only follow after a
  // drain.
  a.drain();
  EXPECT_EQ(panel->fromTray, 2);
  cinema->clickResult = "true";  // the page showed its own card: no panel
  a.showConnection();
  a.drain();
  EXPECT_EQ(panel->fromTray, 2);
}

TEST_F(AppTest, ClipboardLinkIsTakenOncePerContentAndOnlyWithoutASetup) {
  // An empty argument list means no tray launch, so this start does look at the clipboard.
  App& a = start({});
  EXPECT_EQ(desk.clipReads, 0);  // nothing on the clipboard at start
  // The sequence number marks the content: a look at a number already seen does not read the text
  // again.
  desk.clipSeq = 7;
  desk.clipText = "https://" + OurSites().SubscriptionHosts[0] + "/sub/tok123";
  core().settings->Update([](SettingsRecord& s) { s.ClipboardOff = true; });
  a.TakeClipboard();
  // The look ends before reading while the setting is off, and number 7 is not marked as seen.
  EXPECT_EQ(desk.clipReads, 0);
  core().settings->Update([](SettingsRecord& s) { s.ClipboardOff = false; });
  a.TakeClipboard();  // not remembered while switched off: this look reads it
  EXPECT_EQ(desk.clipReads, 1);
  EXPECT_TRUE(logged("в буфере обмена ссылка настройки — добавляю"));
  a.TakeClipboard();  // the same content
  EXPECT_EQ(desk.clipReads, 1);
  ASSERT_TRUE(core().model.WaitIdle(30s));
  // The outcome of the add is logged from the queue, after the model's own work is done.
  a.drain();
  EXPECT_TRUE(logged("настройка из буфера: false"));  // no network here

  desk.clipSeq = 8;
  desk.clipText = "just text";
  a.TakeClipboard();
  EXPECT_EQ(desk.clipReads, 2);
  // Text without a link is remembered like a link, so it is read once and then left alone.
  a.TakeClipboard();
  EXPECT_EQ(desk.clipReads, 2);
}

TEST_F(AppTest, PingSoonMeasuresAtMostEveryThreeSecondsOrThirtyUnforced) {
  test::WriteSavedSetup(dataDir(), test::TwoEntrancesProfile(), test::kTwoEntrancesConfig);
  service.answer = [](const Request&) -> std::expected<Response, std::string> {
    return Response{.OK = true, .Status = Status{.State = "off"}};
  };
  App& a = start();
  std::atomic<int> probes = 0;
  // No pause between probes, because the counts are checked directly after each call.
  core().model.ProbeGap = 0s;
  core().model.Probe = [&](const Context&, const xray::ProbeTarget&) {
    ++probes;
    return ProbeResult{};
  };
  a.PingSoon(true);
  EXPECT_EQ(probes, 2);  // both entrances
  // Two seconds after the first measurement even a forced one is skipped. At four seconds a forced
  // one runs again, and the last call comes exactly 30 seconds after that, which is enough without
  // force.
  time.Advance(2s);
  a.PingSoon(true);
  EXPECT_EQ(probes, 2);
  time.Advance(2s);
  a.PingSoon(false);
  EXPECT_EQ(probes, 2);  // unforced: not within 30 s
  a.PingSoon(true);
  EXPECT_EQ(probes, 4);
  time.Advance(30s);
  a.PingSoon(false);
  EXPECT_EQ(probes, 6);
}

// A quit while the watchdog waits for its next question ends at once.
TEST_F(AppTest, TheWatchdogEndsWithTheProgram) {
  // Waits on the fake clock do not return by themselves, so the watchdog is sure to be waiting
  // when the app goes away.
  time.HoldWaits();
  platform.WatchPace = Watchdog::Pace{};
  start();
  // Without this the app could be destroyed before the watchdog reached its wait, and the test
  // would prove nothing.
  ASSERT_TRUE(time.WaitForWait(1));
  app.reset();  // hangs here if the watchdog outlived the program
  EXPECT_FALSE(logged("молчит"));
}

TEST(Scale, RoundsToTheNearestPixel) {
  // The first number is the DPI and the second a size at 96 DPI, so 330 at 144 gives 330 * 144 /
  // 96 = 495. A DPI of 0 leaves the size unchanged, like 96.
  EXPECT_EQ(platform::Scale(96, 32), 32);
  EXPECT_EQ(platform::Scale(120, 32), 40);
  EXPECT_EQ(platform::Scale(144, 330), 495);
  EXPECT_EQ(platform::Scale(120, 1), 1);   // 1.25 -> 1
  EXPECT_EQ(platform::Scale(168, 2), 4);   // 3.5 -> 4
  EXPECT_EQ(platform::Scale(0, 32), 0);
}

class AppGamesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The host has to be in the platform before a test calls start(). This fixture only prepares
    // files and fakes and leaves starting to the test.
    platform.Games = host;
    ServerProfile server;
    server.State = "active";
    server.Games = {{.ID = "cs2", .Name = "Counter-Strike 2", .Process = {"cs2"}, .Region = "eu"},
                    {.ID = "dota", .Name = "Dota 2", .Process = {"dota2"}}};
    test::WriteSavedSetup(dataDir(), server);
  }
  // Call before start(), which reads this file.
  void Settings(const SettingsRecord& record) {
    (void)writeFile(JoinPath(dataDir(), "settings.json"), EncodeSettings(record));
  }
  std::shared_ptr<test::FakeGames> host = std::make_shared<test::FakeGames>();
};

TEST_F(AppGamesTest, TheBoosterStartsFromTheSettingsAndFeedsTheModel) {
  SettingsRecord r;
  r.LastGame = "dota";
  r.LastGameAt = 1'799'000'000;
  r.CustomGames = {{"own", "Своя", "C:\\Games\\Own\\own.exe"}};
  for (int i = 0; i < 298; ++i) r.GameRegions["g" + std::to_string(i)] = "eu";
  r.GameRegions["cs2"] = "eu";  // 299 stored
  Settings(r);
  start();
  Booster& games = core().games;
  EXPECT_EQ(games.HeroID(), "dota");
  // A game the user added reaches the model under its own id, next to those of the server profile.
  EXPECT_EQ(core().model.MyGames(), std::vector<std::string>{"own"});

  auto stored = [this] { return core().settings->Read([](const SettingsRecord& s) { return s.GameRegions; }); };
  EXPECT_TRUE(games.SetRegion("dota", "asia"));  // the 300th
  // Returns true all the same: a full store does not refuse the choice, it only leaves it out of
  // the settings.
  EXPECT_TRUE(games.SetRegion("own", "asia"));   // a 301st is not stored
  EXPECT_TRUE(games.SetRegion("cs2", "asia"));   // a stored one still changes
  EXPECT_EQ(stored().size(), 300u);
  EXPECT_EQ(stored().at("dota"), "asia");
  EXPECT_EQ(stored().at("cs2"), "asia");
  EXPECT_FALSE(stored().contains("own"));
  // The model gets process names instead of ids, so "dota" appears as "dota2". The 298 filler
  // entries match no known game and are left out.
  EXPECT_EQ(core().model.Regions(),
            (std::map<std::string, std::vector<std::string>>{{"asia", {"cs2", "dota2"}}}));

  host->SetRunning({"cs2"});
  // The scan finds the running game, which replaces "dota" as the last one played.
  games.Tick(false);
  EXPECT_TRUE(games.Playing());
  EXPECT_EQ(core().settings->Read([](const SettingsRecord& s) { return s.LastGame; }), "cs2");
}

TEST_F(AppGamesTest, TheBoosterTicksEveryThirtySecondsOrEveryFifthWithThePanelOrBoosterOpen) {
  App& a = start();
  std::vector<int> ticked;
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const int before = host->Scans();
      ticks(1);
      // The host's scan counter tells whether this tick reached the booster.
      if (host->Scans() > before) ticked.push_back(a.Ticks());
    }
  };
  run(30);
  EXPECT_EQ(ticked, std::vector<int>{30});
  panelVisible = true;
  a.ensurePanel();
  run(10);
  EXPECT_EQ(ticked, (std::vector<int>{30, 35, 40}));
  // With the panel hidden and the booster window shown, the fifth-second rhythm goes on, so either
  // window alone is enough.
  panel->visible = false;
  a.ShowBooster();
  run(5);
  EXPECT_EQ(ticked, (std::vector<int>{30, 35, 40, 45}));
}

// The setup's freshness over the roads: a refresh that brings a changed configuration restarts a
// running connection, unless the booster window is visible or a game runs.
class AppFreshnessTest : public AppGamesTest {
 protected:
  void SetUp() override {
    AppGamesTest::SetUp();
    platform.HTTP = transport;
    // Remembers the last start or stop, so later status polls agree with it and the app sees a
    // real connection state.
    service.answer = [this](const Request& r) -> std::expected<Response, std::string> {
      if (r.Op == "start") on = true;
      if (r.Op == "stop") on = false;
      return Response{.OK = true, .Status = Status{.State = on ? "on" : "off"}};
    };
  }
  // Adds the setup and connects; then the service's configuration changes and the setup is due
  // for a refresh.
  void connect() {
    start();
    // Adding fetches version 1 through the fake transport. Connecting has to wait for it, because
    // the start request carries that configuration.
    core().model.Add(test::kOwnLink, false);
    ASSERT_TRUE(core().model.WaitIdle(30s));
    core().model.Connect();
    ASSERT_TRUE(core().model.WaitIdle(30s));
    app->drain();
    ASSERT_EQ(app->Last().Phase, kOn);
    // Changed only after the connection is up, so the first start is known to have used version 1.
    version = 2;
    time.Advance(7h);
  }
  // The configuration of each start request in order, so a restart shows as a second entry.
  std::vector<std::string> starts() {
    std::vector<std::string> configs;
    for (const Request& r : service.Requests())
      if (r.Op == "start") configs.push_back(r.Config);
    return configs;
  }
  // A minute of ticks, and the model's own tasks (a restart) done too.
  void minute() {
    // Freshness is looked at on the 60th tick, so fewer ticks might not reach it.
    ticks(60);
    ASSERT_TRUE(core().model.WaitIdle(30s));
  }

  std::atomic<bool> on = false;
  std::atomic<int> version = 1;
  std::atomic<bool> gate = false;
  Signal release;
  // Declared after version, gate and release, since its reply function uses them. A held reply
  // waits 10 seconds at most, so a release that never comes cannot hang the test.
  std::shared_ptr<test::FakeTransport> transport =
      std::make_shared<test::FakeTransport>([this](const test::SeenRequest&) {
        if (gate) (void)release.Wait(Context().WithTimeout(10s));
        return test::FakeReply{.body = test::ProfileAnswer(test::ConfigVersion(version))};
      });
};

TEST_F(AppFreshnessTest, AVisibleBoosterHoldsTheRestart) {
  connect();
  app->ShowBooster();
  minute();
  EXPECT_EQ(core().profile->Config(), test::ConfigVersion(2));  // refreshed
  EXPECT_EQ(starts(), std::vector<std::string>{test::ConfigVersion(1)});  // not restarted
  booster->visible = false;
  // No new version has appeared, so the second start comes from the refresh saved a minute
  // earlier: the restart was postponed, not forgotten.
  minute();
  EXPECT_EQ(starts(), (std::vector<std::string>{test::ConfigVersion(1), test::ConfigVersion(2)}));
}

TEST_F(AppFreshnessTest, ARunningGameHoldsTheRestart) {
  connect();
  host->SetRunning({"cs2"});
  // The booster learns of a game only by scanning, so it ticks here before the minute begins, and
  // once more below to notice the end.
  core().games.Tick(true);
  ASSERT_TRUE(core().games.Playing());
  minute();
  EXPECT_EQ(core().profile->Config(), test::ConfigVersion(2));
  EXPECT_EQ(starts(), std::vector<std::string>{test::ConfigVersion(1)});
  host->SetRunning({});
  core().games.Tick(true);
  minute();
  EXPECT_EQ(starts(), (std::vector<std::string>{test::ConfigVersion(1), test::ConfigVersion(2)}));
}

TEST_F(AppFreshnessTest, OneFreshnessRunAtATime) {
  connect();
  // Closed only now: the add inside connect() uses the same transport and would be held as well.
  gate = true;
  for (int i = 0; i < 60; ++i) app->tick();  // the 60th starts a run; it waits at the transport
  EXPECT_TRUE(app->Running("freshness"));
  // Lets the held reply go. The run then has to finish and give up its name, so that a later one
  // can start.
  release.Fire();
  ASSERT_TRUE(app->WaitIdle(30s));
  EXPECT_FALSE(app->Running("freshness"));
}

}  // namespace
}  // namespace quv
