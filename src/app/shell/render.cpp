// The status pushed to every surface, the service kick, measurements on demand and the
// clipboard's setup links.
#include "app/shell/app.hpp"

#include <utility>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "setup/link.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr auto kPingDeadline = 25s;

}  // namespace

void App::render() {
  const View view = model->Snapshot();
  if (view.Orb != last.Orb || view.Phase != last.Phase || view.Via != last.Via ||
      view.ViaName != last.ViaName) {
    desktop().TrayUpdate(tray, trayIcon(view.Orb), TrayTip(view.Phase, view.Via, view.ViaName));
  }
  if (panel) panel->Push(view);
  // The booster window builds its own view from the booster model; it comes with both.
  if (booster) booster->Push(view);
  if ((view.Phase == kOn) != (last.Phase == kOn) && cinema && cinema->HasView())
    cinema->ConnectionFlipped();

  if (view.Phase == kNoService) {
    const Clock::time_point t = now();
    if (noServiceSince == Clock::time_point{}) noServiceSince = t;
    if (t - noServiceSince > 5s &&
        (serviceKick == Clock::time_point{} || t - serviceKick > 60s)) {
      serviceKick = t;
      LogText("служба не отвечает — запускаю");
      if (p_.StartService) go(p_.StartService);
    }
  } else {
    noServiceSince = {};
  }
  last = view;
}

void App::pageReady() {
  desktop().KillTimer(msgWnd, kPageReadyTimer);
  if (connAfterPage) {
    connAfterPage = false;
    showConnection();
  }
}

void App::pingSoon(bool force) {
  {
    std::lock_guard lock(pingMu);
    const Clock::time_point t = now();
    const auto since = t - lastPing;
    if (lastPing != Clock::time_point{} && (since < 3s || (!force && since < 30s))) return;
    lastPing = t;
  }
  model->PingAll(life_.WithTimeout(kPingDeadline));
}

void App::takeClipboard() {
  const std::uint32_t seq = desktop().ClipboardSequence();
  if (seq == 0 || seq == clipSeen) return;
  if (settings->Read([](const SettingsRecord& r) { return r.ClipboardOff; }) ||
      !model->NeedsSetup())
    return;
  clipSeen = seq;
  const auto text = desktop().ClipboardText(msgWnd, kClipboardLimit);
  if (!text) return;
  const auto link = ClipboardLink(*text);
  if (!link) return;
  LogText("в буфере обмена ссылка настройки — добавляю");
  model->AddFound(link->URL, true, [this](bool ok) {
    post([this, ok] {
      Logf("настройка из буфера: {}", ok);
      if (!(panel && panel->Visible())) showConnectionSoon();
    });
  });
}

}  // namespace quv

namespace quv {

namespace {

constexpr const char* kBrowserArguments = "--autoplay-policy=no-user-gesture-required";

}  // namespace

void App::withEnv(std::function<void(std::shared_ptr<webview::Env>)> fn) {
  if (env) {
    fn(env);
    return;
  }
  envWait.push_back(std::move(fn));
  if (envStarted) return;
  envStarted = true;
  auto started = p_.Browser ? p_.Browser->NewEnv(
                                  JoinPath(dir, "WebView2"), kBrowserArguments,
                                  [this](std::shared_ptr<webview::Env> made, const std::string& error) {
                                    Logf("среда WebView2: {}", error.empty() ? "<nil>" : error);
                                    if (!made || !error.empty()) {
                                      envStarted = false;
                                      envWait.clear();
                                      noRuntime();
                                      return;
                                    }
                                    env = std::move(made);
                                    auto waiting = std::exchange(envWait, {});
                                    for (auto& w : waiting) w(env);
                                  })
                            : std::expected<void, std::string>(std::unexpected(webview::kNoRuntime));
  if (!started) {
    Logf("среда WebView2 не запустилась: {}", started.error());
    envStarted = false;
    envWait.clear();
    noRuntime();
  }
}

void App::noRuntime() {
  const int answer = desktop().MessageBox(
      0,
      "Для окна Quv нужен компонент Microsoft Edge WebView2 — его нет на этом компьютере.\n\n"
      "Открыть страницу загрузки? Поставь «Evergreen Bootstrapper» и запусти Quv снова.",
      "Quv", platform::mb::kYesNo | platform::mb::kIconWarning);
  if (answer == platform::mb::kYes) {
    if (const std::string& page = OurSites().WebView2DownloadPage; !page.empty())
      (void)desktop().Open(page);
  }
}

void App::browserGone(const std::string& reason) {
  using namespace std::chrono_literals;
  const Clock::time_point t = now();
  const bool recent = recoverAt != Clock::time_point{};
  if (recent && t - recoverAt < 10s) return;
  if (!recent || t - recoverAt > 300s) recoverCount = 0;
  recoverAt = t;
  ++recoverCount;
  Logf("браузер WebView2 заводится заново ({}): {}", recoverCount, reason);
  if (recoverCount > 3) {
    desktop().MessageBox(0,
                         "Окно Quv не может запустить браузер Microsoft Edge WebView2. "
                         "Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
                         "Quv", platform::mb::kIconWarning);
    return;
  }
  if (cinema) cinema->DropView();
  if (panel) panel->DropView();
  if (booster) booster->DropView();
  env.reset();
  envStarted = false;
  envWait.clear();
  // One new environment serves all three: each attach goes through withEnv.
  if (cinema) cinema->Attach();
  if (panel) panel->Attach();
  if (booster) booster->Attach();
}

}  // namespace quv
