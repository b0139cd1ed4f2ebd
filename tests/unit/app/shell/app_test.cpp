#include "app/shell/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "app/profiles/profile_store.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "app_harness.hpp"
#include "fake_webview.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using platform::MenuItem;
namespace mf = platform::mf;

// Waits for something another thread does; the limit only keeps a broken test from hanging.
template <typename F>
bool eventually(F&& done) {
  const auto until = Clock::now() + 10s;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A service call that blocks until released: to see what overlaps.
class GateService {
 public:
  Service AsService() {
    return [this](const Context& ctx, const Request& request) -> std::expected<Response, std::string> {
      {
        std::lock_guard lock(mu_);
        ops_.push_back(request.Op);
      }
      if (!open_.Wait(ctx)) return std::unexpected(kServiceSilent);
      Response r;
      r.OK = true;
      r.Status = Status{.State = state};
      return r;
    };
  }
  void Open() { open_.Fire(); }
  std::size_t Count(std::string_view op) const {
    std::lock_guard lock(mu_);
    return std::ranges::count(ops_, std::string(op));
  }
  std::string state = "off";

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ops_;
  Signal open_;
};

class FakePanel final : public PanelSurface {
 public:
  bool visible = false;
  Clock::time_point hiddenAt{};
  int hides = 0, fromTray = 0, closes = 0;
  std::vector<View> pushed;
  bool Visible() const override { return visible; }
  Clock::time_point HiddenAt() const override { return hiddenAt; }
  void Hide() override { ++hides; }
  void Close() override { ++closes; }
  void Push(const View& v) override { pushed.push_back(v); }
  void FromTray() override { ++fromTray; }
  void DropView() override { events->push_back("panel drop"); }
  void Attach() override { events->push_back("panel attach"); }
  std::vector<std::string>* events = &own;
  std::vector<std::string> own;
};

class FakeCinema final : public CinemaSurface {
 public:
  std::vector<std::string> shown;
  int closes = 0, flips = 0;
  bool hasView = true, settled = false, front = false;
  void Close() override { ++closes; }
  void Show(const std::string& page) override { shown.push_back(page); }
  bool HasView() const override { return hasView; }
  bool PageSettled() const override { return settled; }
  bool Front() const override { return front; }
  void ClickConnection(std::function<void(const std::string&)> done) override { done("false"); }
  void ConnectionFlipped() override { ++flips; }
  void DropView() override { events->push_back("cinema drop"); }
  void Attach() override { events->push_back("cinema attach"); }
  std::vector<std::string>* events = &own;
  std::vector<std::string> own;
};

class AppTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override { Init(); }
  void TearDown() override { Finish(); }
  std::intptr_t copyData(std::uintptr_t magic, std::string_view bytes) {
    platform::CopyData data{magic, std::as_bytes(std::span(bytes.data(), bytes.size()))};
    return app->messageProc(app->msgWnd, platform::msg::kCopyData, 0,
                            reinterpret_cast<std::intptr_t>(&data));
  }
};

TEST(StartLine, NamesVersionWindowsAndQuotedWebView2) {
  EXPECT_EQ(
      StartLine("1.0.16", "202610210403", "10.0.22631", "120.0.2210.91", 2),
      "Quv 1.0.16 (202610210403), Windows 10.0.22631, WebView2 \"120.0.2210.91\", ключи запуска 2");
}

TEST_F(AppTest, RunBuildsEverythingInOrderAndAsksForAutostartOnce) {
  desk.loop = [this] { EXPECT_EQ(desk.timers.size(), 2u); };
  EXPECT_EQ(quv::Run(platform, "1.0.16", "202610210403", {"--tray"}), 0);
  const std::string dir = local.File("Quv");
  const std::string log = test::Slurp(JoinPath(dir, "app.log"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Quv 1\.0\.16 \(202610210403\), Windows 10\.0\.22631, WebView2 "", ключи запуска 1\n)")))
      << log;
  EXPECT_NE(log.find("значок у часов: true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ключи запуска: 1, первый запуск: true\n"), std::string::npos) << log;
  EXPECT_EQ(desk.classes, (std::vector<std::string>{"QuvMessage", "QuvCinema", "QuvPanel", "QuvBooster"}));
  EXPECT_EQ(desk.timers.at(kTickTimer), 1s);
  EXPECT_EQ(desk.timers.at(kRemindersTimer), 30min);
  EXPECT_EQ(desk.clipReads, 0);  // launched to the tray: no clipboard look
  EXPECT_EQ(desk.trayCalls.front().op, "add");
  EXPECT_EQ(desk.trayCalls.back().op, "remove");
  EXPECT_EQ(test::Slurp(JoinPath(dir, "settings.json")), "{\n  \"autostartAsked\": true\n}");
  EXPECT_EQ(sys.RegGetString(platform::RegRoot::CurrentUser, kRunKey, "Quv"),
            "\"C:\\Program Files\\Quv\\quv.exe\" --tray");

  // The user switched autostart off: a later start leaves it off.
  SetAutostart(sys, false);
  EXPECT_EQ(quv::Run(platform, "1.0.16", "202610210403", {}), 0);
  EXPECT_FALSE(Autostart(sys));
}

TEST_F(AppTest, SecondInstanceHandsItsArgumentsOverAndEnds) {
  desk.instance = platform::Instance::Other;
  desk.running = 0x42;
  EXPECT_EQ(quv::Run(platform, "1.0.16", "b", {"a", "https://x.example/", "--tray"}), 0);
  EXPECT_EQ(desk.sent, (std::vector<std::string>{"--show\na\nhttps://x.example/\n--tray"}));
  EXPECT_TRUE(desk.classes.empty());
  // Only the running instance may take the foreground it is handed.
  EXPECT_EQ(desk.foregroundAllowed, std::vector<platform::Handle>{0x42});

  desk.running = 0;  // no window to hand over to: ends quietly
  EXPECT_EQ(quv::Run(platform, "1.0.16", "b", {"a"}), 0);
  EXPECT_EQ(desk.sent.size(), 1u);
  EXPECT_EQ(desk.foregroundAllowed.size(), 1u);
}

TEST_F(AppTest, AFailedWindowClassEndsWithTheErrorBoxAndCodeOne) {
  desk.failClass = "QuvPanel";
  EXPECT_EQ(quv::Run(platform, "1.0.16", "b", {}), 1);
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first, "Quv не запустился: класс не зарегистрирован");
  EXPECT_EQ(desk.boxes[0].second, "Quv");
}

TEST(PlanArgs, DecisionTable) {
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
  EXPECT_TRUE(a.trayLaunch);
  auto cinema = std::make_unique<FakeCinema>();
  FakeCinema& c = *cinema;
  a.cinema = std::move(cinema);
  const std::string page = "https://" + OurSites().CinemaHosts[0] + "/film/1";

  a.handleArgs({"--show", "--tray"}, false);  // from a second start "--tray" opens the cinema
  a.handleArgs({"--tray", page}, true);       // a page wins over the tray
  a.handleArgs({"--updated"}, false);         // only the program's own line runs the after-update
  EXPECT_EQ(c.shown, (std::vector<std::string>{"", page, ""}));

  // A setup link without a page adds the setup and shows the connection view, not the cinema.
  auto panel = std::make_unique<FakePanel>();
  FakePanel& p = *panel;
  a.panel = std::move(panel);
  a.handleArgs({"mervo:"}, false);
  EXPECT_EQ(p.fromTray, 1);
  EXPECT_EQ(c.shown.size(), 3u);
}

TEST_F(AppTest, HandOverIsCheckedAndHandledFromTheQueue) {
  App& a = start();
  const std::size_t before = desk.PostedMessages().size();
  EXPECT_EQ(copyData(0x565551, "--show\na"), 0);  // "VUQ" the other way round
  EXPECT_EQ(copyData(kHandOverMagic, ""), 0);
  EXPECT_EQ(copyData(kHandOverMagic, std::string(kHandOverLimit + 1, 'a')), 0);
  EXPECT_EQ(a.messageProc(a.msgWnd, platform::msg::kCopyData, 0, 0), 0);
  EXPECT_EQ(desk.PostedMessages().size(), before);

  EXPECT_EQ(copyData(kHandOverMagic, "--show\na\n\nb"), 1);
  EXPECT_FALSE(logged("ключи запуска: 4, первый запуск: false"));  // not before the queue runs
  ASSERT_EQ(desk.PostedMessages().size(), before + 1);
  EXPECT_EQ(desk.PostedMessages().back().message, kQueueMessage);
  a.messageProc(a.msgWnd, kQueueMessage, 0, 0);
  EXPECT_TRUE(logged("ключи запуска: 4, первый запуск: false"));
  // The largest hand-over is still taken.
  EXPECT_EQ(copyData(kHandOverMagic, std::string(kHandOverLimit, 'a')), 1);
}

TEST(TrayTip, PhasesAndExitNames) {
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
    EXPECT_EQ(items[1], (MenuItem{2, "Подключить", mf::kGrayed})) << phase;
    EXPECT_EQ(items[4].Flags, 0u);
    EXPECT_EQ(items[5].Flags, phase == std::string(kNoService) ? mf::kGrayed : 0u);
  }
  view.Phase = kStarting;
  view.Cabinet = true;
  view.Update = "1.0.17";
  const auto items = TrayMenuItems(view, false, true, "1.0.16");
  EXPECT_EQ(items[1], (MenuItem{2, "Отключить", 0}));
  EXPECT_EQ(items[2], (MenuItem{5, "Открыть кабинет", 0}));
  EXPECT_EQ(items[6], (MenuItem{6, "Обновить до 1.0.17", mf::kGrayed}));  // an update under way
}

TEST_F(AppTest, TrayMenuActs) {
  service.Reply(Response{.OK = true, .Status = Status{.State = "on", .Via = "fi"}});  // first poll
  App& a = start();
  a.render();
  EXPECT_EQ(desk.trayCalls.back().tip, "Quv — подключено через Финляндию");

  desk.menuChoice = menu::kConnect;  // on: the item disconnects
  service.Reply(Response{.OK = true, .Status = Status{.State = "off"}});
  a.messageProc(a.msgWnd, kTrayMessage, 0, platform::msg::kContextMenu);
  ASSERT_EQ(desk.menus.size(), 1u);
  EXPECT_EQ(desk.menus[0][1].Text, "Отключить");
  ASSERT_TRUE(a.WaitIdle(10s));
  ASSERT_TRUE(a.model->WaitIdle(10s));
  EXPECT_EQ(service.Requests().back().Op, "stop");

  const bool autostart = Autostart(sys);
  desk.menuChoice = menu::kAutostart;
  a.trayMenu();
  EXPECT_NE(Autostart(sys), autostart);

  desk.menuChoice = 0;  // dismissed: nothing
  const std::size_t requests = service.Requests().size();
  a.trayMenu();
  EXPECT_EQ(service.Requests().size(), requests);

  desk.menuChoice = menu::kQuit;
  a.trayMenu();
  EXPECT_TRUE(a.quitting);
  EXPECT_EQ(desk.quits, 1);
  EXPECT_EQ(desk.trayCalls.back().op, "remove");
}

TEST_F(AppTest, TrayIconsAreCachedByOrbAndSize) {
  App& a = start();
  desk.iconLoads.clear();
  desk.smallIcon = 20;
  const auto on = a.trayIcon("on");
  EXPECT_EQ(a.trayIcon("on"), on);
  a.trayIcon("busy");
  a.trayIcon("whatever");
  desk.smallIcon = 0;  // unknown: 16 px
  a.trayIcon("on");
  desk.smallIcon = 24;  // the monitor's DPI changed: a new key
  a.trayIcon("on");
  EXPECT_EQ(desk.iconLoads, (std::vector<std::pair<int, int>>{{2, 20}, {3, 20}, {4, 20}, {2, 16}, {2, 24}}));
  EXPECT_TRUE(a.icon.contains("on:24"));
}

TEST_F(AppTest, TaskbarCreatedAddsTheIconAgain) {
  App& a = start();
  // The message also comes while the icon is still there (the taskbar's DPI changed): it is
  // added afresh rather than reported missing.
  a.messageProc(a.msgWnd, a.taskbarCreated, 0, 0);
  EXPECT_TRUE(a.trayOn);
  EXPECT_FALSE(logged("значок у часов: false"));

  desk.trayPresent = false;  // Explorer restarted
  desk.trayAddResult = false;
  EXPECT_EQ(a.messageProc(a.msgWnd, a.taskbarCreated, 0, 0), 0);
  EXPECT_FALSE(a.trayOn);
  EXPECT_TRUE(logged("значок у часов: false"));
  desk.trayAddResult = true;
  a.messageProc(a.msgWnd, a.taskbarCreated, 0, 0);
  EXPECT_TRUE(a.trayOn);
  EXPECT_EQ(std::ranges::count(desk.trayCalls, std::string("add"), &test::FakeDesktop::TrayCall::op), 4);
}

TEST_F(AppTest, TickPollsEveryFifthSecondOrEverySecondWithThePanelOpenNeverOverlapping) {
  GateService gate;
  gate.Open();
  platform.Call = gate.AsService();
  App& a = start();
  const std::size_t first = gate.Count("status");  // the start-up poll
  std::vector<int> polled;
  for (int i = 0; i < 15; ++i) {
    const std::size_t before = gate.Count("status");
    a.tick();
    ASSERT_TRUE(a.WaitIdle(10s));
    if (gate.Count("status") > before) polled.push_back(a.ticks);
  }
  EXPECT_EQ(polled, (std::vector<int>{5, 10, 15}));

  auto panel = std::make_unique<FakePanel>();
  panel->visible = true;
  a.panel = std::move(panel);
  const std::size_t before = gate.Count("status");
  for (int i = 0; i < 3; ++i) {
    a.tick();
    ASSERT_TRUE(a.WaitIdle(10s));
  }
  EXPECT_EQ(gate.Count("status"), before + 3);
  EXPECT_GT(before, first);
}

TEST_F(AppTest, APollThatOutlastsTheTickIsNotOverlapped) {
  GateService gate;
  gate.state = "starting";
  platform.Call = gate.AsService();
  App& a = start({"--tray"}, false);  // the start-up poll waits at the gate
  a.last.Phase = kStarting;
  for (int i = 0; i < 4; ++i) a.tick();  // starting: due every tick
  EXPECT_TRUE(a.polling);
  gate.Open();
  ASSERT_TRUE(a.WaitIdle(10s));
  // Every task started has made its call by now: the start-up poll and one of the tick's.
  EXPECT_EQ(gate.Count("status"), 2u);
  a.tick();
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_EQ(gate.Count("status"), 3u);
}

TEST_F(AppTest, PowerResumePollsAtOnce) {
  App& a = start();
  const std::size_t before = service.Requests().size();
  EXPECT_EQ(a.messageProc(a.msgWnd, platform::msg::kPowerBroadcast, platform::msg::kPbtResumeSuspend, 0), 1);
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_EQ(service.Requests().size(), before + 1);
  EXPECT_EQ(a.messageProc(a.msgWnd, platform::msg::kPowerBroadcast, 0xA, 0), 1);  // another event
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_EQ(service.Requests().size(), before + 1);
}

TEST_F(AppTest, RenderStartsASilentServiceAfterFiveSecondsAndAtMostOncAMinute) {
  App& a = start();  // the service answers nothing: no service
  a.render();
  EXPECT_EQ(a.last.Phase, kNoService);
  time.Advance(5s);
  a.render();
  EXPECT_EQ(kicks, 0);
  time.Advance(1s);
  a.render();
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_EQ(kicks, 1);
  EXPECT_TRUE(logged("служба не отвечает — запускаю"));
  time.Advance(59s);
  a.render();
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_EQ(kicks, 1);
  time.Advance(2s);
  a.render();
  ASSERT_TRUE(a.WaitIdle(10s));
  EXPECT_EQ(kicks, 2);
}

TEST_F(AppTest, RenderTouchesTheTrayOnlyWhenItsPictureOrTipChanges) {
  App& a = start();
  a.render();
  const std::size_t calls = desk.trayCalls.size();
  a.render();
  EXPECT_EQ(desk.trayCalls.size(), calls);
  EXPECT_EQ(desk.trayCalls.back().op, "update");
  EXPECT_EQ(desk.trayCalls.back().tip, "Quv — служба подключения не отвечает");
  EXPECT_EQ(desk.trayCalls.back().icon, static_cast<platform::Handle>(4016));  // off at 16 px
}

TEST_F(AppTest, TogglePanelFromTrayHidesOrOpensButNotRightAfterItHid) {
  App& a = start();
  auto panel = std::make_unique<FakePanel>();
  FakePanel& p = *panel;
  a.panel = std::move(panel);
  p.visible = true;
  a.messageProc(a.msgWnd, kTrayMessage, 0, platform::msg::kNinSelect);
  EXPECT_EQ(p.hides, 1);
  p.visible = false;
  p.hiddenAt = time.Steady() - 200ms;
  a.messageProc(a.msgWnd, kTrayMessage, 0, platform::msg::kNinKeySelect);
  EXPECT_EQ(p.fromTray, 0);
  p.hiddenAt = time.Steady() - 400ms;
  a.togglePanelFromTray();
  EXPECT_EQ(p.fromTray, 1);
}

TEST_F(AppTest, ShowConnectionSoonWaitsForTheCinemaPageAtMostFifteenSeconds) {
  App& a = start();
  auto cinema = std::make_unique<FakeCinema>();
  FakeCinema& c = *cinema;
  a.cinema = std::move(cinema);
  auto panel = std::make_unique<FakePanel>();
  FakePanel& p = *panel;
  a.panel = std::move(panel);

  a.showConnectionSoon();
  EXPECT_TRUE(a.connAfterPage);
  EXPECT_EQ(desk.timers.at(kPageReadyTimer), 15s);
  EXPECT_EQ(p.fromTray, 0);
  a.messageProc(a.msgWnd, platform::msg::kTimer, kPageReadyTimer, 0);
  EXPECT_FALSE(desk.timers.contains(kPageReadyTimer));
  EXPECT_EQ(p.fromTray, 1);
  a.pageReady();  // once only
  EXPECT_EQ(p.fromTray, 1);

  // The cinema in front: its connection line is tried first; it was not there, so the panel.
  c.settled = true;
  c.front = true;
  a.showConnectionSoon();
  EXPECT_TRUE(logged("«Связь» у строки связи: false"));
  a.drain();
  EXPECT_EQ(p.fromTray, 2);
}

TEST_F(AppTest, ClipboardLinkIsTakenOncePerContentAndOnlyWithoutASetup) {
  App& a = start({});
  EXPECT_EQ(desk.clipReads, 0);  // nothing on the clipboard at start
  desk.clipSeq = 7;
  desk.clipText = "https://" + OurSites().SubscriptionHosts[0] + "/sub/tok123";
  {
    SettingsRecord r;
    a.settings->Update([](SettingsRecord& s) { s.ClipboardOff = true; });
  }
  a.takeClipboard();
  EXPECT_EQ(desk.clipReads, 0);
  EXPECT_EQ(a.clipSeen, 0u);  // not remembered: a later look tries again
  a.settings->Update([](SettingsRecord& s) { s.ClipboardOff = false; });
  a.takeClipboard();
  EXPECT_EQ(desk.clipReads, 1);
  EXPECT_TRUE(logged("в буфере обмена ссылка настройки — добавляю"));
  a.takeClipboard();  // the same content
  EXPECT_EQ(desk.clipReads, 1);
  ASSERT_TRUE(a.model->WaitIdle(30s));
  a.drain();
  EXPECT_TRUE(logged("настройка из буфера: false"));  // no network here

  desk.clipSeq = 8;
  desk.clipText = "just text";
  a.takeClipboard();
  EXPECT_EQ(desk.clipReads, 2);
  EXPECT_EQ(a.clipSeen, 8u);
}

TEST_F(AppTest, PingSoonMeasuresAtMostEveryThreeSecondsOrThirtyUnforced) {
  App& a = start();
  std::atomic<int> pings = 0;
  a.model->Probe = [&](const Context&, const xray::ProbeTarget&) {
    ++pings;
    return ProbeResult{};
  };
  // Without a configuration PingAll measures nothing; what is paced is lastPing.
  a.pingSoon(true);
  const auto first = a.lastPing;
  time.Advance(2s);
  a.pingSoon(true);
  EXPECT_EQ(a.lastPing, first);
  time.Advance(2s);
  a.pingSoon(false);
  EXPECT_EQ(a.lastPing, first);
  a.pingSoon(true);
  EXPECT_NE(a.lastPing, first);
}

TEST_F(AppTest, WatchdogWritesTheStacksOfAHungUiThreadAndNotesItsRecovery) {
  app = std::make_unique<App>(platform, "1.0.16", "202610210403");
  app->WatchPause = 5ms;
  app->WatchLimit = 50ms;
  ASSERT_TRUE(app->Start({"--tray"}));
  // Nobody drains the queue: the UI thread "hangs".
  ASSERT_TRUE(eventually([&] { return logged("поток окон молчит больше 8 с — стеки в hang-"); }));
  std::string line;
  {
    std::lock_guard lock(logMu);
    line = *std::ranges::find_if(logLines, [](const std::string& l) { return l.find("молчит") != std::string::npos; });
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(стеки в hang-\d{8}-\d{6}\.txt$)"))) << line;
  const std::string file = JoinPath(app->dir, line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(test::Slurp(file), "thread 1\n  frame\n");
  app->drain();
  ASSERT_TRUE(eventually([&] { return logged("поток окон ожил через 0s"); }));
}

TEST_F(AppTest, OneEnvironmentServesEveryWaiterInOrder) {
  test::FakeRuntime runtime;
  platform.Browser = &runtime;
  App& a = start();
  std::vector<std::string> served;
  a.withEnv([&](std::shared_ptr<webview::Env>) { served.push_back("cinema"); });
  a.withEnv([&](std::shared_ptr<webview::Env>) { served.push_back("panel"); });
  ASSERT_EQ(runtime.pending.size(), 1u);  // asked for once
  EXPECT_EQ(runtime.folders[0], JoinPath(a.dir, "WebView2"));
  EXPECT_TRUE(served.empty());
  const auto env = runtime.Complete();
  EXPECT_EQ(served, (std::vector<std::string>{"cinema", "panel"}));
  EXPECT_TRUE(logged("среда WebView2: <nil>"));
  a.withEnv([&](std::shared_ptr<webview::Env> e) {
    EXPECT_EQ(e, env);
    served.push_back("booster");
  });
  EXPECT_EQ(served.size(), 3u);  // at once, from the one environment
  EXPECT_TRUE(runtime.pending.empty());
}

TEST_F(AppTest, WithoutTheRuntimeTheDownloadPageIsOfferedAndTheNextAttachAsksAgain) {
  test::FakeRuntime runtime;
  runtime.installed = false;
  platform.Browser = &runtime;
  App& a = start();
  bool served = false;
  desk.boxAnswer = platform::mb::kYes;
  a.withEnv([&](std::shared_ptr<webview::Env>) { served = true; });
  EXPECT_TRUE(logged("среда WebView2 не запустилась: нет среды WebView2"));
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Для окна Quv нужен компонент Microsoft Edge WebView2 — его нет на этом компьютере.\n\n"
            "Открыть страницу загрузки? Поставь «Evergreen Bootstrapper» и запусти Quv снова.");
  EXPECT_EQ(desk.opened, (std::vector<std::string>{OurSites().WebView2DownloadPage}));
  EXPECT_FALSE(a.envStarted);
  EXPECT_TRUE(a.envWait.empty());

  // Installed meanwhile; the creation fails late: the waiters are dropped, "No" opens nothing.
  runtime.installed = true;
  desk.boxAnswer = 7;
  a.withEnv([&](std::shared_ptr<webview::Env>) { served = true; });
  runtime.Complete(webview::HResultError(0x80004005));
  EXPECT_TRUE(logged("среда WebView2: WebView2: 0x80004005"));
  EXPECT_EQ(desk.boxes.size(), 2u);
  EXPECT_EQ(desk.opened.size(), 1u);
  EXPECT_FALSE(served);
  a.withEnv([&](std::shared_ptr<webview::Env>) { served = true; });
  runtime.Complete();
  EXPECT_TRUE(served);
}

TEST_F(AppTest, BrowserFailuresRestartEverythingAtMostThreeTimesInFiveMinutes) {
  test::FakeRuntime runtime;
  platform.Browser = &runtime;
  App& a = start();
  std::vector<std::string> events;
  auto cinema = std::make_unique<FakeCinema>();
  cinema->events = &events;
  a.cinema = std::move(cinema);
  auto panel = std::make_unique<FakePanel>();
  panel->events = &events;
  a.panel = std::move(panel);
  a.withEnv([](std::shared_ptr<webview::Env>) {});
  runtime.Complete();
  ASSERT_TRUE(a.env);

  a.browserGone("панель");
  time.Advance(9s);
  a.browserGone("кинозал");  // the same failure seen by another window: once
  EXPECT_EQ(events, (std::vector<std::string>{"cinema drop", "panel drop", "cinema attach",
                                              "panel attach"}));
  EXPECT_FALSE(a.env);
  EXPECT_EQ(a.recoverCount, 1);
  EXPECT_TRUE(logged("браузер WebView2 заводится заново (1): панель"));

  for (int i = 2; i <= 3; ++i) {
    time.Advance(11s);
    a.browserGone("сбой");
    EXPECT_EQ(a.recoverCount, i);
  }
  events.clear();
  time.Advance(11s);
  a.browserGone("сбой");  // the fourth within 5 minutes: the message, nothing restarted
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first,
            "Окно Quv не может запустить браузер Microsoft Edge WebView2. Перезагрузи компьютер, а "
            "если не поможет — поставь Quv заново.");

  time.Advance(301s);  // a quiet spell: counting starts again
  a.browserGone("сбой");
  EXPECT_EQ(a.recoverCount, 1);
  EXPECT_EQ(events.size(), 4u);
}

TEST(HangFileName, IsTheUtcTimeToTheSecond) {
  EXPECT_EQ(HangFileName(WallClock::time_point(std::chrono::seconds(1800000000)) + 999ms),
            "hang-20270115-080000.txt");
}

TEST(Scale, RoundsToTheNearestPixel) {
  EXPECT_EQ(platform::Scale(96, 32), 32);
  EXPECT_EQ(platform::Scale(120, 32), 40);
  EXPECT_EQ(platform::Scale(144, 330), 495);
  EXPECT_EQ(platform::Scale(120, 1), 1);   // 1.25 -> 1
  EXPECT_EQ(platform::Scale(168, 2), 4);   // 3.5 -> 4
  EXPECT_EQ(platform::Scale(0, 32), 0);
}

}  // namespace
}  // namespace quv

namespace quv {
namespace {

// The booster's view of the computer: a process list the test sets; every booster tick scans it
// once.
class CountingHost final : public BoosterHost {
 public:
  games::Paths Paths() override { return {}; }
  games::Processes Running() override {
    std::lock_guard lock(mu);
    ++scans;
    return running;
  }
  bool Start(const games::Launch&) override { return true; }
  int Scans() {
    std::lock_guard lock(mu);
    return scans;
  }
  std::mutex mu;
  games::Processes running;
  int scans = 0;
};

class AppGamesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    platform.Games = host;
    const std::string dir = local.File("Quv");
    std::filesystem::create_directories(PathFromUtf8(dir));
    ServerProfile server;
    server.State = "active";
    server.Games = {{.ID = "cs2", .Name = "Counter-Strike 2", .Process = {"cs2"}, .Region = "eu"},
                    {.ID = "dota", .Name = "Dota 2", .Process = {"dota2"}}};
    SavedProfile saved;
    saved.Profile = server;
    writeFile(JoinPath(dir, "profile.json"), EncodeSavedProfile(saved));
  }
  void Settings(const SettingsRecord& record) {
    writeFile(JoinPath(local.File("Quv"), "settings.json"), EncodeSettings(record));
  }
  std::shared_ptr<CountingHost> host = std::make_shared<CountingHost>();
};

TEST_F(AppGamesTest, TheBoosterStartsFromTheSettingsAndFeedsTheModel) {
  SettingsRecord r;
  r.LastGame = "dota";
  r.LastGameAt = 1'799'000'000;
  r.CustomGames = {{"own", "Своя", "C:\\Games\\Own\\own.exe"}};
  for (int i = 0; i < 298; ++i) r.GameRegions["g" + std::to_string(i)] = "eu";
  r.GameRegions["cs2"] = "eu";  // 299 stored
  Settings(r);
  App& a = start();
  EXPECT_EQ(a.games->HeroID(), "dota");
  EXPECT_EQ(a.model->MyGames(), std::vector<std::string>{"own"});

  auto stored = [&a] { return a.settings->Read([](const SettingsRecord& s) { return s.GameRegions; }); };
  EXPECT_TRUE(a.games->SetRegion("dota", "asia"));  // the 300th
  EXPECT_TRUE(a.games->SetRegion("own", "asia"));   // a 301st is not stored
  EXPECT_TRUE(a.games->SetRegion("cs2", "asia"));   // a stored one still changes
  EXPECT_EQ(stored().size(), 300u);
  EXPECT_EQ(stored().at("dota"), "asia");
  EXPECT_EQ(stored().at("cs2"), "asia");
  EXPECT_FALSE(stored().contains("own"));
  EXPECT_EQ(a.model->Regions(),
            (std::map<std::string, std::vector<std::string>>{{"asia", {"cs2", "dota2"}}}));

  host->running = {"cs2"};
  a.games->Tick(false);
  EXPECT_TRUE(a.games->Playing());
  EXPECT_EQ(a.settings->Read([](const SettingsRecord& s) { return s.LastGame; }), "cs2");

  a.playGame("cs2");  // detected nowhere: not installed
  EXPECT_TRUE(logged("ускоритель: cs2 не запустилась"));
}

TEST_F(AppGamesTest, TheBoosterTicksEveryThirtySecondsOrEveryFifthWithThePanelOpen) {
  App& a = start();
  std::vector<int> ticked;
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const int before = host->Scans();
      a.tick();
      ASSERT_TRUE(a.WaitIdle(10s));
      if (host->Scans() > before) ticked.push_back(a.ticks);
    }
  };
  run(30);
  EXPECT_EQ(ticked, std::vector<int>{30});
  auto panel = std::make_unique<FakePanel>();
  panel->visible = true;
  a.panel = std::move(panel);
  run(10);
  EXPECT_EQ(ticked, (std::vector<int>{30, 35, 40}));
}

}  // namespace
}  // namespace quv
