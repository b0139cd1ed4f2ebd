// The cinema window's rules that need no window: colours, keys, the error page, the page's
// messages and the scripts the window injects or runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/webview.hpp"

namespace quv {

// The window's own colour: the class brush, the view's background, the first caption colour.
inline constexpr webview::Rgb kCinemaColor{24, 43, 82};

// A CSS colour as the site's theme writes it: "#rgb", "#rrggbb" (more digits ignored) or
// "rgb(...)"/"rgba(...)"; nothing for anything else.
std::optional<webview::Rgb> parseColor(std::string_view text);

// What a key pressed in the cinema page does; None gives the key to the page.
enum class CinemaKey { None, Keep, Reload, Search, GoTo, Connection, Toggle, Close, Fullscreen };
struct CinemaKeyAction {
  CinemaKey What = CinemaKey::None;
  std::string_view Path;  // GoTo's page
  bool operator==(const CinemaKeyAction&) const = default;
};
// kind: the browser's key event kind (0 key down, 2 system key down; others are passed on).
// dev: a developer build, whose developer-tools keys reach the browser.
CinemaKeyAction cinemaKey(int kind, std::uint32_t virtualKey, bool ctrl, bool shift, bool dev);

// The page shown when the site cannot be reached: offline (no network, the name does not
// resolve) or not answering.
std::string errorPageHTML(bool offline);

// A message the cinema page posts; a missing member is empty or 0.
struct PageMessage {
  std::string T, V, C, Op;
  double X = 0, Y = 0, W = 0, H = 0;
  std::int64_t Id = 0;
  std::optional<std::vector<std::int64_t>> Ids;  // nothing: null or missing
};
// Nothing for a text that is not a JSON object.
std::optional<PageMessage> DecodePageMessage(std::string_view text);

// The text as a script string literal, quotes included.
std::string jsString(std::string_view text);
// The program's answer to a push request, as the page's shim expects it.
std::string pushAnswer(std::int64_t id, std::string_view value);

// The scripts added to every document, in their order; each acts only on the cinema's hosts.
std::string bridgeScript();
std::string pushScript();
std::string liteScript();

// Scripts the window runs in the page.
std::string goToScript(std::string_view path);
std::string searchScript();
std::string followsScript();
std::string signOutScript();
std::string visibilityScript();
std::string clickConnectionScript();

}  // namespace quv
