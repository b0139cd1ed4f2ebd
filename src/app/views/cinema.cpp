#include "app/views/cinema.hpp"

#include <algorithm>
#include <chrono>

#include "app/settings.hpp"
#include "app/views/cinema_logic.hpp"
#include "app/navigation.hpp"
#include "app/views/panel_logic.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/ui_thread.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr const char* kClass = "QuvCinema";
constexpr std::uint32_t kStyle = platform::ws::kOverlappedWindow | platform::ws::kClipChildren;
constexpr int kWidthDIP = 1280, kHeightDIP = 820;
constexpr int kMinWidthDIP = 760, kMinHeightDIP = 540;
constexpr auto kLoadTime = 20s;
constexpr auto kProbeEvery = 5s;
constexpr auto kProbeTime = 4s;
constexpr auto kFollowsAfter = 3s;
constexpr auto kAliveTime = 15s;
constexpr auto kSilentAgain = 120s;
constexpr auto kDownloadGrace = 5s;
constexpr auto kFollowedDelay = 1500ms;
// A page whose renderer keeps failing is not reloaded for ever: the third failure within a
// minute shows the error page, whose retry is the user's.
constexpr auto kCrashWindow = 60s;
constexpr std::size_t kCrashesShown = 3;
constexpr int kTimedOut = 7, kDisconnected = 11, kNameNotResolved = 13, kCancelled = 14;
constexpr std::size_t kSchemeShown = 40;
// Another program starts for the page at most this often, and only at the user's gesture; a
// finished download opens at most this often, and only while the window is in front.
constexpr auto kHandOutEvery = 3s;

std::string origin() { return "https://" + OurSites().CinemaHosts[0]; }

void boxOf(platform::Desktop& d, platform::Handle owner, std::string_view text,
           std::string_view caption) {
  d.MessageBox(owner, text, caption, platform::mb::kIconInformation);
}

}  // namespace

Cinema::Cinema(Shell& shell)
    : ViewWindow(shell, *this,
                 {.Class = kClass,
                  .Name = "окно кинозала",
                  .Order = WindowOrder::Cinema,
                  .Background = kCinemaColor,
                  .MinWidthDIP = kMinWidthDIP,
                  .MinHeightDIP = kMinHeightDIP}) {}

// --- The window ---------------------------------------------------------------------------

void Cinema::showCinema(const std::string& u) {
  platform::Desktop& d = a.Desktop();
  if (hwnd != 0) {
    if (!u.empty()) open(u);
    front();
    return;
  }
  std::string page = u;
  if (page.empty()) {
    page = rememberable(a.Core().settings->Read([](const SettingsRecord& r) { return r.LastPage; }));
    if (page.empty()) page = cinemaHome();
  }

  if (auto made = create(0, "Quv", kStyle, centred(kWidthDIP, kHeightDIP)); !made) {
    d.MessageBox(0, "Окно кинозала не открылось: " + made.error(), "Quv", platform::mb::kIconError);
    return;
  }
  if (auto dark = d.DarkTitle(hwnd); !dark) Logf("тёмная рамка: {}", dark.error());
  if (auto caption = d.CaptionColor(hwnd, kCinemaColor.Red, kCinemaColor.Green, kCinemaColor.Blue);
      !caption)
    Logf("цвет заголовка: {}", caption.error());

  int show = platform::sw::kShowNormal;
  const auto saved = a.Core().settings->Read([](const SettingsRecord& r) { return r.Placement; });
  if (saved) {
    platform::WindowPlacement place = d.Placement(hwnd).value_or(platform::WindowPlacement{});
    place.Normal = {(*saved)[0], (*saved)[1], (*saved)[2], (*saved)[3]};
    place.Show = platform::sw::kShowNormal;
    d.SetPlacement(hwnd, place);
    if ((*saved)[4] == 1) show = platform::sw::kShowMaximized;
  }
  d.ShowWindow(hwnd, show);
  (void)d.SetForegroundWindow(hwnd);
  pending = page;
  attachView();
}

webview::Options Cinema::viewOptions(Liveness::Watch alive) {
  webview::Options o = baseOptions();
  o.UserAgentTail = "Quv/" + a.Version();
  o.ContextMenus = true;
  o.OnNavigationStarting = [this, alive](const std::string& uri, bool userInitiated) {
    return alive && navigationStarting(uri, userInitiated);
  };
  o.OnNavigationCompleted = [this, alive](bool success, int status) {
    if (alive) navigationCompleted(success, status);
  };
  o.OnNewWindow = [this, alive](const std::string& uri, bool userInitiated) {
    return !alive || newWindow(uri, userInitiated);
  };
  o.OnTitle = [this, alive](const std::string& text) {
    if (alive) title(text);
  };
  o.OnMessage = [this, alive](const std::string& text, const std::string&) {
    if (alive) message(text);
  };
  o.OnProcessFailed = [this, alive](int kind) {
    if (alive) later([this, kind] { processFailed(kind); });
  };
  o.OnFullscreen = [this, alive](bool on) {
    if (alive) later([this, on] { setFullscreen(on); });
  };
  o.OnKey = [this, alive](int kind, std::uint32_t vk) { return alive && key(kind, vk); };
  o.OnDownload = [this, alive](const std::string& uri, const std::string& path) {
    if (!alive) return webview::DownloadAnswer{};
    return download(uri, path);
  };
  return o;
}

void Cinema::viewMade() {
  view->AddScript(bridgeScript());
  view->AddScript(pushScript());
  if (a.Core().settings->Read([](const SettingsRecord& r) { return r.Effects; }) != "full")
    view->AddScript(liteScript());
  open(pending.empty() ? cinemaHome() : std::exchange(pending, {}));
  if (!hidden) focusView();
}

void Cinema::notStarted(const std::string& error) {
  a.Desktop().MessageBox(hwnd, "Окно кинозала не открылось: " + error, "Quv",
                         platform::mb::kIconError);
}

void Cinema::minimized(bool on) {
  if (on) {
    LogText("кинозал свёрнут: браузер скрыт");
  } else {
    LogText("кинозал развёрнут: браузер снова виден");
    probeAlive();
  }
}

void Cinema::front() {
  if (hwnd == 0) return;
  platform::Desktop& d = a.Desktop();
  // Restoring is for a minimised window only; kRestore on a maximised one would shrink it to its
  // normal size.
  d.ShowWindow(hwnd, d.Minimized(hwnd) ? platform::sw::kRestore : platform::sw::kShow);
  (void)d.SetForegroundWindow(hwnd);
  focusView();
}

bool Cinema::Front() const {
  return hwnd != 0 && view && a.Desktop().IsWindowVisible(hwnd) && !a.Desktop().Minimized(hwnd);
}

std::intptr_t Cinema::Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
  using namespace platform::msg;
  platform::Desktop& d = a.Desktop();
  switch (message) {
    case kActivate: {
      const std::intptr_t result = d.DefWindowProc(wnd, message, wParam, lParam);
      if ((wParam & 0xFFFF) != platform::kWaInactive) {
        if (((wParam >> 16) & 0xFFFF) == 0 && !d.Minimized(hwnd)) focusView();
        a.Post([&shell = a] { shell.TakeClipboard(); });
      }
      return result;
    }
    case kClose:
      close();
      return 0;
    case kTimer:
      switch (wParam) {
        case kLoadTimer:
          loadTimeout();
          break;
        case kNetworkTimer:
          probeNetwork();
          break;
        case kFollowsTimer:
          d.KillTimer(hwnd, kFollowsTimer);
          askFollows();
          break;
        case kAliveTimer:
          aliveTimeout();
          break;
        default:
          break;
      }
      return 0;
    default:
      return Common(wnd, message, wParam, lParam);
  }
}

void Cinema::close() {
  if (hwnd == 0) return;
  platform::Desktop& d = a.Desktop();
  if (full) setFullscreen(false);
  const auto place = d.Placement(hwnd);
  const std::string remember = ResumePage();
  const bool quitting = hooks_.Quitting();
  bool hint = false;
  a.Core().settings->Update([&](SettingsRecord& r) {
    if (place) {
      r.Placement = std::array<std::int32_t, 5>{
          place->Normal.Left, place->Normal.Top, place->Normal.Right, place->Normal.Bottom,
          place->Show == platform::sw::kShowMaximized ? 1 : 0};
    }
    if (!remember.empty()) r.LastPage = remember;
    if (!r.TrayHintShown && !quitting) {
      r.TrayHintShown = true;
      hint = true;
    }
  });
  destroy();
  hooks_.Closed();
  if (hint) {
    a.Balloon("Quv остался у часов", "Здесь включается связь. Выйти — правой кнопкой по значку.");
  }
}

void Cinema::setFullscreen(bool on) {
  if (on == full || hwnd == 0) return;
  platform::Desktop& d = a.Desktop();
  if (on) {
    // Style and placement are both kept, since leaving needs the frame bits as well as the old
    // rectangle and maximised state.
    savedPlace = d.Placement(hwnd).value_or(platform::WindowPlacement{});
    savedStyle = d.Style(hwnd);
    d.SetStyle(hwnd, (savedStyle & ~std::uintptr_t{platform::ws::kOverlappedWindow}) |
                         platform::ws::kPopup);
    const platform::Rect m = d.MonitorRect(hwnd);
    d.SetWindowPos(hwnd, platform::kTop, m.Left, m.Top, m.Right - m.Left, m.Bottom - m.Top,
                   platform::swp::kFrameChanged | platform::swp::kShowWindow);
  } else {
    d.SetStyle(hwnd, savedStyle);
    d.SetPlacement(hwnd, savedPlace);
    // The zeros are ignored under kNoSize and kNoMove; the call only makes the system work out the
    // frame again for the restored style.
    d.SetWindowPos(hwnd, 0, 0, 0, 0, 0,
                   platform::swp::kNoSize | platform::swp::kNoMove | platform::swp::kNoZOrder |
                       platform::swp::kFrameChanged);
  }
  full = on;
  if (view) view->Resize();
}

bool Cinema::key(int kind, std::uint32_t virtualKey) {
  platform::Desktop& d = a.Desktop();
  const CinemaKeyAction act =
      cinemaKey(kind, virtualKey, d.KeyDown(platform::vk::kControl),
                d.KeyDown(platform::vk::kShift), a.Version() == "dev");
  switch (act.What) {
    case CinemaKey::None:
      return false;
    case CinemaKey::Keep:
      return true;
    case CinemaKey::Reload:
      later([this] { reload(); });
      return true;
    case CinemaKey::Search:
      later([this] { search(); });
      return true;
    case CinemaKey::GoTo:
      later([this, path = std::string(act.Path)] { goTo(path); });
      return true;
    case CinemaKey::Connection:
      later([this] { hooks_.ShowConnection(); });
      return true;
    case CinemaKey::Toggle:
      LogText("Ctrl+K");
      a.Go([&shell = a] { shell.Core().model.Toggle(); });
      return true;
    case CinemaKey::Close:
      later([this] { close(); });
      return true;
    case CinemaKey::Fullscreen:
      later([this] { setFullscreen(!full); });
      return true;
  }
  return false;
}

void Cinema::title(const std::string& text) {
  if (hwnd == 0) return;
  const std::string_view t = TrimSpace(text);
  a.Desktop().SetTitle(hwnd, t.empty() || !failedPage.empty() ? std::string_view("Quv") : t);
}

void Cinema::processFailed(int kind) {
  Logf("кинозал: у движка упал процесс (вид {})", kind);
  if (kind == 0) {
    a.Browsers().Gone("процесс браузера");
  } else if (kind >= 1 && kind <= 3) {
    const Clock::time_point now = a.Time().Steady();
    std::erase_if(renderCrashes, [&](Clock::time_point t) { return now - t > kCrashWindow; });
    renderCrashes.push_back(now);
    pageShown = false;
    if (renderCrashes.size() < kCrashesShown || !view) {
      reload();
      return;
    }
    renderCrashes.clear();
    LogText("кинозал: страница падает снова и снова — показана страница ошибки");
    if (!cinemaPrefix(lastRequested).empty()) {
      failedPage = lastRequested;
    } else if (failedPage.empty()) {
      failedPage = cinemaHome();
    }
    if (hwnd != 0) a.Desktop().KillTimer(hwnd, kLoadTimer);
    // No network probe: the network is fine, and reopening by itself would crash it again.
    view->NavigateToString(errorPageHTML(false));
    a.Desktop().SetTitle(hwnd, "Quv");
  }
}

// --- Navigation and recovery ----------------------------------------------------------------

void Cinema::open(std::string url) {
  // url must be a copy: reload() passes failedPage itself, which this line empties.
  failedPage.clear();
  if (hwnd != 0) a.Desktop().KillTimer(hwnd, kNetworkTimer);
  if (view) {
    view->Navigate(url);
  } else {
    pending = url;
  }
}

void Cinema::reload() {
  if (!view) return;
  if (!failedPage.empty()) {
    open(failedPage);
  } else {
    view->Reload();
  }
}

bool Cinema::navigationStarting(const std::string& url, bool userInitiated) {
  switch (navigationFor(url)) {
    case Navigation::Allow:
      return false;
    case Navigation::Retry:
      later([this] { reload(); });
      return true;
    case Navigation::Outside:
      if (mayHandOut(userInitiated)) later([this, url] { outside(url); });
      return true;
    case Navigation::Cinema:
      lastRequested = url;
      if (!pageShown) a.Desktop().SetTimer(hwnd, kLoadTimer, kLoadTime);
      return false;
    case Navigation::Browser:
      if (mayHandOut(userInitiated)) later([this, url] { (void)a.Desktop().Open(url); });
      return true;
  }
  return true;
}

bool Cinema::mayHandOut(bool userInitiated) {
  const Clock::time_point now = a.Time().Steady();
  const bool tooSoon = lastHandOut && now - *lastHandOut < kHandOutEvery;
  if (userInitiated && !tooSoon) {
    lastHandOut = now;
    return true;
  }
  // One line for a burst.
  if (!lastRefusalLogged || now - *lastRefusalLogged >= kHandOutEvery) {
    lastRefusalLogged = now;
    LogText(userInitiated ? "кинозал: ссылка наружу сразу после другой — не открыта"
                          : "кинозал: ссылка наружу без действия пользователя — не открыта");
  }
  return false;
}

bool Cinema::mayShowDownload() {
  const Clock::time_point now = a.Time().Steady();
  if (hwnd == 0 || a.Desktop().ForegroundWindow() != hwnd ||
      (lastDownloadShown && now - *lastDownloadShown < kHandOutEvery))
    return false;
  lastDownloadShown = now;
  return true;
}

void Cinema::navigationCompleted(bool success, int status) {
  if (!view) return;
  if (!success) {
    later([this, status] { failed(status, false); });
    return;
  }
  // While the error page is in charge only open() leaves it; a success now is the late load of
  // the page the time-out stopped (stopping a half-loaded page finishes it).
  if (!failedPage.empty()) return;
  const std::string url = view->Source();
  pageShown = !cinemaPrefix(url).empty();
  if (!pageShown) return;
  platform::Desktop& d = a.Desktop();
  d.KillTimer(hwnd, kLoadTimer);
  failedPage.clear();
  if (const std::string page = rememberable(url); !page.empty()) {
    a.Core().settings->Update([&page](SettingsRecord& r) { r.LastPage = page; });
  }
  d.SetTimer(hwnd, kFollowsTimer, kFollowsAfter);
  hooks_.PageReady();
}

void Cinema::loadTimeout() {
  a.Desktop().KillTimer(hwnd, kLoadTimer);
  // The timer message may already be queued when a finished load kills the timer, so the state is
  // checked again.
  if (pageShown || !view) return;
  view->Stop();
  failed(kTimedOut, true);
}

void Cinema::failed(int status, bool fromTimeout) {
  // A cancelled navigation was superseded: the time-out now belongs to the one after it.
  if (!view || status == kCancelled) return;
  platform::Desktop& d = a.Desktop();
  if (hwnd != 0) d.KillTimer(hwnd, kLoadTimer);
  // A link that turns into a download ends its navigation with a failure.
  if (!fromTimeout && lastDownload != Clock::time_point{} &&
      a.Time().Steady() - lastDownload < kDownloadGrace)
    return;
  Logf("страница не открылась: WebErrorStatus {}, кинозал на экране: {}", status, pageShown);
  const bool offline = status == kDisconnected || status == kNameNotResolved;
  if (pageShown) {
    boxOf(d, hwnd, "Проверь интернет и попробуй ещё раз.",
          offline ? "Нет интернета" : "Кинозал не ответил");
    return;
  }
  if (!cinemaPrefix(lastRequested).empty()) {
    failedPage = lastRequested;
  } else if (failedPage.empty()) {
    failedPage = cinemaHome();
  }
  view->NavigateToString(errorPageHTML(offline));
  d.SetTitle(hwnd, "Quv");
  d.SetTimer(hwnd, kNetworkTimer, kProbeEvery);
  hooks_.PageReady();
}

void Cinema::probeNetwork() {
  if (failedPage.empty()) {
    a.Desktop().KillTimer(hwnd, kNetworkTimer);
    return;
  }
  if (checking) return;
  checking = true;
  const Liveness::Watch alive = watch();
  Shell& shell = a;
  a.Go([this, alive, &shell, reachable = hooks_.Reachable, probed = failedPage,
        host = OurSites().CinemaHosts[0]] {
    const bool up = reachable(host, 443, kProbeTime);
    shell.Post([this, alive, up, probed] {
      if (!alive) return;
      checking = false;
      if (up && failedPage == probed) open(probed);
    });
  });
}

void Cinema::probeAlive() {
  if (!view || aliveWait) return;
  aliveWait = true;
  platform::Desktop& d = a.Desktop();
  d.SetTimer(hwnd, kAliveTimer, kAliveTime);
  const Liveness::Watch alive = watch();
  auto asked = view->Eval("1", [this, alive](const std::string&) {
    if (!alive) return;
    aliveWait = false;
    a.Desktop().KillTimer(hwnd, kAliveTimer);
  });
  if (!asked) {
    aliveWait = false;
    d.KillTimer(hwnd, kAliveTimer);
    later([this, error = asked.error()] {
      a.Browsers().Gone("страница не приняла скрипт: " + error);
    });
  }
}

void Cinema::aliveTimeout() {
  a.Desktop().KillTimer(hwnd, kAliveTimer);
  if (!aliveWait) return;
  aliveWait = false;
  const Clock::time_point now = a.Time().Steady();
  // A default time point means no reload so far. Silence at 15 s reloads and asks again; silence
  // at 30 s is 15 s after that reload, under 120, so the browser is given up instead of reloading
  // for ever.
  if (aliveReloaded != Clock::time_point{} && now - aliveReloaded < kSilentAgain) {
    a.Browsers().Gone("страница молчит и после перезагрузки");
    return;
  }
  LogText("кинозал: страница молчит 15s после разворота — перезагружаю");
  aliveReloaded = now;
  pageShown = false;
  reload();
  probeAlive();
}

bool Cinema::newWindow(const std::string& url, bool userInitiated) {
  const NewWindow where = newWindowFor(url);
  if (where != NewWindow::Cinema && !mayHandOut(userInitiated)) return true;
  later([this, url, where] {
    switch (where) {
      case NewWindow::Cinema:
        open(url);
        break;
      case NewWindow::Browser:
        (void)a.Desktop().Open(url);
        break;
      case NewWindow::Outside:
        outside(url);
        break;
    }
  });
  return true;
}

void Cinema::outside(const std::string& url) {
  const std::string scheme = schemeOf(url);
  // A page may start only the programs the site has a use for: other schemes reach local
  // handlers that run code or open local files.
  if (!outsideAllowed(scheme)) {
    Logf("кинозал: ссылка со схемой {} не открыта", Quote(scheme.substr(0, kSchemeShown)));
    return;
  }
  platform::Desktop& d = a.Desktop();
  if (scheme == "magnet" && !d.HasHandler("magnet")) {
    boxOf(d, hwnd,
          "Magnet-ссылку открывает торрент-клиент, а на этом компьютере его нет. Поставь, "
          "например, qBittorrent — и нажми ещё раз.",
          "Нет торрент-клиента");
    return;
  }
  (void)d.Open(url);
}

webview::DownloadAnswer Cinema::download(const std::string&, const std::string&) {
  lastDownload = a.Time().Steady();
  const Liveness::Watch alive = watch();
  Shell& shell = a;
  return {.Handled = true,
          .Done = [this, alive, &shell](const std::string& path, bool completed) {
            // The file stays the user's when the window has closed meanwhile: only logged.
            shell.Post([this, alive, &shell, path, completed] {
              platform::Desktop& d = shell.Desktop();
              // A page's burst of downloads, or one finished behind the user's back, opens
              // nothing: the file stays in the downloads folder.
              if (!alive || !mayShowDownload()) {
                LogText(completed ? "кинозал: файл скачан, не открыт — окно не впереди или "
                                    "файлы идут подряд"
                                  : "кинозал: файл не скачался");
                return;
              }
              const platform::Handle owner = hwnd;
              if (!completed) {
                boxOf(d, owner,
                      "Трекер не ответил. Попробуй ещё раз чуть позже или скачай по "
                      "magnet-ссылке.",
                      "Файл не скачался");
                return;
              }
              if (AsciiLower(path).ends_with(".torrent") && d.HasHandler(".torrent") &&
                  d.Open(path))
                return;
              d.Reveal(path);
            });
          }};
}

// --- The page bridge ------------------------------------------------------------------------

void Cinema::message(const std::string& text) {
  QUV_ON_UI_THREAD();
  if (!view || cinemaPrefix(view->Source()).empty()) return;
  const auto m = DecodePageMessage(text);
  if (!m) return;
  Shell& shell = a;
  const Liveness::Watch alive = watch();
  if (m->T == "conn") {
    later([this, x = m->X, y = m->Y, w = m->W, h = m->H] { panelAt(x, y, w, h); });
  } else if (m->T == "push") {
    hooks_.Reminders->Op(m->Op, [this, alive, &shell, id = m->Id](const std::string& answer) {
      shell.Post([this, alive, id, answer] {
        if (alive && view) view->Post(pushAnswer(id, answer));
      });
    });
  } else if (m->T == "link") {
    // Any page can put a link in the cinema's address: one that would replace the user's setup,
    // or bring servers that are not ours, waits for the user's word. Asked after the browser's
    // callback has returned (a message box is modal).
    // One at a time: a page's burst of links would queue box after box (and the box's own loop
    // runs what the page sends meanwhile); links while one is offered are dropped.
    if (m->V.empty()) return;
    if (linkOffered) {
      LogText("настройка со страницы кинозала: вопрос уже задан — ссылка пропущена");
      return;
    }
    linkOffered = true;
    later([this, link = m->V] {
      offerLink(link);
      linkOffered = false;
    });
  } else if (m->T == "lite") {
    if (!liteSeen) {
      liteSeen = true;
      LogText("плавный вид: стили на месте");
    }
  } else if (m->T == "theme") {
    if (const auto c = parseColor(m->C)) (void)a.Desktop().CaptionColor(hwnd, c->Red, c->Green, c->Blue);
  } else if (m->T == "follows") {
    hooks_.Reminders->SetFollows(m->Ids);
  } else if (m->T == "followed" || m->T == "unfollowed") {
    // The site stores the change first; its list is read a little later, once for a burst.
    if (hwnd != 0) a.Desktop().SetTimer(hwnd, kFollowsTimer, kFollowedDelay);
  } else if (m->T == "signedout") {
    hooks_.DropCookies();
    open(cinemaHome());
  }
}

void Cinema::offerLink(const std::string& link) {
  Shell& shell = a;
  const bool replaces = !shell.Core().model.NeedsSetup();
  if (const std::string question = SetupQuestion(link, replaces, true); !question.empty()) {
    const bool take = a.Desktop().MessageBox(hwnd, question, "Quv",
                                             platform::mb::kYesNo | platform::mb::kIconWarning) ==
                      platform::mb::kYes;
    Logf("настройка со страницы кинозала: {}", !take ? "отказ" : replaces ? "заменяю" : "добавляю");
    if (!take) return;
  }
  shell.Go([&shell, link] { shell.Core().model.Add(link, true); });
}

void Cinema::panelAt(double x, double y, double w, double h) {
  if (hwnd == 0 || !view) {
    hooks_.PanelAt(std::nullopt);
    return;
  }
  platform::Desktop& d = a.Desktop();
  const auto [ox, oy] = d.ClientOrigin(hwnd);
  hooks_.PanelAt(CinemaAnchor(x, y, w, h, d.DPI(hwnd), view->Zoom(), ox, oy));
}

std::string Cinema::ResumePage() const {
  return view && failedPage.empty() ? rememberable(view->Source()) : std::string();
}

bool Cinema::AskFollows() {
  // True means only that the question was asked; the list comes later as a "follows" message.
  if (hwnd == 0 || !pageShown) return false;
  askFollows();
  return true;
}

void Cinema::askFollows() {
  if (view && pageShown) (void)view->Eval(followsScript(), [](const std::string&) {});
}

void Cinema::goTo(const std::string& path) {
  if (!view || !failedPage.empty() || cinemaPrefix(view->Source()).empty()) {
    open(origin() + path);
    return;
  }
  (void)view->Eval(goToScript(path), [](const std::string&) {});
}

void Cinema::search() {
  if (!view || !failedPage.empty()) {
    open(origin() + "/search");
    return;
  }
  (void)view->Eval(searchScript(), [](const std::string&) {});
}

// --- What the program asks of the window ---------------------------------------------------

void Cinema::ClickConnection(std::function<void(const std::string&)> done) {
  front();
  if (!view) {
    done("false");
    return;
  }
  // Keeps done to one call: it is moved out before it runs, so a late script result after the
  // refusal below finds it empty.
  auto once = std::make_shared<std::function<void(const std::string&)>>(std::move(done));
  auto asked = view->Eval(clickConnectionScript(), [once](const std::string& result) {
    if (*once) std::exchange(*once, {})(result);
  });
  if (!asked && *once) std::exchange(*once, {})("false");
}

bool Cinema::SignOut() {
  if (!view || cinemaPrefix(view->Source()).empty()) return false;
  // True means the script was accepted, not that the user is signed out already; the page reports
  // that with "signedout".
  return view->Eval(signOutScript(), [](const std::string&) {}).has_value();
}

bool Cinema::DeleteCookies() { return view && view->DeleteAllCookies().has_value(); }

void Cinema::Render(const View& now, const View& last) {
  // The site hears of the connection going on or off as if the page had been shown again.
  if (view && ((now.Phase == kOn) != (last.Phase == kOn)))
    (void)view->Eval(visibilityScript(), [](const std::string&) {});
}

void Cinema::DropView() {
  const std::string restore = !failedPage.empty() ? failedPage : lastRequested;
  dropView();
  if (!restore.empty()) pending = restore;
  pageShown = false;
  aliveWait = false;
  if (hwnd != 0) a.Desktop().KillTimer(hwnd, kAliveTimer);
}

}  // namespace quv
