// The headless browser backend's pure steps, reached by its unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quv::webview::cdp_internal {

// The debugging pipe carries one JSON text per message, each ended by a NUL byte. A read may end
// anywhere: inside a message, or after several.
class FrameSplitter {
 public:
  // The messages completed by these bytes, in order; the unfinished tail waits for more.
  std::vector<std::string> Feed(std::string_view bytes);
  std::size_t Pending() const { return partial_.size(); }

 private:
  std::string partial_;
};

// The fixed switches, then the caller's arguments split at spaces (empty pieces dropped).
std::vector<std::string> BrowserArguments(const std::string& userDataDir,
                                          std::string_view extra);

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
