/*
 * Turns the connection status into what the notification area shows: a picture, a Russian tip and
 * the menu's items. Add and Show both reduce the view to the four fields that picture and tip
 * depend on, and keep them in shown_, so Show can skip the shell when none has changed. Pictures
 * are cached by orb and size. The menu is built separately from a view and flags, and Menu only
 * returns the chosen id for the caller to act on.
 */
#include "app/shell/tray.hpp"

#include <array>
#include <utility>

#include "app/connection/model.hpp"
#include "base/log.hpp"

namespace quv {

namespace {

std::string_view exitName(std::string_view via, std::string_view viaName) {
  // A name that came with the status wins over the built-in ones; the codes serve only when it is
  // empty.
  if (!viaName.empty()) return viaName;
  if (via == "ch") return "Швейцария";
  if (via == "fi") return "Финляндия";
  if (via == "us") return "США";
  return "наш сервер";
}

// The tip says "через" (through), which takes the accusative: "Финляндия" becomes "Финляндию". A
// name outside the table is returned unchanged.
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
  // While starting, the item already reads "Отключить", so a connection attempt can be stopped.
  // Without a setup or a service it is greyed.
  items.push_back({menu::kConnect, going ? "Отключить" : "Подключить", cannot ? mf::kGrayed : 0u});
  if (view.Cabinet) items.push_back({menu::kCabinet, "Открыть кабинет", 0});
  items.push_back({menu::kBooster, "Ускоритель игр", 0});
  items.push_back({0, "", mf::kSeparator});
  items.push_back({menu::kAutostart, "Запускать вместе с Windows", autostart ? mf::kChecked : 0u});
  // One id serves both the check and the install, so the handler must look at the view's Update
  // again to tell them apart. It is greyed while an update is running.
  items.push_back({menu::kUpdate,
                   view.Update.empty() ? "Проверить обновления" : "Обновить до " + view.Update,
                   view.Phase == kNoService || updating ? mf::kGrayed : 0u});
  items.push_back({0, "", mf::kSeparator});
  items.push_back({menu::kVersion, "Quv " + std::string(version), mf::kGrayed});
  items.push_back({menu::kQuit, "Выйти из Quv", 0});
  return items;
}

TrayIcon::TrayIcon(platform::Desktop& desktop, platform::Handle wnd, std::uint32_t message)
    : desktop_(desktop), tray_{.Wnd = wnd, .Message = message} {}

TrayIcon::Shown TrayIcon::shownOf(const View& view) {
  return {view.Orb, view.Phase, view.Via, view.ViaName};
}

platform::Handle TrayIcon::Picture(std::string_view orb) {
  int size = desktop_.SmallIconSize(desktop_.DPI(tray_.Wnd));
  // A size of 0 would be no usable picture, so 16 pixels stand in.
  if (size == 0) size = 16;
  // The size is part of the key, as in "on:16" and "on:24", so a DPI change loads a new picture
  // rather than reusing one of the wrong size.
  const std::string key = std::string(orb) + ":" + std::to_string(size);
  if (const auto it = pictures_.find(key); it != pictures_.end()) return it->second;
  const int group = orb == "on" ? 2 : orb == "busy" ? 3 : 4;
  const platform::Handle h = desktop_.Icon(group, size);
  pictures_.emplace(key, h);
  return h;
}

void TrayIcon::Add(const View& view) {
  // The shell refuses to add an icon it still has (the taskbar's DPI changed, not Explorer).
  if (shown_) desktop_.TrayRemove(tray_);
  on_ = desktop_.TrayAdd(tray_, Picture(view.Orb), TrayTip(view.Phase, view.Via, view.ViaName));
  // Recorded here too, so the next Show with the same status sends nothing.
  shown_ = shownOf(view);
  Logf("значок у часов: {}", on_);
}

void TrayIcon::Show(const View& view) {
  Shown now = shownOf(view);
  // Before the first Add or Show, shown_ is empty and equals no status, so that call always goes
  // through.
  if (shown_ == now) return;
  desktop_.TrayUpdate(tray_, Picture(view.Orb), TrayTip(view.Phase, view.Via, view.ViaName));
  shown_ = std::move(now);
}

void TrayIcon::Remove() { desktop_.TrayRemove(tray_); }

std::uint32_t TrayIcon::Menu(const std::vector<platform::MenuItem>& items) {
  return desktop_.ShowMenu(tray_.Wnd, items, menu::kCinema);
}

void TrayIcon::Notify(std::string_view title, std::string_view text, platform::Handle icon) {
  desktop_.TrayNotify(tray_, title, text, icon);
}

std::optional<platform::Rect> TrayIcon::Rect() { return desktop_.TrayRect(tray_); }

}  // namespace quv
