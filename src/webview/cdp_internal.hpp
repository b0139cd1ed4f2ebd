// The headless browser backend's pure steps, reached by its unit tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quv::webview::cdp_internal {

// The longest message taken from the browser, on either transport. The largest the session asks
// for is a screenshot of a clip of a page (a few MB of Base64); a browser announcing more is
// broken, and nothing it sends makes this side hold more than this.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

// The debugging pipe carries one JSON text per message, each ended by a NUL byte. A read may end
// anywhere: inside a message, or after several.
class FrameSplitter {
 public:
  explicit FrameSplitter(std::size_t limit = kMaxMessageBytes) : limit_(limit) {}
  // The messages completed by these bytes, in order; the unfinished tail waits for more. Once a
  // message grows past the limit the splitter is broken and takes nothing more.
  std::vector<std::string> Feed(std::string_view bytes);
  std::size_t Pending() const { return partial_.size(); }
  bool Broken() const { return broken_; }

 private:
  std::size_t limit_;
  std::string partial_;
  bool broken_ = false;
};

enum class Link { Pipe, Port };
// The fixed switches (the debugging pipe, or the port the browser picks itself and announces in
// its profile), then the caller's arguments split at spaces (empty pieces dropped).
std::vector<std::string> BrowserArguments(const std::string& userDataDir, std::string_view extra,
                                          Link link = Link::Pipe);

// --- The port transport: DevToolsActivePort and a WebSocket client (RFC 6455) ---------------

// The browser writes the port it listens on and its own target's path into its profile's
// DevToolsActivePort: "9222\n/devtools/browser/<uuid>". Nothing for anything else, a file being
// written among it (a path cut short is no whole uuid).
struct ActivePort {
  int Port = 0;
  std::string Path;
};
inline constexpr const char* kActivePortFile = "DevToolsActivePort";
std::optional<ActivePort> ReadActivePort(std::string_view text);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WebSocketAccept(std::string_view key);
std::string HandshakeRequest(int port, std::string_view path, std::string_view key);

// The server's answer to the handshake, read as it arrives.
struct Handshake {
  enum class State { Incomplete, Ok, Bad } What = State::Incomplete;
  std::size_t Consumed = 0;  // Ok: the head's length; frames may follow in the same read
  std::string Error;         // Bad: why
};
// The longest head taken: the browser's is some 130 bytes.
inline constexpr std::size_t kMaxHandshakeBytes = 8192;
// Switching Protocols (101), the upgrade to "websocket", the accept value of this key, and no
// extension or subprotocol (none was offered).
Handshake ReadHandshake(std::string_view received, std::string_view key);

enum class Opcode : std::uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10
};
// One whole client frame: FIN set, masked with the key, the shortest length form.
std::string ClientFrame(Opcode op, std::string_view payload, std::array<std::uint8_t, 4> mask);

// The server's frames, whatever the reads' boundaries. Server frames are never masked; a message
// may come in fragments with control frames between them. A length is believed only up to the
// limit and the payload is kept only as it arrives, so a peer announcing 2^63 bytes costs nothing.
class FrameReader {
 public:
  explicit FrameReader(std::size_t limit = kMaxMessageBytes) : limit_(limit) {}
  struct Event {
    enum class Kind { Message, Ping, Pong, Close, Error } What;
    std::string Data;  // the message, the ping's or close's payload, the error's reason
    bool operator==(const Event&) const = default;
  };
  // After a Close or an Error nothing more is read.
  std::vector<Event> Feed(std::string_view bytes);

 private:
  void fail(std::vector<Event>& out, std::string why);
  std::size_t headerSize() const;  // once the first two bytes are in
  std::size_t limit_;
  std::string head_;        // the current frame's header, as it arrives
  std::string control_;     // a control frame's payload
  std::string message_;     // the data message so far
  std::uint64_t left_ = 0;  // payload bytes of the current frame still to come
  bool inFrame_ = false, inMessage_ = false, fin_ = false, done_ = false;
  Opcode op_ = Opcode::Text;
};

// A document given as text becomes a navigation to a data URL rather than a document written
// into the current one, so that the scripts added for new documents run before its own.
std::string HtmlDataUrl(std::string_view html);

// The page's script that hands a posted text to the listeners of window.chrome.webview; the text
// is a JSON string literal there, so no content can end the expression early.
std::string DispatchScript(std::string_view text);

// What the page's shim reported through the binding, by the tag it puts first.
struct PageReport {
  enum class Kind { None, Message, Title, Fullscreen } What = Kind::None;
  std::string Text;         // the message or the title
  bool Fullscreen = false;  // entered (true) or left
};
// A posted string is tagged "s" and anything else "o": only a non-empty string is a message, as
// with the runtime, whose pages post JSON text.
PageReport ReadPageReport(std::string_view payload);

// The key a Windows virtual-key code stands for, as the input domain names it.
struct KeyInfo {
  std::string Key;   // "Enter", "a", "A", "Unidentified"
  std::string Code;  // "Enter", "KeyA", "" when unknown
  std::string Text;  // what the key types; empty for keys that type nothing
};
inline constexpr int kModifierAlt = 1, kModifierCtrl = 2, kModifierMeta = 4, kModifierShift = 8;
KeyInfo KeyForVirtualKey(std::uint32_t vk, int modifiers);

// The browser's network error text ("net::ERR_NAME_NOT_RESOLVED") as the view's web error
// status number: the contract's callers compare against the runtime's numbering.
int WebErrorStatus(std::string_view netError);
// The lower-cased scheme of a URL; empty when it has none.
std::string SchemeOf(std::string_view url);
// Whether the browser fetches addresses of the scheme itself (its request interception sees
// them): the web's, and the documents it makes in place.
bool Fetched(std::string_view scheme);
inline constexpr int kStatusUnknown = 0, kStatusOperationCanceled = 14;

// The script every document gets first: window.chrome.webview over the binding, and the title
// reports.
std::string ShimScript();
inline constexpr const char* kBinding = "__quvWebviewHost";
inline constexpr const char* kDispatch = "__quvWebviewDispatch";

}  // namespace quv::webview::cdp_internal
