// The connection panel's decisions that do not need its window: where it stands, what the page
// may do, what the page's messages mean and what state text it is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "app/connection/view.hpp"
#include "platform/desktop.hpp"

namespace quv {

inline constexpr int kPanelWidthCSS = 330;
inline constexpr int kPanelHeightCSS = 480;  // until the page reports its own

struct PanelBounds {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const PanelBounds&) const = default;
};

// Where the panel stands, in screen pixels: beside the tray icon by the taskbar's side (or above
// the anchor when it lies inside the work area), or beside the cinema page's rectangle; always
// inside the work area with a 12-pixel margin (scaled), the left and top limits winning.
PanelBounds PanelPlace(const platform::Rect& anchor, bool anchorTray, const platform::Rect& work,
                       std::uint32_t dpi, int heightCSS);

// A rectangle of the cinema page (CSS pixels) on the screen: scaled by the window's DPI and the
// page's zoom, each edge truncated, moved by the client area's origin.
platform::Rect CinemaAnchor(double x, double y, double width, double height, std::uint32_t dpi,
                            double zoom, int originX, int originY);

// A page action; missing members are empty, false or 0.
struct PanelAction {
  std::string A, Id, Text;
  bool On = false;
  std::int64_t H = 0;
};
// Nothing for a text that is not a JSON object.
std::optional<PanelAction> DecodePanelAction(std::string_view text);

// A content height the panel takes: 61 to 1999 CSS pixels.
bool PanelHeightAccepted(std::int64_t h);

// Keys kept from the page: F5 always; Ctrl with P, R or F (print, reload, find).
bool PanelKeyHandled(std::uint32_t virtualKey, bool ctrl);

// The panel shows only its own carried page: data: and about: addresses.
bool PanelNavigationAllowed(std::string_view uri);

// The state message: "type":"state", every member of the view, then fromTray.
std::string PanelStateText(const View& view, bool fromTray);

// What a page is to be sent for a new state: the pictures it has not been sent since it loaded
// (each key is asked for once per page load, even when it has no picture), then the state's text
// unless it is the text sent last. The panel and the booster window feed their pages through it.
class PageFeed {
 public:
  // A key's picture as a data URL (empty: none).
  std::function<std::string(const std::string&)> ArtData;

  // The messages to post, in order.
  std::vector<std::string> State(const std::vector<std::string>& artKeys, std::string text);
  // The next state is sent even when unchanged (every showing).
  void Force() { last_.clear(); }
  // The page loaded anew: it has nothing.
  void PageLoaded() {
    last_.clear();
    sentArt_.clear();
  }
  // Whether the key was asked for since the page loaded.
  bool Asked(const std::string& key) const { return sentArt_.contains(key); }

 private:
  std::string last_;
  std::set<std::string> sentArt_;
};

}  // namespace quv
