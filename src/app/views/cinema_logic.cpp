/*
 * Turns plain text and key codes into answers for the cinema window, with no window and no state
 * of its own. Carried files serve as templates: markers in them are replaced by the host list or
 * the error texts. Other scripts are built from literals. Text that varies is JSON-encoded before
 * it enters a script or an answer, and what the page posts back is decoded from JSON into a
 * PageMessage. Input that does not fit yields nothing or an empty value instead of an exception of
 * its own.
 */
#include "app/views/cinema_logic.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>

#include "app/views/pages.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

// Accepts lower case only, because parseColor lowers the whole text first.
std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The whole part must be a decimal number up to 255, so "50%" and "12.5" are refused. from_chars
// reads a minus sign for an int, so without the explicit check "-0" would pass as 0.
std::optional<int> byteOf(std::string_view part) {
  int value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size() || part.starts_with('-') ||
      part.starts_with('+') || value > 255)
    return std::nullopt;
  return value;
}

// The search resumes after the inserted text, so a marker inside the replacement is not expanded
// again and the loop ends. The marker must not be empty, since an empty one is found at every
// position.
std::string replaced(std::string text, std::string_view marker, std::string_view with) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
  return text;
}

// A carried script with the cinema's hosts written in.
std::string injected(std::string_view name) {
  // A file that is not carried gives an empty script, not an error.
  const auto file = Carried(name);
  if (!file) return {};
  OrderedJson hosts = OrderedJson::array();
  for (const std::string& host : OurSites().CinemaHosts) hosts.push_back(host);
  return replaced(std::string(*file), "__QUV_CINEMA_HOSTS__", WireEncode(hosts));
}

}  // namespace

std::optional<webview::Rgb> parseColor(std::string_view raw) {
  const std::string text = AsciiLower(TrimSpace(raw));
  const std::string_view s = text;
  if (s.starts_with('#')) {
    const std::string_view digits = s.substr(1);
    if (digits.size() == 3) {
      std::array<int, 3> v{};
      for (std::size_t i = 0; i < 3; ++i) {
        const auto d = hexDigit(digits[i]);
        if (!d) return std::nullopt;
        // A short digit stands for itself twice, and 17 is 0x11: "f" becomes 15 * 17 = 255, the
        // same as "ff".
        v[i] = *d * 17;
      }
      return webview::Rgb{static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                          static_cast<std::uint8_t>(v[2])};
    }
    // Four or five digits are refused. Eight pass, and the last two are never looked at.
    if (digits.size() < 6) return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : digits.substr(0, 6)) {
      const auto d = hexDigit(c);
      if (!d) return std::nullopt;
      n = n * 16 + static_cast<std::uint32_t>(*d);
    }
    // The casts keep the low eight bits of each shift: "#182b52" gives 0x18, 0x2b and 0x52, that
    // is 24, 43, 82.
    return webview::Rgb{static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                        static_cast<std::uint8_t>(n)};
  }
  if (!s.starts_with("rgb")) return std::nullopt;
  const std::size_t open = s.find('(');
  const std::size_t close = s.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view inner = s.substr(open + 1, close - open - 1);
  // Runs of commas, spaces and slashes count as one separator, so "24, 43, 82" and "24 43 82 /
  // 50%" both split cleanly, the second into four parts.
  while (!inner.empty()) {
    const std::size_t start = inner.find_first_not_of(", /");
    if (start == std::string_view::npos) break;
    inner.remove_prefix(start);
    const std::size_t end = inner.find_first_of(", /");
    parts.push_back(inner.substr(0, end));
    if (end == std::string_view::npos) break;
    inner.remove_prefix(end);
  }
  // A fourth part, the alpha, is allowed but ignored; it need not even be a number.
  if (parts.size() < 3) return std::nullopt;
  std::array<int, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto b = byteOf(parts[i]);
    if (!b) return std::nullopt;
    v[i] = *b;
  }
  return webview::Rgb{static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                      static_cast<std::uint8_t>(v[2])};
}

// The first matching rule wins, so the order matters. Letters and digits can be compared as
// characters because their Windows virtual key codes equal the upper-case ASCII codes.
CinemaKeyAction cinemaKey(int kind, std::uint32_t vk, bool ctrl, bool shift, bool dev) {
  constexpr std::uint32_t kF3 = 114, kF5 = 116, kF7 = 118, kF11 = 122, kF12 = 123;
  static constexpr std::array<std::string_view, 6> kPages{"/",         "/feed", "/calendar",
                                                          "/mine",     "/torrents", "/cabinet"};
  if (kind != 0 && kind != 2) return {};
  auto is = [vk](char letter) { return vk == static_cast<std::uint32_t>(letter); };
  if (vk == kF5 || (ctrl && is('R'))) return {CinemaKey::Reload, {}};
  if (ctrl && is('F')) return {CinemaKey::Search, {}};
  // Ctrl+3 gives index 2, "/calendar". The range check must match the size of kPages, and the
  // returned view stays valid because it points at a literal.
  if (ctrl && vk >= '1' && vk <= '6') return {CinemaKey::GoTo, kPages[vk - '1']};
  // Must come before plain Ctrl+K, which does not look at Shift and would take this key too.
  if (ctrl && shift && is('K')) return {CinemaKey::Connection, {}};
  if (ctrl && is('K')) return {CinemaKey::Toggle, {}};
  if (ctrl && is('W')) return {CinemaKey::Close, {}};
  if (vk == kF11) return {CinemaKey::Fullscreen, {}};
  // In a developer build F12 matches no rule and ends as None.
  if (vk == kF12 && !dev) return {CinemaKey::Keep, {}};
  if (ctrl && shift && (is('I') || is('J') || is('C')) && !dev) return {CinemaKey::Keep, {}};
  if (ctrl && (is('P') || is('S') || is('U') || is('G') || is('H') || is('J') || is('N') || is('T')))
    return {CinemaKey::Keep, {}};
  if (vk == kF3 || vk == kF7) return {CinemaKey::Keep, {}};
  return {};
}

std::string errorPageHTML(bool offline) {
  const auto file = Carried("error.html");
  // The fallback page has no markers, so the two replacements below leave it as it is.
  std::string page = file ? std::string(*file) : std::string("<!doctype html><title>Quv</title>");
  page = replaced(std::move(page), "{{title}}", offline ? "Нет интернета" : "Кинозал не отвечает");
  return replaced(std::move(page), "{{text}}",
                  offline ? "Как появится — кинозал откроется сам."
                          : "Проверь интернет и попробуй ещё раз.");
}

// A known member of the wrong type takes its default instead of failing the message.
std::optional<PageMessage> DecodePageMessage(std::string_view text) {
  JsonReader r(text);
  PageMessage m;
  const bool ok = r.Object([&](std::string_view key) {
    if (key == "t") m.T = r.String().value_or("");
    else if (key == "v") m.V = r.String().value_or("");
    else if (key == "c") m.C = r.String().value_or("");
    else if (key == "op") m.Op = r.String().value_or("");
    else if (key == "x") m.X = r.Double().value_or(0);
    else if (key == "y") m.Y = r.Double().value_or(0);
    else if (key == "w") m.W = r.Double().value_or(0);
    else if (key == "h") m.H = r.Double().value_or(0);
    else if (key == "id") m.Id = r.Int().value_or(0);
    else if (key == "ids") {
      // Anything but an array leaves Ids unset, which keeps "no list" apart from an empty list.
      if (r.Peek() != JsonReader::Type::Array) {
        r.Skip();
        m.Ids.reset();
        return;
      }
      std::vector<std::int64_t> ids;
      r.Array([&] {
        // An element that does not read as an integer is left out and the rest are kept.
        if (const auto id = r.Int()) ids.push_back(*id);
      });
      m.Ids = std::move(ids);
    } else {
      r.Skip();
    }
  });
  // A failure in the object or at its end discards all that was read, so a caller never sees half
  // a message.
  if (!ok || !r.Finish()) return std::nullopt;
  return m;
}

// A JSON string literal is also a script literal, so quotes and backslashes in the text cannot end
// it early.
std::string jsString(std::string_view text) { return WireEncode(OrderedJson(std::string(text))); }

std::string pushAnswer(std::int64_t id, std::string_view value) {
  OrderedJson out;
  out["t"] = "push";
  out["id"] = id;
  out["v"] = std::string(value);
  return WireEncode(out);
}

std::string bridgeScript() { return injected("cinema/bridge.js"); }
std::string pushScript() { return injected("cinema/push.js"); }
std::string liteScript() { return injected("cinema/lite.js"); }

// Prefers clicking the site's own link, if the first one with exactly this href is visible.
// Otherwise it changes the address itself and fires popstate by hand, because pushState does not
// fire it. Nothing happens when the page is already at the path.
std::string goToScript(std::string_view path) {
  return "(() => {\n"
         "  const path = " + jsString(path) + ";\n"
         "  const link = [...document.querySelectorAll('.side a, .tabbar a')]\n"
         "    .find((a) => a.getAttribute('href') === path);\n"
         "  if (link && link.offsetParent !== null) { link.click(); return; }\n"
         "  if (location.pathname === path) return;\n"
         "  history.pushState(null, '', path);\n"
         "  window.dispatchEvent(new PopStateEvent('popstate', { state: null }));\n"
         "})();";
}

// Focus leaves any input first, so the page gets the "/" key as a shortcut and not while a field
// is being edited.
std::string searchScript() {
  return "(() => {\n"
         "  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();\n"
         "  window.dispatchEvent(new KeyboardEvent('keydown', { key: '/', code: 'Slash', bubbles: true }));\n"
         "})();";
}

// The type check makes this do nothing on a page that has not defined the function.
std::string followsScript() {
  return "if (typeof window.__quvFollows === 'function') window.__quvFollows();";
}

// Each step catches its own failure, so the final message is posted even if the request or a
// storage call throws. The await holds the clearing and the message back until the request has
// settled.
std::string signOutScript() {
  return "(async () => {\n"
         "  try { await fetch('/api/auth/logout', { method: 'POST', credentials: 'same-origin' }); } catch (e) {}\n"
         "  try { localStorage.clear(); } catch (e) {}\n"
         "  try { sessionStorage.clear(); } catch (e) {}\n"
         "  window.chrome.webview.postMessage(JSON.stringify({ t: 'signedout' }));\n"
         "})();";
}

// Only fires the event; document.visibilityState is not changed, so listeners read whatever the
// browser reports.
std::string visibilityScript() {
  return "document.dispatchEvent(new Event('visibilitychange'));";
}

// The script's result tells whether a click was made: false when the line is missing or hidden.
std::string clickConnectionScript() {
  return "(() => {\n"
         "  const line = document.querySelector('.side-conn');\n"
         "  if (!line || line.offsetParent === null) return false;\n"
         "  line.click();\n"
         "  return true;\n"
         "})();";
}

}  // namespace quv
