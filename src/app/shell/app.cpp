// Start-up, the command line, the windows and quitting.
#include "app/shell/app.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "app/navigation.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "base/ui_thread.hpp"
#include "setup/oursites.hpp"
#include "setup/source.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kInstanceMutex = "Local\\QuvApp";
constexpr std::string_view kMessageClass = "QuvMessage";

// The server a setup text would bring in when it is not one of ours; empty for our own links and
// for texts that are no setup at all (adding those fails on its own).
}  // namespace

std::string StartLine(const std::string& version, const std::string& build,
                      const std::string& windows, const std::string& webview2, std::size_t args) {
  return fmt::format("Quv {} ({}), Windows {}, WebView2 {}, ключи запуска {}", version, build,
                     windows, Quote(webview2), args);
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
    : p_(std::move(platform)),
      version_(std::move(version)),
      build_(std::move(build)),
      queue_([this] {
        if (const platform::Handle wnd = wakeWnd_.load()) Desktop().PostMessage(wnd, kQueueMessage, 0, 0);
      }),
      life_(Context().WithCancel()),
      schedule_([this](Schedule::Job job) { Go(std::move(job)); }),
      updates_(*this, SelfUpdateHooks{
                          .Call = [this](const Context& ctx,
                                         const Request& r) { return p_.Call(ctx, r); },
                          .Last = [this]() -> const View& { return last_; },
                          .Playing = [this] { return boosterShown_ || core_->games.Playing(); },
                          .InUse =
                              [this] {
                                return boosterVisible() || (cinema_ && cinema_->Exists()) ||
                                       panelShown();
                              },
                          .CinemaPage = [this]() -> std::optional<std::string> {
                            if (!cinema_ || !cinema_->Exists()) return std::nullopt;
                            return cinema_->ResumePage();
                          },
                          .FreshTrayStart =
                              [this] {
                                return trayLaunch_ && Time().Steady() - started_ < kTrayStartGrace;
                              },
                          .Quit = [this] { Quit(); },
                      }) {
  started_ = p_.Time->Steady();
}

App::~App() {
  // The application's tasks reach the core and the desktop through this object: they end first
  // (their contexts end with life_), then the windows go, then the core, whose model waits for
  // its own tasks (their change hooks still find the queue).
  reminders_->Close();
  life_.Cancel();
  (void)WaitIdle(Clock::duration::max());
  if (watching_) (void)watchEnded_.Wait(Context());
  reminders_.reset();
  booster_.reset();
  panel_.reset();
  cinema_.reset();
  core_.reset();
}

void App::Post(std::function<void()> fn) { queue_.Post(std::move(fn)); }

void App::Go(std::function<void()> fn) { tasks_.Go(std::move(fn)); }

bool App::WaitIdle(Clock::duration limit) { return tasks_.WaitIdle(limit); }

bool App::Start(const std::vector<std::string>& args) {
  BindUiThread();  // the thread that starts the program runs its loop
  platform::System& sys = *p_.System;
  // The data folder, the log, the start line.
  dir_ = DataDir(sys);
  OpenLog(dir_);
  LogText(StartLine(version_, build_, osVersion(sys), sys.WebView2Version(), args.size()));
  // A test stand's hosts beside the program; a refused file leaves the compiled-in hosts.
  if (const auto hosts = LoadHostsBeside(sys.ProgramPath()); !hosts) {
    LogText(hosts.error());
  } else if (*hosts) {
    Logf("адреса сервиса из файла рядом с программой: {}", OurSites().ApiHost);
  }

  // Settings, identity, roads, API client, secrets and profile, booster, model.
  auto render = [this] { Post([this] { this->render(); }); };
  core_ = std::make_unique<quv::Core>(CoreParts{.System = &sys,
                                                .Dir = dir_,
                                                .Version = version_,
                                                .Build = build_,
                                                .MissingInstallID = std::nullopt,
                                                .Secrets = p_.Secrets,
                                                .Call = p_.Call,
                                                .Dialer = p_.Dialer,
                                                .Games = p_.Games,
                                                .Time = p_.Time,
                                                .HTTP = p_.HTTP,
                                                .OnChange = render,
                                                .OnForgotOurs = [this] {
                                                  Post([this] { signOutCinema(); });
                                                }});
  reminders_ = std::make_unique<ReleaseReminders>(
      *this, ReleaseRemindersParts{.Zones = p_.Zones.Moscow ? p_.Zones : reminders::DatabaseZones(),
                                   .Alarm = p_.Alarms ? p_.Alarms : TimerThreadAlarms(),
                                   .HTTP = p_.HTTP,
                                   .AskFollows = [this] { return AskFollows(); }});
  core_->model.UpdateFirst = [this](const Context& ctx, const Request& start) {
    return updates_.First(ctx, start);
  };
  browsers_ = std::make_unique<BrowserHost>(Desktop(), p_.Browser, JoinPath(dir_, "WebView2"), *p_.Time);

  if (auto made = createMessageWindow(); !made) {
    Logf("Quv не запустился: {}", made.error());
    Desktop().MessageBox(0, "Quv не запустился: " + made.error(), "Quv", platform::mb::kIconError);
    return false;
  }
  tray_ = std::make_unique<TrayIcon>(Desktop(), msgWnd_, kTrayMessage);
  tray_->Add(core_->model.Snapshot());
  // Autostart once (the update rewrites settings.json on every start).
  core_->settings->Update([&](SettingsRecord& s) {
    if (!s.AutostartAsked) {
      s.AutostartAsked = true;
      SetAutostart(sys, true);
    }
  });
  // The watchdog, the timers, the first poll.
  if (p_.WatchPace) {
    watching_ = true;
    quv::Go([this] {
      Watchdog([this](std::function<void()> fn) { Post(std::move(fn)); }, Desktop(), dir_, *p_.Time,
               *p_.WatchPace)
          .Run(life_);
      watchEnded_.Fire();
    });
  }
  addRows();
  Desktop().SetTimer(msgWnd_, kTickTimer, 1s);
  Desktop().SetTimer(msgWnd_, kRemindersTimer, 30min);
  reminders_->Schedule(kRemindersAtStart);
  startPoll();
  // The command line, then one look at the clipboard.
  handleArgs(args, true);
  if (!trayLaunch_) TakeClipboard();
  return true;
}

void App::Loop() {
  QUV_ON_UI_THREAD();
  Desktop().Loop();
  tray_->Remove();
}

void App::startPoll() {
  Go([this] { core_->model.Poll(life_.WithCancel()); });
}

std::expected<void, std::string> App::createMessageWindow() {
  platform::Desktop& d = Desktop();
  const platform::Handle classIcon = d.Icon(1, 32);
  bigIcon_ = d.Icon(1, platform::Scale(d.DPI(0), 32));
  // Every class exists from the start; each window brings its own procedure.
  const std::pair<std::string_view, std::optional<std::array<std::uint8_t, 3>>> classes[] = {
      {kMessageClass, std::nullopt},
      {"QuvCinema", std::array<std::uint8_t, 3>{24, 43, 82}},
      {"QuvPanel", std::array<std::uint8_t, 3>{14, 28, 64}},
      {"QuvBooster", std::array<std::uint8_t, 3>{8, 18, 48}},
  };
  for (const auto& [name, background] : classes) {
    const platform::Handle brush =
        background ? d.Brush((*background)[0], (*background)[1], (*background)[2]) : 0;
    if (auto ok = d.RegisterClass(name, classIcon, brush); !ok) return ok;
  }
  auto wnd = d.CreateWindow(
      0, kMessageClass, "Quv", 0, 0, 0, 0, 0, 0,
      [this](platform::Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return messageProc(w, m, wp, lp);
      });
  if (!wnd) return std::unexpected(wnd.error());
  msgWnd_ = *wnd;
  wakeWnd_ = msgWnd_;
  taskbarCreated_ = d.RegisterMessage("TaskbarCreated");
  return {};
}

void App::handleArgs(const std::vector<std::string>& args, bool first) {
  Logf("ключи запуска: {}, первый запуск: {}", args.size(), first);
  const ArgsPlan plan = PlanArgs(args);
  if (!plan.Link.empty()) {
    // Any web page can start a setup link: one that puts the user on servers that are not ours
    // is taken only when the user says so, whether it would replace a setup or be the first.
    bool take = true;
    const bool replaces = !core_->model.NeedsSetup();
    if (const std::string question = SetupQuestion(plan.Link, replaces, false); !question.empty()) {
      take = Desktop().MessageBox(0, question, "Quv",
                                  platform::mb::kYesNo | platform::mb::kIconWarning) ==
             platform::mb::kYes;
      Logf("настройка по ссылке с чужого сервера: {}",
           !take ? "отказ" : replaces ? "заменяю" : "добавляю");
    }
    if (take) core_->model.Add(plan.Link, false);
    if (plan.Page.empty()) {
      if (take) showConnection();
      return;
    }
  }
  if (plan.Updated && first) {
    updates_.After();
  } else if (plan.Booster) {
    ShowBooster();
  } else if (plan.Tray && plan.Page.empty() && first) {
    trayLaunch_ = true;
  } else {
    ShowCinema(plan.Page);
  }
}

void App::Quit() {
  QUV_ON_UI_THREAD();
  quitting_ = true;
  for (BrowserWindow* w : browsers_->Windows()) w->Close();
  panel_.reset();
  tray_->Remove();
  Desktop().PostQuit(0);
}

void App::ShowCinema(const std::string& page) {
  QUV_ON_UI_THREAD();
  // A closed window's object still waiting to go: a new window starts from nothing.
  if (cinema_ && !cinema_->Exists()) cinema_.reset();
  if (!cinema_ && p_.Windows.Cinema) {
    cinema_ = p_.Windows.Cinema(*this);
    if (cinema_) {
      cinema_->Wire({.Quitting = [this] { return quitting_; },
                     .PanelAt = [this](std::optional<platform::Rect> rect) { PanelAt(rect); },
                     .ShowConnection = [this] { showConnection(); },
                     .Closed = [this] { CinemaClosed(); },
                     .PageReady = [this] { PageReady(); },
                     .DropCookies = [this] { DropCookies(); },
                     .Reachable = [this](const std::string& host, int port,
                                         Clock::duration timeout) {
                       return Reachable(host, port, timeout);
                     },
                     .Reminders = reminders_.get()});
    }
  }
  if (cinema_) cinema_->Show(page);
}

void App::ShowBooster() {
  QUV_ON_UI_THREAD();
  if (booster_ && !booster_->Exists()) booster_.reset();
  if (!booster_ && p_.Windows.Booster) {
    booster_ = p_.Windows.Booster(*this);
    if (booster_) booster_->Wire({.Render = [this] { render(); }, .Closed = [this] { BoosterClosed(); }});
  }
  if (booster_) booster_->Show();
}

PanelSurface* App::ensurePanel() {
  if (panel_) return panel_.get();
  if (!p_.Windows.Panel) return nullptr;
  panel_ = p_.Windows.Panel(*this);
  if (!panel_) return nullptr;
  panel_->Wire({.Quit = [this] { Quit(); },
                .ShowBooster = [this] { ShowBooster(); },
                .OpenCabinet = [this] { OpenCabinet(); },
                .PingSoon = [this](bool force) { PingSoon(force); }});
  panel_->Attach();
  return panel_.get();
}

void App::panelFromTray() {
  if (PanelSurface* p = ensurePanel()) p->FromTray(tray_->Rect());
}

void App::PanelAt(std::optional<platform::Rect> rect) {
  if (!rect) {
    panelFromTray();
  } else if (PanelSurface* p = ensurePanel()) {
    p->At(*rect);
  }
}

void App::CinemaClosed() {
  // The window is gone: the object goes after the current message, not inside its own call.
  Post([this] {
    if (cinema_ && !cinema_->Exists()) cinema_.reset();
  });
  if (panel_ && panel_->Visible() && !panel_->TrayAnchored()) panel_->Hide();
}

void App::BoosterClosed() {
  Post([this] {
    if (booster_ && !booster_->Exists()) booster_.reset();
  });
}

void App::PageReady() {
  Post([this] { pageReady(); });
}

void App::Balloon(std::string_view title, std::string_view text) {
  if (tray_ && tray_->On()) tray_->Notify(title, text, bigIcon_);
}

void App::DropCookies() {
  // Every view shares one browser profile: one deletion clears the login for all.
  for (BrowserWindow* w : browsers_->Windows()) {
    if (w->DeleteCookies()) {
      LogText("кинозал: вход забыт");
      return;
    }
  }
  LogText("кинозал: вход не забыт — нет окна браузера");
}

bool App::AskFollows() {
  return cinema_ && cinema_->Exists() && cinema_->AskFollows();
}

void App::signOutCinema() {
  core_->settings->Update([](SettingsRecord& r) {
    r.LastPage.clear();
    r.Follows.clear();
  });
  reminders_->Cancel();
  // The page's own sign-out ends with its "signedout" message, which drops the cookies.
  if (cinema_ && cinema_->SignOut()) return;
  DropCookies();
}

bool App::panelShown() const { return panel_ && panel_->Visible(); }

bool App::boosterVisible() const { return booster_ && booster_->Exists() && booster_->Visible(); }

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
      app.Loop();
    } else {
      code = 1;
    }
  }
  CloseLog();
  return code;
}

}  // namespace quv
