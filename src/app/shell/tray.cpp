// The notification-area icon, its tip and menu, and the ways of showing the connection view.
#include "app/shell/app.hpp"

#include <array>
#include <utility>

#include "base/log.hpp"
#include "base/tasks.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

std::string_view exitName(std::string_view via, std::string_view viaName) {
  if (!viaName.empty()) return viaName;
  if (via == "ch") return "Швейцария";
  if (via == "fi") return "Финляндия";
  if (via == "us") return "США";
  return "наш сервер";
}

std::string_view accusative(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kForms{{
      {"Финляндия", "Финляндию"},
      {"Швейцария", "Швейцарию"},
      {"США", "США"},
  }};
  for (const auto& [nominative, form] : kForms)
    if (name == nominative) return form;
  return name;
}

}  // namespace

std::string TrayTip(std::string_view phase, std::string_view via, std::string_view viaName) {
  if (phase == kOn) return "Quv — подключено через " + std::string(accusative(exitName(via, viaName)));
  if (phase == kStarting) return "Quv — подключаю";
  if (phase == kFailed) return "Quv — не подключилось";
  if (phase == kNoService) return "Quv — служба подключения не отвечает";
  return "Quv — связь выключена";
}

std::vector<platform::MenuItem> TrayMenuItems(const View& view, bool autostart, bool updating,
                                              std::string_view version) {
  using platform::MenuItem;
  namespace mf = platform::mf;
  const bool going = view.Phase == kOn || view.Phase == kStarting;
  const bool cannot = view.Phase == kNoSetup || view.Phase == kNoService;
  std::vector<MenuItem> items;
  items.push_back({menu::kCinema, "Открыть кинозал", 0});
  items.push_back({menu::kConnect, going ? "Отключить" : "Подключить", cannot ? mf::kGrayed : 0u});
  if (view.Cabinet) items.push_back({menu::kCabinet, "Открыть кабинет", 0});
  items.push_back({menu::kBooster, "Ускоритель игр", 0});
  items.push_back({0, "", mf::kSeparator});
  items.push_back({menu::kAutostart, "Запускать вместе с Windows", autostart ? mf::kChecked : 0u});
  items.push_back({menu::kUpdate,
                   view.Update.empty() ? "Проверить обновления" : "Обновить до " + view.Update,
                   view.Phase == kNoService || updating ? mf::kGrayed : 0u});
  items.push_back({0, "", mf::kSeparator});
  items.push_back({menu::kVersion, "Quv " + std::string(version), mf::kGrayed});
  items.push_back({menu::kQuit, "Выйти из Quv", 0});
  return items;
}

platform::Handle App::trayIcon(std::string_view orb) {
  int size = desktop().SmallIconSize(desktop().DPI(msgWnd));
  if (size == 0) size = 16;
  const std::string key = std::string(orb) + ":" + std::to_string(size);
  if (const auto it = icon.find(key); it != icon.end()) return it->second;
  const int group = orb == "on" ? 2 : orb == "busy" ? 3 : 4;
  const platform::Handle h = desktop().Icon(group, size);
  icon.emplace(key, h);
  return h;
}

void App::addTray() {
  tray.Wnd = msgWnd;
  tray.Message = kTrayMessage;
  const View view = model->Snapshot();
  trayOn = desktop().TrayAdd(tray, trayIcon(view.Orb), TrayTip(view.Phase, view.Via, view.ViaName));
  Logf("значок у часов: {}", trayOn);
}

void App::trayMenu() {
  const View view = model->Snapshot();
  const auto items = TrayMenuItems(view, Autostart(*p_.System), updating, Version);
  switch (desktop().ShowMenu(msgWnd, items, menu::kCinema)) {
    case menu::kCinema:
      showCinema("");
      break;
    case menu::kConnect:
      go([this] { model->Toggle(); });
      break;
    case menu::kCabinet:
      LogText("меню у часов: кабинет");
      openCabinet();
      break;
    case menu::kBooster:
      showBooster();
      break;
    case menu::kAutostart:
      SetAutostart(*p_.System, !Autostart(*p_.System));
      break;
    case menu::kUpdate:
      // Installing and checking come with self-update.
      break;
    case menu::kQuit:
      quit();
      break;
    default:  // dismissed
      break;
  }
}

void App::togglePanelFromTray() {
  if (panel && panel->Visible()) {
    panel->Hide();
    return;
  }
  // The click that took the focus from the panel and hid it must not open it again.
  if (panel && now() - panel->HiddenAt() < 300ms) return;
  panelFromTray();
}

void App::showConnection() {
  if (cinema && cinema->Front()) {
    cinema->ClickConnection([this](const std::string& result) {
      Logf("«Связь» у строки связи: {}", result);
      if (result != "true") post([this] { panelFromTray(); });
    });
    return;
  }
  panelFromTray();
}

void App::showConnectionSoon() {
  if (!cinema || (cinema->HasView() && cinema->PageSettled())) {
    showConnection();
    return;
  }
  connAfterPage = true;
  desktop().SetTimer(msgWnd, kPageReadyTimer, 15s);
}

void App::openCabinet() {
  if (const std::string url = profile->CabinetURL(); !url.empty()) (void)desktop().Open(url);
}

}  // namespace quv
