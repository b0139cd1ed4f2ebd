#include "app/views/panel_logic.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quv {

PanelBounds PanelPlace(const platform::Rect& a, bool anchorTray, const platform::Rect& w,
                       std::uint32_t dpi, int heightCSS) {
  const auto s = [dpi](int n) { return platform::Scale(dpi, n); };
  const int cx = (a.Left + a.Right) / 2, cy = (a.Top + a.Bottom) / 2;
  const int W = s(kPanelWidthCSS), H = s(heightCSS), M = s(12);
  int x = 0, y = 0;
  if (anchorTray) {
    if (a.Top >= w.Bottom - 2) {  // taskbar at the bottom
      x = cx - W / 2;
      y = w.Bottom - H - M;
    } else if (a.Bottom <= w.Top + 2) {  // at the top
      x = cx - W / 2;
      y = w.Top + M;
    } else if (a.Right <= w.Left + 2) {  // on the left
      x = w.Left + M;
      y = cy - H / 2;
    } else if (a.Left >= w.Right - 2) {  // on the right
      x = w.Right - W - M;
      y = cy - H / 2;
    } else {  // inside the work area: the cursor, or an icon in the overflow area
      x = cx - W / 2;
      y = a.Top - H - M;
    }
  } else {
    x = a.Right + s(10);
    y = a.Bottom + s(4) - H;
  }
  // std::clamp would misbehave when the work area is smaller than the panel: left and top win.
  x = std::max(w.Left + M, std::min(x, w.Right - W - M));
  y = std::max(w.Top + M, std::min(y, w.Bottom - H - M));
  return {x, y, W, H};
}

namespace {

// The page's numbers come from the page: one that is no number, or far off any screen, must not
// reach an integer conversion it does not fit.
std::int32_t onScreen(double css, double scale, int origin) {
  constexpr double kFar = 1e7;
  double px = css * scale;
  if (!std::isfinite(px)) px = 0;
  return static_cast<std::int32_t>(std::clamp(px, -kFar, kFar)) + origin;
}

}  // namespace

platform::Rect CinemaAnchor(double x, double y, double width, double height, std::uint32_t dpi,
                            double zoom, int originX, int originY) {
  const double scale = dpi / 96.0 * zoom;
  return {onScreen(x, scale, originX), onScreen(y, scale, originY),
          onScreen(x + width, scale, originX), onScreen(y + height, scale, originY)};
}

std::optional<PanelAction> DecodePanelAction(std::string_view text) {
  const auto json = ParseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  PanelAction a;
  a.A = JsonString(*json, "a").value_or("");
  a.Id = JsonString(*json, "id").value_or("");
  a.Text = JsonString(*json, "text").value_or("");
  a.On = JsonBool(*json, "on").value_or(false);
  a.H = JsonInt(*json, "h").value_or(0);
  return a;
}

bool PanelHeightAccepted(std::int64_t h) { return h >= 61 && h <= 1999; }

bool PanelKeyHandled(std::uint32_t vk, bool ctrl) {
  constexpr std::uint32_t kF5 = 116, kP = 80, kR = 82, kF = 70;
  return vk == kF5 || (ctrl && (vk == kP || vk == kR || vk == kF));
}

bool PanelNavigationAllowed(std::string_view uri) {
  const std::string low = AsciiLower(uri.substr(0, 6));
  return low.starts_with("data:") || low.starts_with("about:");
}

std::string PanelStateText(const View& view, bool fromTray) {
  OrderedJson out;
  out["type"] = "state";
  const OrderedJson members = ViewJson(view);
  for (const auto& [key, value] : members.items()) out[key] = value;
  out["fromTray"] = fromTray;
  return WireEncode(out);
}

std::vector<std::string> PageFeed::State(const std::vector<std::string>& artKeys, std::string text) {
  std::vector<std::string> out;
  for (const std::string& key : artKeys) {
    if (!sentArt_.insert(key).second) continue;
    const std::string data = ArtData ? ArtData(key) : std::string();
    if (data.empty()) continue;
    OrderedJson art;
    art["type"] = "art";
    art["key"] = key;
    art["data"] = data;
    out.push_back(WireEncode(art));
  }
  if (text != last_) {
    last_ = text;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace quv
