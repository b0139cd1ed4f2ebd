// Start-up, the command line and quitting.
#include "app/shell/app.hpp"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <array>

#include "app/booster/wiring.hpp"
#include "app/views/navigation.hpp"
#include "app/views/panel.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kInstanceMutex = "Local\\QuvApp";
constexpr std::string_view kMessageClass = "QuvMessage";

}  // namespace

std::string StartLine(const std::string& version, const std::string& build,
                      const std::string& windows, const std::string& webview2, std::size_t args) {
  return fmt::format("Quv {} ({}), Windows {}, WebView2 {}, ключи запуска {}", version, build,
                     windows, Quote(webview2), args);
}

std::string HangFileName(WallClock::time_point t) {
  return fmt::format("hang-{:%Y%m%d-%H%M%S}.txt",
                     std::chrono::floor<std::chrono::seconds>(t));
}

std::optional<std::vector<std::string>> HandOverArgs(const platform::CopyData& data) {
  if (data.Data != kHandOverMagic || data.Bytes.empty() || data.Bytes.size() > kHandOverLimit)
    return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data.Bytes.data()),
                              data.Bytes.size());
  std::vector<std::string> args;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', from);
    args.emplace_back(text.substr(from, nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return args;
}

ArgsPlan PlanArgs(const std::vector<std::string>& args) {
  ArgsPlan plan;
  for (const std::string& raw : args) {
    const std::string_view arg = TrimSpace(raw);
    if (arg == "--tray") {
      plan.Tray = true;
    } else if (arg == "--booster") {
      plan.Booster = true;
    } else if (arg == "--updated") {
      plan.Updated = true;
    } else if (arg == "--show" || arg.empty()) {
      continue;
    } else if (AsciiLower(arg.substr(0, 6)) == "mervo:") {
      plan.Link = std::string(arg);
    } else if (std::string page = pageFor(arg); !page.empty()) {
      plan.Page = std::move(page);
    }
  }
  return plan;
}

App::App(Platform platform, std::string version, std::string build)
    : Version(std::move(version)),
      Build(std::move(build)),
      p_(std::move(platform)),
      queue_([this] {
        if (const platform::Handle wnd = wakeWnd_.load()) desktop().PostMessage(wnd, kQueueMessage, 0, 0);
      }),
      life_(Context().WithCancel()) {
  started = now();
}

App::~App() {
  // The application's tasks reach the model and the desktop through this object: they end
  // first (their contexts end with life_), then the model waits for its own tasks, whose
  // change hooks still find the queue.
  life_.Cancel();
  (void)WaitIdle(Clock::duration::max());
  if (watching_) (void)watchEnded_.Wait(Context());
  model.reset();
}

void App::go(std::function<void()> fn) {
  {
    std::lock_guard lock(busyMu_);
    ++busy_;
  }
  Go([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(busyMu_);
    if (--busy_ == 0) idle_.notify_all();
  });
}

bool App::WaitIdle(Clock::duration limit) {
  std::unique_lock lock(busyMu_);
  const auto until = limit == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + limit;
  return idle_.wait_until(lock, until, [this] { return busy_ == 0; });
}

bool App::Start(const std::vector<std::string>& args) {
  platform::System& sys = *p_.System;
  // 5-6: data folder, log, start line.
  dir = DataDir(sys);
  OpenLog(dir);
  LogText(StartLine(Version, Build, osVersion(sys), sys.WebView2Version(), args.size()));
  // A test stand's hosts beside the program; a refused file leaves the compiled-in hosts.
  if (const auto hosts = LoadHostsBeside(sys.ProgramPath()); !hosts) {
    LogText(hosts.error());
  } else if (*hosts) {
    Logf("адреса сервиса из файла рядом с программой: {}", OurSites().ApiHost);
  }

  // 7-13: settings, identity, roads, API client, secrets and profile, the model.
  settings = LoadSettings(dir);
  identity = NewIdentity(sys, dir, Version, Build);
  buildModel();

  // 18: the message window.
  if (auto made = createMessageWindow(); !made) {
    desktop().MessageBox(0, "Quv не запустился: " + made.error(), "Quv", platform::mb::kIconError);
    return false;
  }
  // 19-20: the tray icon; autostart once (the update rewrites settings.json on every start).
  addTray();
  settings->Update([&](SettingsRecord& s) {
    if (!s.AutostartAsked) {
      s.AutostartAsked = true;
      SetAutostart(sys, true);
    }
  });
  // 21-23: watchdog, timers, first poll.
  watching_ = true;
  Go([this] {
    uiWatch();
    watchEnded_.Fire();
  });
  desktop().SetTimer(msgWnd, kTickTimer, 1s);
  desktop().SetTimer(msgWnd, kRemindersTimer, 30min);
  startPoll();
  // 25-26: the command line, then one look at the clipboard.
  handleArgs(args, true);
  if (!trayLaunch) takeClipboard();
  return true;
}

void App::buildModel() {
  roads = std::make_unique<Roads>(settings->Read([](const SettingsRecord& r) {
    return r.Road == "direct" ? std::string("direct") : std::string("main");
  }));
  roads->Save = [this](const std::string& road) {
    settings->Update([&](SettingsRecord& r) { r.Road = road; });
  };
  roads->Logf = [](const std::string& line) { LogText(line); };
  client = std::make_unique<Client>(
      Client{.Identity = identity, .Pause = std::chrono::milliseconds(1200), .Roads = roads.get()});
  secrets = p_.Secrets(dir);
  profile = NewProfile(dir, *secrets, client.get());

  const auto [keepOn, noGames] = settings->Read([](const SettingsRecord& r) {
    return std::pair{r.KeepOn.value_or(true), r.NoGames};
  });
  model = std::make_unique<Model>();
  model->Svc = p_.Call;
  model->Profile = profile.get();
  model->InitSettings(keepOn, noGames);
  model->SaveKeep = [this](bool on) { settings->Update([&](SettingsRecord& r) { r.KeepOn = on; }); };
  model->SaveGames = [this](bool on) {
    settings->Update([&](SettingsRecord& r) { r.NoGames = !on; });
  };
  model->OnChange = [this] { post([this] { render(); }); };
  // The cinema's sign-out comes with the cinema window; until then there is nothing to sign out.
  model->OnForgotOurs = [] {};
  model->Dialer = p_.Dialer;
  model->Time = p_.Time;
  profile->OnChange = [this] { post([this] { render(); }); };

  // 15-17: the booster, its last game, and the model completed with it.
  games = std::make_unique<Booster>();
  WireBooster(*games, *model,
              GamesWiring{.DataDir = dir,
                          .Settings = settings.get(),
                          .Roads = roads.get(),
                          .Host = p_.Games,
                          .Time = p_.Time,
                          .OnChange = [this] { post([this] { render(); }); }});
}

void App::startPoll() {
  go([this] { model->Poll(life_.WithCancel()); });
}

std::expected<void, std::string> App::createMessageWindow() {
  platform::Desktop& d = desktop();
  icon.clear();
  const platform::Handle classIcon = d.Icon(1, 32);
  bigIcon = d.Icon(1, platform::Scale(d.DPI(0), 32));
  struct Class {
    std::string_view name;
    platform::WndProc proc;
    std::optional<std::array<std::uint8_t, 3>> background;
  };
  // The three browser windows' procedures come with the windows; their classes are registered
  // now so that every class exists from the start.
  auto plain = [&d](platform::Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return d.DefWindowProc(w, m, wp, lp);
  };
  const Class classes[] = {
      {kMessageClass,
       [this](platform::Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
         return messageProc(w, m, wp, lp);
       },
       std::nullopt},
      {"QuvCinema", plain, std::array<std::uint8_t, 3>{24, 43, 82}},
      {"QuvPanel",
       [this](platform::Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
         return panelProc(w, m, wp, lp);
       },
       std::array<std::uint8_t, 3>{14, 28, 64}},
      {"QuvBooster", plain, std::array<std::uint8_t, 3>{8, 18, 48}},
  };
  for (const Class& c : classes) {
    const platform::Handle brush =
        c.background ? d.Brush((*c.background)[0], (*c.background)[1], (*c.background)[2]) : 0;
    if (auto ok = d.RegisterClass(c.name, c.proc, classIcon, brush); !ok) return ok;
  }
  auto wnd = d.CreateWindow(0, kMessageClass, "Quv", 0, 0, 0, 0, 0, 0);
  if (!wnd) return std::unexpected(wnd.error());
  msgWnd = *wnd;
  wakeWnd_ = msgWnd;
  taskbarCreated = d.RegisterMessage("TaskbarCreated");
  return {};
}

void App::handleArgs(const std::vector<std::string>& args, bool first) {
  Logf("ключи запуска: {}, первый запуск: {}", args.size(), first);
  const ArgsPlan plan = PlanArgs(args);
  if (!plan.Link.empty()) {
    model->Add(plan.Link, false);
    if (plan.Page.empty()) {
      showConnection();
      return;
    }
  }
  if (plan.Updated && first) {
    afterUpdate();
  } else if (plan.Booster) {
    showBooster();
  } else if (plan.Tray && plan.Page.empty() && first) {
    trayLaunch = true;
  } else {
    showCinema(plan.Page);
  }
}

void App::quit() {
  quitting = true;
  if (panel) panel->Close();
  panel.reset();
  if (booster) booster->Close();
  if (cinema) cinema->Close();
  desktop().TrayRemove(tray);
  desktop().PostQuit(0);
}

void App::showCinema(const std::string& page) {
  if (cinema) cinema->Show(page);
}

void App::showBooster() {
  if (booster) booster->Show();
}

PanelSurface* App::ensurePanel() {
  if (panel) return panel.get();
  auto made = Panel::Create(*this);
  if (!made) return nullptr;
  panel = std::move(made);
  panel->Attach();
  return panel.get();
}

void App::panelFromTray() {
  if (PanelSurface* p = ensurePanel()) p->FromTray();
}

// The cinema window comes with its own issue; until then there is no page to stand beside.
void App::panelAt(double, double, double, double) { panelFromTray(); }

std::intptr_t App::panelProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  if (panel && wnd != 0 && panel->Window() == wnd) return panel->Proc(wnd, message, wParam, lParam);
  return desktop().DefWindowProc(wnd, message, wParam, lParam);
}

void App::pollThenPing() {
  go([this] {
    model->Poll(life_.WithCancel());
    pingSoon(true);
  });
}

void App::playGame(const std::string& id) {
  if (!games->Play(id)) Logf("ускоритель: {} не запустилась", id);
}

// The after-update flow comes with self-update; until then a start after an update is a plain
// one.
void App::afterUpdate() {}

int Run(Platform& platform, const std::string& version, const std::string& build,
        const std::vector<std::string>& args) {
  platform::Desktop& d = *platform.Desktop;
  d.InitCom();
  d.SetDpiAwareness();
  if (d.ClaimInstance(kInstanceMutex) == platform::Instance::Other) {
    if (const platform::Handle running = d.FindWindow(kMessageClass)) {
      d.AllowForeground(running);
      std::string text = "--show";
      for (const std::string& a : args) text += "\n" + a;
      (void)d.SendString(running, text);
    }
    return 0;
  }
  int code = 0;
  {
    App app(platform, version, build);
    if (app.Start(args)) {
      d.Loop();
      d.TrayRemove(app.tray);
    } else {
      code = 1;
    }
  }
  CloseLog();
  return code;
}

}  // namespace quv
