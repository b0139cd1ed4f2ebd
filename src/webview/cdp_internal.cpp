/*
 * Turns raw browser traffic into messages and builds what is sent back, with no I/O of its own, so
 * a transport feeds in bytes and acts on the results. On a pipe, the stream is cut at NUL bytes.
 * On a port, the announced address is parsed, a handshake is written and its answer checked, and
 * only then are WebSocket frames read and written. The rest translates between page and host: the
 * injected script tags its reports with one letter that is decoded here, and key codes, network
 * errors and URL schemes are mapped to the names and numbers callers use. Only the two stream
 * readers keep state between calls, so each connection needs its own.
 */
#include "webview/cdp_internal.hpp"

#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

namespace quv::webview::cdp_internal {

// Works through the bytes one NUL at a time, with the unfinished message carried over in partial_.
// Fed "ab\0c" and then "d\0", it returns "ab" from the first call and "cd" from the second. Two
// NULs in a row yield an empty message.
std::vector<std::string> FrameSplitter::Feed(std::string_view bytes) {
  std::vector<std::string> done;
  while (!bytes.empty() && !broken_) {
    const std::size_t end = bytes.find('\0');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end;
    // Checked before appending, so partial_ stays within limit_ and the subtraction cannot wrap
    // around. With a limit of 10 and 8 bytes held, 2 more still fit and 3 break the splitter.
    // Messages completed earlier in the same call are still returned.
    if (take > limit_ - partial_.size()) {
      broken_ = true;
      partial_.clear();
      partial_.shrink_to_fit();
      break;
    }
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      break;
    }
    partial_.append(bytes.substr(0, end));
    done.push_back(std::move(partial_));
    // A moved-from string has an unspecified value, so it is cleared before the next message is
    // gathered in it.
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
  return done;
}

std::vector<std::string> BrowserArguments(const std::string& userDataDir, std::string_view extra,
                                          Link link) {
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
      link == Link::Pipe ? "--remote-debugging-pipe" : "--remote-debugging-port=0",
      "--user-data-dir=" + userDataDir,
      "--host-resolver-rules=MAP * ~NOTFOUND",
  };
  // There is no quoting here, so an argument holding a space cannot be passed this way. "--a  --b"
  // splits into "--a", an empty piece and "--b", and the empty one is dropped. Without a further
  // space, substr takes the whole remainder and the loop ends.
  while (!extra.empty()) {
    const std::size_t space = extra.find(' ');
    const std::string_view piece = extra.substr(0, space);
    if (!piece.empty()) args.emplace_back(piece);
    if (space == std::string_view::npos) break;
    extra.remove_prefix(space + 1);
  }
  return args;
}

std::optional<ActivePort> ReadActivePort(std::string_view text) {
  const std::size_t nl = text.find('\n');
  // At most five digits are let through, so the sum below cannot exceed 99999 and cannot overflow
  // an int. The real range is checked after the loop.
  if (nl == std::string_view::npos || nl == 0 || nl > 5) return std::nullopt;
  int port = 0;
  for (char c : text.substr(0, nl)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  std::string_view path = text.substr(nl + 1);
  // The line end after the path is optional, and one "\n" or "\r\n" is dropped, so that the length
  // check below sees the uuid alone.
  if (path.ends_with('\n')) path.remove_suffix(1);
  if (path.ends_with('\r')) path.remove_suffix(1);
  constexpr std::string_view kPrefix = "/devtools/browser/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view uuid = path.substr(kPrefix.size());
  if (uuid.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // The dashes sit where the 8-4-4-4-12 grouping of 36 characters puts them; every other
    // position must be a hex digit of either case.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return std::nullopt;
  }
  // The path keeps its "/devtools/browser/" prefix, so it can serve as the request target in
  // HandshakeRequest. After the checks above it holds no space or line break that could split the
  // request line.
  return ActivePort{port, std::string(path)};
}

// RFC 6455 fixes the text appended to the key, and both sides must use it byte for byte. The raw
// SHA-1 digest is encoded, not its hex form, so 20 bytes become 28 characters.
std::string WebSocketAccept(std::string_view key) {
  const auto digest = Sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return Base64Encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

// Path and key are inserted as they are, so neither may contain spaces or line breaks. The same
// key has to be given to ReadHandshake, which derives the expected answer from it.
std::string HandshakeRequest(int port, std::string_view path, std::string_view key) {
  // The browser answers only a Host that is an address or "localhost" (against DNS rebinding);
  // no Origin: it is no web page.
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
      path, port, key);
}

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists the token (ASCII case aside).
bool hasToken(std::string_view value, std::string_view token) {
  // Only the value is lower-cased, so the token must be passed in lower case. "keep-alive,
  // Upgrade" is compared as "keep-alive" and then as "upgrade".
  while (true) {
    const std::size_t comma = value.find(',');
    if (AsciiLower(trimmed(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

// Keeps nothing between calls: while the result is Incomplete, the caller passes everything
// received so far again, not just the new bytes. Once it is Ok, the bytes from Consumed on belong
// to the frame reader.
Handshake ReadHandshake(std::string_view received, std::string_view key) {
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // With this many bytes and still no blank line, the finished head would have to exceed the
    // limit, so waiting for more is pointless.
    if (received.size() >= kMaxHandshakeBytes)
      return {Handshake::State::Bad, 0, "заголовок длиннее предела"};
    return {};
  }
  if (end + 4 > kMaxHandshakeBytes) return {Handshake::State::Bad, 0, "заголовок длиннее предела"};
  auto bad = [](std::string why) { return Handshake{Handshake::State::Bad, 0, std::move(why)}; };
  // The last header's line break is kept and only the blank line is cut off. Every line in head
  // therefore ends with "\r\n", and the searches below cannot come back empty.
  std::string_view head = received.substr(0, end + 2);
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view status = head.substr(0, lineEnd);
  // "HTTP/1.1 101 Switching Protocols"
  if (!status.starts_with("HTTP/1.1 101") || (status.size() > 12 && status[12] != ' '))
    return bad(fmt::format("ответ не 101: {}", status.substr(0, 64)));
  head.remove_prefix(lineEnd + 2);
  bool upgrade = false, connection = false, accepted = false;
  const std::string expected = WebSocketAccept(key);
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad("строка заголовка без имени");
    const std::string name = AsciiLower(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "upgrade")
      upgrade = hasToken(value, "websocket");
    else if (name == "connection")
      connection = hasToken(value, "upgrade");
    else if (name == "sec-websocket-accept") {
      // A second accept header is refused even when its value is right. The comparison is exact
      // because Base64 is case-sensitive.
      if (accepted || value != expected) return bad("Sec-WebSocket-Accept не тот");
      accepted = true;
    } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
      // FrameReader knows no extensions and refuses reserved bits, so a connection using one could
      // not be read.
      return bad("расширение, которого не просили");
    }
  }
  if (!upgrade || !connection) return bad("нет перехода на websocket");
  if (!accepted) return bad("нет Sec-WebSocket-Accept");
  return {Handshake::State::Ok, end + 4, ""};
}

std::string ClientFrame(Opcode op, std::string_view payload, std::array<std::uint8_t, 4> mask) {
  std::string frame;
  // 14 bytes is the largest header: 2 fixed, 8 of extended length and 4 of mask.
  frame.reserve(payload.size() + 14);
  frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(op));
  const std::uint64_t size = payload.size();
  // Up to 125 the length sits in the second byte itself; 126 and 127 there announce 2 or 8 length
  // bytes, highest byte first. A payload of 300 gives 0xFE 0x01 0x2C, where 0xFE is the mask bit
  // plus 126.
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  }
  for (std::uint8_t m : mask) frame += static_cast<char>(m);
  const std::size_t at = frame.size();
  frame.append(payload);
  // The mask repeats every four payload bytes, counted from the payload's start and not from the
  // frame's. Applying it a second time restores the text.
  for (std::size_t i = 0; i < payload.size(); ++i) frame[at + i] ^= static_cast<char>(mask[i & 3]);
  return frame;
}

// Ends the stream for good: with done_ set, later calls to Feed return nothing. The partial
// message is dropped and its memory given back, while events already in out stay ahead of the
// error.
void FrameReader::fail(std::vector<Event>& out, std::string why) {
  done_ = true;
  message_.clear();
  message_.shrink_to_fit();
  out.push_back({Event::Kind::Error, std::move(why)});
}

// Reads head_[1], so callers test for two bytes first. The mask bit is stripped and adds no
// length, since masked frames are refused once the header is complete.
std::size_t FrameReader::headerSize() const {
  const int size = static_cast<std::uint8_t>(head_[1]) & 0x7F;
  return size == 126 ? 4 : size == 127 ? 10 : 2;
}

// Runs as a state machine over head_, left_ and the flags, so a call may stop inside a header or a
// payload and the next one resumes there. Each pass of the loop finishes a header if needed, takes
// what payload is available and, once the frame is complete, emits its event.
std::vector<FrameReader::Event> FrameReader::Feed(std::string_view bytes) {
  std::vector<Event> out;
  while (!done_ && !bytes.empty()) {
    if (!inFrame_) {
      // The header: 2 bytes, then 2 or 8 of length; server frames carry no mask key.
      while (!bytes.empty() && (head_.size() < 2 || head_.size() < headerSize())) {
        head_ += bytes.front();
        bytes.remove_prefix(1);
      }
      // The size is tested again because the loop above also stops when the bytes run out; head_
      // then keeps its part for the next call.
      if (head_.size() < 2 || head_.size() < headerSize()) break;
      const auto b0 = static_cast<std::uint8_t>(head_[0]), b1 = static_cast<std::uint8_t>(head_[1]);
      fin_ = (b0 & 0x80) != 0;
      const std::uint8_t code = b0 & 0x0F;
      if (b0 & 0x70) {
        fail(out, "зарезервированные биты");
        return out;
      }
      if (b1 & 0x80) {
        fail(out, "кадр сервера с маской");
        return out;
      }
      std::uint64_t size = b1 & 0x7F;
      if (size == 126) {
        size = (std::uint64_t{static_cast<std::uint8_t>(head_[2])} << 8) |
               static_cast<std::uint8_t>(head_[3]);
        // The protocol demands the shortest length form, so 100 written in two bytes is an error,
        // as is 65535 written in eight.
        if (size < 126) {
          fail(out, "длина не в кратчайшей форме");
          return out;
        }
      } else if (size == 127) {
        size = 0;
        for (int i = 2; i < 10; ++i) size = (size << 8) | static_cast<std::uint8_t>(head_[i]);
        if (size >> 63) {
          fail(out, "длина больше 2^63");
          return out;
        }
        if (size <= 0xFFFF) {
          fail(out, "длина не в кратчайшей форме");
          return out;
        }
      }
      head_.clear();
      // Code 0 needs an open message and codes 1 and 2 need none. Codes 8 to 10 may arrive in the
      // middle of a message and leave it untouched, but must be unfragmented and at most 125 bytes
      // long.
      switch (code) {
        case 0:
          if (!inMessage_) {
            fail(out, "продолжение без начала");
            return out;
          }
          break;
        case 1:
        case 2:
          if (inMessage_) {
            fail(out, "новое сообщение внутри прежнего");
            return out;
          }
          break;
        case 8:
        case 9:
        case 10:
          if (!fin_ || size > 125) {
            fail(out, "управляющий кадр не по правилам");
            return out;
          }
          break;
        default: {
          fail(out, "неизвестный код кадра");
          return out;
        }
      }
      op_ = static_cast<Opcode>(code);
      if (code < 8) {
        // The limit covers the whole message, not the single frame. With a limit of 100 and 80
        // bytes gathered, a continuation of 21 is refused on its header, before its payload is
        // stored. As message_ stays within limit_, the subtraction cannot wrap around.
        if (size > limit_ - message_.size()) {
          fail(out, "сообщение длиннее предела");
          return out;
        }
        inMessage_ = true;
      } else {
        control_.clear();
      }
      left_ = size;
      inFrame_ = true;
    }
    // The minimum is taken in 64 bits, and the result fits size_t because it is no larger than
    // bytes.size(). An empty payload takes zero bytes here and completes at once, even when the
    // header used up the input.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
    (static_cast<std::uint8_t>(op_) < 8 ? message_ : control_).append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    left_ -= take;
    if (left_ > 0) break;
    inFrame_ = false;
    switch (op_) {
      case Opcode::Ping: out.push_back({Event::Kind::Ping, std::move(control_)}); break;
      case Opcode::Pong: out.push_back({Event::Kind::Pong, std::move(control_)}); break;
      case Opcode::Close:
        out.push_back({Event::Kind::Close, std::move(control_)});
        // Frames behind a Close in the same read are not looked at, because the loop condition
        // tests done_.
        done_ = true;
        break;
      default:
        // A data frame without FIN leaves message_ and inMessage_ as they are, so the next
        // continuation appends to the same text. Text and binary messages come out as the same
        // kind of event.
        if (fin_) {
          out.push_back({Event::Kind::Message, std::move(message_)});
          message_.clear();
          inMessage_ = false;
        }
    }
    control_.clear();
  }
  return out;
}

std::string HtmlDataUrl(std::string_view html) {
  // Base64 spares the document any URL escaping: a "#" or "%" in the HTML would otherwise be read
  // as part of the URL's syntax.
  return "data:text/html;charset=utf-8;base64," + Base64Encode(html);
}

std::string DispatchScript(std::string_view text) {
  // The check in front makes the expression harmless in a document where the shim has not defined
  // the function: it yields undefined instead of throwing.
  return fmt::format("window.{} && window.{}({})", kDispatch, kDispatch,
                     WireEncode(OrderedJson(std::string(text))));
}

// Undoes the tagging done by the script from ShimScript, so the letters must change in both places
// together. An empty payload, an unknown tag, a bare "s" or an "f" not followed by exactly "1" or
// "0" comes back as None, while an empty title still counts as a Title.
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

KeyInfo KeyForVirtualKey(std::uint32_t vk, int modifiers) {
  const bool shift = (modifiers & kModifierShift) != 0;
  // Virtual-key codes of letters equal their upper-case ASCII codes. 0x41 gives "a" without shift
  // and "A" with it, while the code stays "KeyA" because it names the physical key.
  if (vk >= 'A' && vk <= 'Z') {
    const char c = static_cast<char>(shift ? vk : vk - 'A' + 'a');
    return {std::string(1, c), std::string("Key") + static_cast<char>(vk), std::string(1, c)};
  }
  if (vk >= '0' && vk <= '9' && !shift) {
    const std::string d(1, static_cast<char>(vk));
    return {d, "Digit" + d, d};
  }
  if (vk >= 0x70 && vk <= 0x7B) {  // F1..F12
    // Counted from F1 at 0x70, so 0x7B gives 0x7B - 0x70 + 1 = 12, "F12".
    const std::string f = "F" + std::to_string(vk - 0x70 + 1);
    return {f, f, ""};
  }
  struct Named {
    std::uint32_t Vk;
    const char* Key;
    const char* Code;
    const char* Text;
  };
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
  // Key and code differ for the space bar, where the key is the character itself and the code its
  // name. Enter types a carriage return, not a newline.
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
  // The whole text must match, "net::" prefix and case included; anything not in the table falls
  // through to kStatusUnknown.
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

// Compares exactly, so it expects the lower-case form SchemeOf returns. An empty scheme, and
// others such as "file", give false.
bool Fetched(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "about" ||
         scheme == "blob" || scheme == "javascript";
}

// Doubled braces are literal ones for fmt; only the binding and dispatch names are filled in. The
// script does nothing if the binding is absent or the dispatch function already exists, so a
// second run adds no second set of listeners. Failures in the binding are swallowed, so they do
// not surface in the page's own calls. As title starts out null, the first report goes out
// whatever the title is.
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
