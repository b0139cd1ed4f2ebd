/*
 * Converts between the view's own terms and those of a headless browser driven over a debugging
 * pipe: launch arguments, raw pipe bytes, page scripts, key names and error texts. ShimScript,
 * DispatchScript and ReadPageReport form one loop with the page: the shim defines the function
 * named by kDispatch, which DispatchScript calls, and sends tagged strings through kBinding, which
 * ReadPageReport decodes. A tag changed in the shim must therefore change in the reader too. Only
 * FrameSplitter remembers anything between calls; the other results depend on the arguments alone.
 */
#include "webview/cdp_internal.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

namespace quv::webview::cdp_internal {

// Feeding "ab" completes nothing; feeding "c\0d\0e" next gives "abc" and "d" and keeps "e", so
// Pending() is 1. Two NULs in a row give an empty message.
std::vector<std::string> FrameSplitter::Feed(std::string_view bytes) {
  std::vector<std::string> done;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      break;
    }
    partial_.append(bytes.substr(0, end));
    done.push_back(std::move(partial_));
    // A moved-from string has unspecified content, so it is emptied before the next message is
    // gathered in it.
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
  return done;
}

std::vector<std::string> BrowserArguments(const std::string& userDataDir, std::string_view extra) {
  // No network ever: every host name fails to resolve. Popups are let through to be offered to
  // the program, and a failed page is not reloaded behind its back: the runtime does neither.
  std::vector<std::string> args = {
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-popup-blocking",
      "--disable-auto-reload",
      "--remote-debugging-pipe",
      "--user-data-dir=" + userDataDir,
      "--host-resolver-rules=MAP * ~NOTFOUND",
  };
  while (!extra.empty()) {
    const std::size_t space = extra.find(' ');
    const std::string_view piece = extra.substr(0, space);
    if (!piece.empty()) args.emplace_back(piece);
    // With no space left, piece was the whole rest. Leaving here matters: npos + 1 wraps to 0, so
    // remove_prefix would drop nothing and the loop would never end.
    if (space == std::string_view::npos) break;
    extra.remove_prefix(space + 1);
  }
  return args;
}

// Base64 spares the markup any URL escaping: a bare '#' in it would start the fragment and cut the
// document short.
std::string HtmlDataUrl(std::string_view html) {
  return "data:text/html;charset=utf-8;base64," + Base64Encode(html);
}

// The && guard makes the script a no-op in a document where the shim has not run, instead of an
// exception.
std::string DispatchScript(std::string_view text) {
  return fmt::format("window.{} && window.{}({})", kDispatch, kDispatch,
                     WireEncode(OrderedJson(std::string(text))));
}

// "sHi" is the message "Hi" and "f1" is fullscreen entered. A lone "s", an "f" followed by
// anything but one 0 or 1, an unknown tag and an empty payload all stay Kind::None, while a lone
// "t" is a title with empty text.
PageReport ReadPageReport(std::string_view payload) {
  PageReport r;
  if (payload.empty()) return r;
  const char tag = payload.front();
  payload.remove_prefix(1);
  switch (tag) {
    case 's':
      if (!payload.empty()) r = {PageReport::Kind::Message, std::string(payload), false};
      break;
    case 't': r = {PageReport::Kind::Title, std::string(payload), false}; break;
    case 'f':
      if (payload == "1" || payload == "0") r = {PageReport::Kind::Fullscreen, "", payload == "1"};
      break;
    default: break;
  }
  return r;
}

// Letter and digit key codes equal the ASCII codes of 'A'..'Z' and '0'..'9'. Shift changes a
// letter's Key and Text but not its Code: 0x41 gives "a" or "A", both with "KeyA". A shifted digit
// matches no branch and ends as "Unidentified". The other modifiers are not consulted.
KeyInfo KeyForVirtualKey(std::uint32_t vk, int modifiers) {
  const bool shift = (modifiers & kModifierShift) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    const char c = static_cast<char>(shift ? vk : vk - 'A' + 'a');
    return {std::string(1, c), std::string("Key") + static_cast<char>(vk), std::string(1, c)};
  }
  if (vk >= '0' && vk <= '9' && !shift) {
    const std::string d(1, static_cast<char>(vk));
    return {d, "Digit" + d, d};
  }
  if (vk >= 0x70 && vk <= 0x7B) {  // F1..F12
    // 0x74 - 0x70 + 1 = 5, so 0x74 is "F5".
    const std::string f = "F" + std::to_string(vk - 0x70 + 1);
    return {f, f, ""};
  }
  struct Named {
    std::uint32_t Vk;
    const char* Key;
    const char* Code;
    const char* Text;
  };
  // The array size must equal the number of rows: a spare row would hold Vk 0 and null pointers,
  // and looking up key 0 would then build strings from null.
  static constexpr std::array<Named, 14> kNamed = {{
      {0x08, "Backspace", "Backspace", ""},
      {0x09, "Tab", "Tab", ""},
      {0x0D, "Enter", "Enter", "\r"},
      {0x1B, "Escape", "Escape", ""},
      {0x20, " ", "Space", " "},
      {0x21, "PageUp", "PageUp", ""},
      {0x22, "PageDown", "PageDown", ""},
      {0x23, "End", "End", ""},
      {0x24, "Home", "Home", ""},
      {0x25, "ArrowLeft", "ArrowLeft", ""},
      {0x26, "ArrowUp", "ArrowUp", ""},
      {0x27, "ArrowRight", "ArrowRight", ""},
      {0x28, "ArrowDown", "ArrowDown", ""},
      {0x2E, "Delete", "Delete", ""},
  }};
  for (const Named& n : kNamed) {
    if (n.Vk == vk) return {n.Key, n.Code, n.Text};
  }
  return {"Unidentified", "", ""};
}

int WebErrorStatus(std::string_view netError) {
  static constexpr std::array<std::pair<std::string_view, int>, 14> kStatus = {{
      {"net::ERR_CERT_COMMON_NAME_INVALID", 1},
      {"net::ERR_CERT_DATE_INVALID", 2},
      {"net::ERR_BAD_SSL_CLIENT_AUTH_CERT", 3},
      {"net::ERR_CERT_REVOKED", 4},
      {"net::ERR_CERT_INVALID", 5},
      {"net::ERR_ADDRESS_UNREACHABLE", 6},
      {"net::ERR_TIMED_OUT", 7},
      {"net::ERR_INVALID_RESPONSE", 8},
      {"net::ERR_CONNECTION_ABORTED", 9},
      {"net::ERR_CONNECTION_RESET", 10},
      {"net::ERR_INTERNET_DISCONNECTED", 11},
      {"net::ERR_CONNECTION_REFUSED", 12},
      {"net::ERR_NAME_NOT_RESOLVED", 13},
      {"net::ERR_ABORTED", kStatusOperationCanceled},
  }};
  // The whole text must match, case included; anything not listed becomes kStatusUnknown.
  for (const auto& [text, status] : kStatus) {
    if (text == netError) return status;
  }
  return kStatusUnknown;
}

std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  return AsciiLower(url.substr(0, colon));
}

// The comparison is case-sensitive, so pass the lower-cased result of SchemeOf. An empty scheme
// gives false.
bool Fetched(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "about" ||
         scheme == "blob" || scheme == "javascript";
}

// The doubled braces are fmt's escape for single ones in the script; only {binding} and {dispatch}
// are filled in. A second run in the same document returns early because the dispatch function
// already exists, so nothing is reported twice.
std::string ShimScript() {
  // Runs first in every document. The binding stays reachable only through this closure's
  // copy; message listeners hang on a private EventTarget so add/removeEventListener behave
  // as the platform's do. Titles are reported once per change, the address standing in for a
  // missing title as the browser's own does.
  return fmt::format(R"js((() => {{
  const host = window.{binding};
  if (typeof host !== 'function' || window.{dispatch}) return;
  const send = (s) => {{ try {{ host(s); }} catch (e) {{}} }};
  const hub = new EventTarget();
  const webview = {{
    postMessage(data) {{ send(typeof data === 'string' ? 's' + data : 'o'); }},
    addEventListener: hub.addEventListener.bind(hub),
    removeEventListener: hub.removeEventListener.bind(hub),
  }};
  if (!window.chrome) window.chrome = {{}};
  Object.defineProperty(window.chrome, 'webview', {{value: webview}});
  Object.defineProperty(window, '{dispatch}', {{
    value: (data) => {{ hub.dispatchEvent(new MessageEvent('message', {{data}})); }},
  }});
  let title = null;
  const report = () => {{
    const t = document.title || location.href;
    if (t !== title) {{ title = t; send('t' + t); }}
  }};
  const watch = () => {{
    report();
    new MutationObserver(report).observe(document, {{subtree: true, childList: true, characterData: true}});
  }};
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch, {{once: true}});
  else watch();
  document.addEventListener('fullscreenchange', () => send(document.fullscreenElement ? 'f1' : 'f0'));
}})();)js",
                     fmt::arg("binding", kBinding), fmt::arg("dispatch", kDispatch));
}

}  // namespace quv::webview::cdp_internal
