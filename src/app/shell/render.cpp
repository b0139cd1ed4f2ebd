// The status pushed to every surface, the tray menu and the ways of showing the
// connection view, measurements on demand and the clipboard's setup links.
#include "app/shell/app.hpp"

#include "app/identity.hpp"
#include "base/log.hpp"
#include "base/ui_thread.hpp"
#include "setup/link.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr auto kPingDeadline = 25s;

}  // namespace

// Every window gets the same pair, the new snapshot and the one rendered before. last_ moves on
// only after the loop, since replacing it earlier would leave the windows no difference to send.
void App::render() {
  QUV_ON_UI_THREAD();
  const View view = core_->model.Snapshot();
  tray_->Show(view);
  for (BrowserWindow* w : browsers_->Windows()) w->Render(view, last_);
  last_ = view;
}

void App::trayMenu() {
  platform::System& sys = *p_.System;
  const View view = core_->model.Snapshot();
  const auto items = TrayMenuItems(view, Autostart(sys), updates_.Updating(), version_);
  switch (tray_->Menu(items)) {
    case menu::kCinema:
      ShowCinema("");
      break;
    case menu::kConnect:
      Go([this] { core_->model.Toggle(); });
      break;
    case menu::kCabinet:
      LogText("меню у часов: кабинет");
      OpenCabinet();
      break;
    case menu::kBooster:
      ShowBooster();
      break;
    case menu::kAutostart:
      // The setting is read again once the menu has closed, so the toggle reverses its present
      // state, not the one the menu was drawn with.
      SetAutostart(sys, !Autostart(sys));
      break;
    case menu::kUpdate:
      if (view.Update.empty()) {
        updates_.Check();
      } else {
        updates_.InstallNow();
      }
      break;
    case menu::kQuit:
      Quit();
      break;
    default:  // dismissed
      break;
  }
}

void App::togglePanelFromTray() {
  if (panel_ && panel_->Visible()) {
    panel_->Hide();
    return;
  }
  // The click that took the focus from the panel and hid it must not open it again.
  if (panel_ && Time().Steady() - panel_->HiddenAt() < 300ms) return;
  panelFromTray();
}

void App::showConnection() {
  if (cinema_ && cinema_->Exists() && cinema_->Front()) {
    cinema_->ClickConnection([this](const std::string& result) {
      Logf("«Связь» у строки связи: {}", result);
      if (result != "true") Post([this] { panelFromTray(); });
    });
    return;
  }
  panelFromTray();
}

// Waits only while the cinema exists but has no view or an unsettled page. The timer also ends in
// pageReady, so the connection is shown after 15 s even if the page never reports.
void App::showConnectionSoon() {
  if (!cinema_ || !cinema_->Exists() || (cinema_->HasView() && cinema_->PageSettled())) {
    showConnection();
    return;
  }
  connAfterPage_ = true;
  Desktop().SetTimer(msgWnd_, kPageReadyTimer, 15s);
}

void App::pageReady() {
  Desktop().KillTimer(msgWnd_, kPageReadyTimer);
  if (connAfterPage_) {
    // Cleared before showing, so that a second call opens nothing.
    connAfterPage_ = false;
    showConnection();
  }
}

void App::OpenCabinet() {
  if (const std::string url = core_->profile->CabinetURL(); !url.empty()) (void)Desktop().Open(url);
}

// With the last run 10 s ago a forced call goes ahead and an unforced one returns; under 3 s both
// return. A zero lastPing_ means no run yet and passes.
void App::PingSoon(bool force) {
  {
    std::lock_guard lock(pingMu_);
    const Clock::time_point t = Time().Steady();
    const auto since = t - lastPing_;
    if (lastPing_ != Clock::time_point{} && (since < 3s || (!force && since < 30s))) return;
    // Stamped under the lock and before the measuring, so a second thread arriving right after
    // turns back at once.
    lastPing_ = t;
  }
  core_->model.PingAll(life_.WithTimeout(kPingDeadline));
}

bool App::Reachable(const std::string& host, int port, Clock::duration timeout) {
  if (!p_.Dialer) return false;
  return Probe(*p_.Dialer, life_, host, port, "", timeout).ok;
}

void App::TakeClipboard() {
  const std::uint32_t seq = Desktop().ClipboardSequence();
  if (seq == 0 || seq == clipSeen_) return;
  if (core_->settings->Read([](const SettingsRecord& r) { return r.ClipboardOff; }) ||
      !core_->model.NeedsSetup())
    return;
  // Marked only past the checks above, so a link copied while no setup is needed can still be
  // taken later. Marked before the read, so a failed read is not repeated until the clipboard
  // changes.
  clipSeen_ = seq;
  const auto text = Desktop().ClipboardText(msgWnd_, kClipboardLimit);
  if (!text) return;
  const auto link = ClipboardLink(*text);
  if (!link) return;
  LogText("в буфере обмена ссылка настройки — добавляю");
  core_->model.AddFound(link->URL, true, [this](bool ok) {
    Post([this, ok] {
      Logf("настройка из буфера: {}", ok);
      if (!panelShown()) showConnectionSoon();
    });
  });
}

}  // namespace quv
