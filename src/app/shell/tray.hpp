// The notification-area icon: its picture per state and size, its tip and its menu. UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection/view.hpp"
#include "platform/desktop.hpp"

namespace quv {

// Menu command ids.
namespace menu {
inline constexpr std::uint32_t kCinema = 1, kConnect = 2, kAutostart = 3, kQuit = 4, kCabinet = 5,
                               kUpdate = 6, kVersion = 7, kBooster = 8;
}

// The tip for a phase; via and viaName name the exit while on.
std::string TrayTip(std::string_view phase, std::string_view via, std::string_view viaName);

std::vector<platform::MenuItem> TrayMenuItems(const View& view, bool autostart, bool updating,
                                              std::string_view version);

class TrayIcon {
 public:
  // Events arrive at wnd as message.
  TrayIcon(platform::Desktop& desktop, platform::Handle wnd, std::uint32_t message);

  // Adds the icon showing the status (at start-up, and again after Explorer restarted: whatever
  // is left of the old one goes first).
  void Add(const View& view);
  // Shows the status; the shell is told only when the picture or the tip changes.
  void Show(const View& view);
  void Remove();
  // The menu at the cursor; the chosen command, 0 when dismissed.
  std::uint32_t Menu(const std::vector<platform::MenuItem>& items);
  // A balloon beside the icon.
  void Notify(std::string_view title, std::string_view text, platform::Handle icon);
  std::optional<platform::Rect> Rect();

  // The picture for an orb ("on", "busy", anything else is "off") at the small-icon size of the
  // current DPI, loaded once per orb and size.
  platform::Handle Picture(std::string_view orb);
  bool On() const { return on_; }

 private:
  struct Shown {
    std::string orb, phase, via, viaName;
    bool operator==(const Shown&) const = default;
  };
  static Shown shownOf(const View& view);

  platform::Desktop& desktop_;
  platform::Tray tray_;
  bool on_ = false;
  std::optional<Shown> shown_;
  std::map<std::string, platform::Handle> pictures_;
};

}  // namespace quv
