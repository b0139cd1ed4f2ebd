// The status pushed to every surface, the service kick, measurements on demand and the
// clipboard's setup links.
#include "app/shell/app.hpp"

#include "base/log.hpp"
#include "base/tasks.hpp"
#include "setup/link.hpp"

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
