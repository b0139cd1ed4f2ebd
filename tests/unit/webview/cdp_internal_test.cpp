/*
 * Checks the pieces that carry the browser's debugging protocol: cutting the byte stream into
 * messages at NULs, building the command line, the data URL and the script that hands text to the
 * page, and reading back page reports, keys and network errors. FrameSplitter is the one piece
 * here that keeps state between calls: it holds an unfinished message until its NUL arrives and
 * stops for good once a message passes its limit. The others are tested as plain functions from
 * input to result.
 */
#include "webview/cdp_internal.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/crypto.hpp"

namespace quv::webview::cdp_internal {
namespace {

using Messages = std::vector<std::string>;

TEST(CdpFrames, SplitsAtEveryNulWhereverReadsEnd) {
  struct Case {
    const char* name;
    std::vector<std::string_view> reads;
    Messages messages;
    // Bytes still held after the last read because no NUL has ended them yet.
    std::size_t pending;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"one whole", {"{\"id\":1}\0"sv}, {"{\"id\":1}"}, 0},
      {"two in one read", {"a\0b\0"sv}, {"a", "b"}, 0},
      {"split inside", {"{\"id\"", ":1}\0"sv}, {"{\"id\":1}"}, 0},
      {"split at the NUL", {"abc", "\0"sv}, {"abc"}, 0},
      {"tail kept", {"a\0bc"sv}, {"a"}, 2},
      {"empty message", {"\0x\0"sv}, {"", "x"}, 0},
      {"byte by byte", {"a", "b", "\0"sv, "c", "\0"sv}, {"ab", "c"}, 0},
  };
  for (const Case& c : cases) {
    // One splitter serves all reads of a case, since a message may begin in one read and end in a
    // later one.
    FrameSplitter splitter;
    Messages got;
    for (std::string_view read : c.reads) {
      for (std::string& m : splitter.Feed(read)) got.push_back(std::move(m));
    }
    EXPECT_EQ(got, c.messages) << c.name;
    EXPECT_EQ(splitter.Pending(), c.pending) << c.name;
  }
}

TEST(CdpFrames, LargeMessageAcrossManyReads) {
  const std::string big(3 << 20, 'x');
  FrameSplitter splitter;
  Messages got;
  // 3 MiB in reads of 64 KiB makes 48 calls, none with a NUL, so nothing may come out yet.
  for (std::size_t at = 0; at < big.size(); at += 65536) {
    for (auto& m : splitter.Feed(std::string_view(big).substr(at, 65536))) got.push_back(m);
  }
  EXPECT_TRUE(got.empty());
  // The first byte ends the large message and the rest is a second one. The length is given
  // because a view made from the bare literal would stop at that first NUL.
  got = splitter.Feed(std::string_view("\0{}\0", 4));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(got[1], "{}");
}

TEST(CdpFrames, AMessagePastTheLimitBreaksTheSplitter) {
  FrameSplitter splitter(8);
  // Exactly 8 bytes are still allowed; the NUL does not count towards the limit.
  EXPECT_EQ(splitter.Feed(std::string_view("12345678\0", 9)), Messages{"12345678"});
  EXPECT_TRUE(splitter.Feed("1234").empty());
  EXPECT_FALSE(splitter.Broken());
  // Past the limit across reads, and nothing is held or given afterwards.
  EXPECT_TRUE(splitter.Feed(std::string_view("56789\0{}\0", 9)).empty());
  EXPECT_TRUE(splitter.Broken());
  EXPECT_EQ(splitter.Pending(), 0u);
  EXPECT_TRUE(splitter.Feed(std::string_view("{}\0", 3)).empty());
}

TEST(CdpArguments, FixedSwitchesThenTheCallersSplitAtSpaces) {
  const auto args = BrowserArguments("/tmp/u d", " --a  --b=1 ");
  ASSERT_GE(args.size(), 3u);
  // The caller's switches come last, and the doubled and outer spaces must not leave empty
  // arguments among them.
  EXPECT_EQ(args[args.size() - 2], "--a");
  EXPECT_EQ(args.back(), "--b=1");
  auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  EXPECT_TRUE(has("--headless"));
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  EXPECT_TRUE(has("--user-data-dir=/tmp/u d"));  // one argument, spaces and all
  EXPECT_TRUE(has("--host-resolver-rules=MAP * ~NOTFOUND"));
  // With no switches from the caller there are exactly two arguments fewer, whatever the number of
  // fixed ones.
  EXPECT_EQ(BrowserArguments("/d", "").size(), args.size() - 2);
  // The port transport: the browser picks a free port and names it in its profile; never a pipe.
  const auto port = BrowserArguments("/d", "", Link::Port);
  auto portHas = [&](std::string_view a) { return std::find(port.begin(), port.end(), a) != port.end(); };
  EXPECT_TRUE(portHas("--remote-debugging-port=0"));
  EXPECT_FALSE(portHas("--remote-debugging-pipe"));
  EXPECT_TRUE(portHas("--user-data-dir=/d"));
}

TEST(CdpDataUrl, CarriesTheExactBytes) {
  const std::string html = "<p>Привет</p>\0<script>\"'</script>" + std::string(1 << 20, 'z');
  const std::string url = HtmlDataUrl(html);
  const std::string prefix = "data:text/html;charset=utf-8;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  // Base64 keeps quotes, angle brackets and Cyrillic from needing any escape in the URL, so
  // decoding must give back the same bytes.
  EXPECT_EQ(Base64Decode(std::string_view(url).substr(prefix.size())), html);
}

TEST(CdpDispatch, TextIsOneStringLiteral) {
  // Whatever the text, the script is the call with one JSON string: nothing after it, and the
  // characters that could end a string or a script are escaped.
  for (std::string_view text : {"plain", "\"); alert(1); (\"", "</script><script>x()</script>",
                                "line\nbreak\u2028", "Привет, мир", "\\\"", ""}) {
    const std::string script = DispatchScript(text);
    // The check for the function comes first, so the script does nothing on a page that has not
    // defined it.
    const std::string head = std::string("window.") + kDispatch + " && window." + kDispatch + "(\"";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with("\")")) << script;
    // Starts one character early to take in the opening quote and leaves off the closing
    // parenthesis, so the view is the literal with both its quotes.
    const std::string_view literal =
        std::string_view(script).substr(head.size() - 1, script.size() - head.size());
    EXPECT_EQ(literal.find('<'), std::string_view::npos) << script;
    EXPECT_EQ(literal.find('\n'), std::string_view::npos) << script;
  }
}

TEST(CdpPageReport, OnlyNonEmptyStringsAreMessages) {
  // The first character of a payload tells its kind and the rest is the value. An empty title is
  // still a title, but an empty message is nothing, and a full-screen report must be exactly 1 or
  // 0.
  struct Case {
    std::string_view payload;
    PageReport::Kind kind;
    std::string text;
    bool fullscreen;
  };
  using K = PageReport::Kind;
  const Case cases[] = {
      {"s{\"a\":\"ready\"}", K::Message, "{\"a\":\"ready\"}", false},
      {"s", K::None, "", false},  // an empty string is not heard
      {"o", K::None, "", false},  // an object is not heard
      {"", K::None, "", false},
      {"tЗаголовок", K::Title, "Заголовок", false},
      {"t", K::Title, "", false},
      {"f1", K::Fullscreen, "", true},
      {"f0", K::Fullscreen, "", false},
      {"f2", K::None, "", false},
      {"x?", K::None, "", false},
  };
  for (const Case& c : cases) {
    const PageReport r = ReadPageReport(c.payload);
    EXPECT_EQ(r.What, c.kind) << c.payload;
    EXPECT_EQ(r.Text, c.text) << c.payload;
    EXPECT_EQ(r.Fullscreen, c.fullscreen) << c.payload;
  }
}

TEST(CdpKeys, VirtualKeysAsTheInputDomainNamesThem) {
  // For letters and digits the virtual key equals the upper-case ASCII character, and Shift
  // decides the case of key and text. Enter types a carriage return, while keys that type nothing
  // have empty text. A key that is not known is still named, with an empty code.
  struct Case {
    std::uint32_t vk;
    int modifiers;
    const char* key;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {'A', 0, "a", "KeyA", "a"},
      {'Z', kModifierShift, "Z", "KeyZ", "Z"},
      {'7', 0, "7", "Digit7", "7"},
      {0x0D, 0, "Enter", "Enter", "\r"},
      {0x1B, 0, "Escape", "Escape", ""},
      {0x20, 0, " ", "Space", " "},
      {0x25, 0, "ArrowLeft", "ArrowLeft", ""},
      {0x70, 0, "F1", "F1", ""},
      {0x7B, 0, "F12", "F12", ""},
      {0xFF, 0, "Unidentified", "", ""},
  };
  for (const Case& c : cases) {
    const KeyInfo k = KeyForVirtualKey(c.vk, c.modifiers);
    EXPECT_EQ(k.Key, c.key) << c.vk;
    EXPECT_EQ(k.Code, c.code) << c.vk;
    EXPECT_EQ(k.Text, c.text) << c.vk;
  }
}

TEST(CdpStatus, NetworkErrorsToWebErrorStatus) {
  EXPECT_EQ(WebErrorStatus("net::ERR_NAME_NOT_RESOLVED"), 13);
  EXPECT_EQ(WebErrorStatus("net::ERR_ABORTED"), kStatusOperationCanceled);
  EXPECT_EQ(WebErrorStatus("net::ERR_CONNECTION_REFUSED"), 12);
  EXPECT_EQ(WebErrorStatus("net::ERR_TIMED_OUT"), 7);
  // An error name that is not in the table, like an empty one, falls back to the unknown status.
  EXPECT_EQ(WebErrorStatus("net::ERR_SOMETHING_NEW"), kStatusUnknown);
  EXPECT_EQ(WebErrorStatus(""), kStatusUnknown);
}

}  // namespace
}  // namespace quv::webview::cdp_internal
