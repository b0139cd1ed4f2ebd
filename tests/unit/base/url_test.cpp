#include "base/url.hpp"

#include <gtest/gtest.h>

namespace quv {
namespace {

TEST(Url, ParsesThePartsAndWritesThemBack) {
  const struct {
    std::string in;
    std::string scheme, host, hostname, port, path, query, fragment, written;
  } cases[] = {
      {"HTTPS://Sub.Example:8443/sub/T?x=1#frag", "https", "Sub.Example:8443", "Sub.Example",
       "8443", "/sub/T", "x=1", "frag", "https://Sub.Example:8443/sub/T?x=1#frag"},
      {"https://h.example/a%20b/c", "https", "h.example", "h.example", "", "/a b/c", "", "",
       "https://h.example/a%20b/c"},
      {"https://[2001:db8::1]:443/x", "https", "[2001:db8::1]:443", "2001:db8::1", "443", "/x", "",
       "", "https://[2001:db8::1]:443/x"},
      {"https://h.example", "https", "h.example", "h.example", "", "", "", "", "https://h.example"},
      {"https://h.example:/p", "https", "h.example:", "h.example", "", "/p", "", "",
       "https://h.example:/p"},
      {"https://h.example/p?", "https", "h.example", "h.example", "", "/p", "", "",
       "https://h.example/p?"},
      {"vless://uuid@host.example:443?type=ws#Name%20one", "vless", "host.example:443",
       "host.example", "443", "", "type=ws", "Name one",
       "vless://uuid@host.example:443?type=ws#Name%20one"},
      {"https://h.example/%D0%B6", "https", "h.example", "h.example", "", "/\xD0\xB6", "", "",
       "https://h.example/%D0%B6"},
      {"https://h.example/a%2Fb", "https", "h.example", "h.example", "", "/a/b", "", "",
       "https://h.example/a%2Fb"},  // the written escape of "/" is kept
      {"/relative/path?q", "", "", "", "", "/relative/path", "q", "", "/relative/path?q"},
      {"file:///C:/x", "file", "", "", "", "/C:/x", "", "", "file:///C:/x"},
      // A path that begins with "//" once decoded and has no authority is written after a dot
      // segment, so that it does not read back as an authority.
      {"mervo:/%2Fa`b", "mervo", "", "", "", "//a`b", "", "", "mervo:/.//a%60b"},
      {"/%2Fa`b", "", "", "", "", "//a`b", "", "", "/.//a%60b"},
      {"///o.example/a", "", "", "", "", "///o.example/a", "", "", "/.///o.example/a"},
  };
  for (const auto& c : cases) {
    const auto u = ParseUrl(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error();
    EXPECT_EQ(u->Scheme, c.scheme) << c.in;
    EXPECT_EQ(u->Host, c.host) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
    EXPECT_EQ(u->Path, c.path) << c.in;
    EXPECT_EQ(u->RawQuery, c.query) << c.in;
    EXPECT_EQ(u->Fragment, c.fragment) << c.in;
    EXPECT_EQ(u->String(), c.written) << c.in;
    const auto again = ParseUrl(c.written);
    ASSERT_TRUE(again.has_value()) << c.written << ": " << again.error();
    EXPECT_EQ(again->String(), c.written);
    EXPECT_TRUE(u->Opaque.empty()) << c.in;
  }
}

TEST(Url, SchemeWithoutSlashIsOpaque) {
  const auto u = ParseUrl("mailto:someone@example.com");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Scheme, "mailto");
  EXPECT_EQ(u->Opaque, "someone@example.com");
  EXPECT_EQ(u->Host, "");
  EXPECT_EQ(u->String(), "mailto:someone@example.com");
  const auto mervo = ParseUrl("MERVO://add?url=https%3A%2F%2Fs.example%2Fsub%2FT");
  ASSERT_TRUE(mervo.has_value());
  EXPECT_EQ(mervo->Scheme, "mervo");
  EXPECT_EQ(mervo->Host, "add");
  EXPECT_EQ(mervo->RawQuery, "url=https%3A%2F%2Fs.example%2Fsub%2FT");
}

TEST(Url, UserInformation) {
  const auto u = ParseUrl("socks://us%40er:p%3Ass@h.example:1080");
  ASSERT_TRUE(u.has_value()) << u.error();
  ASSERT_TRUE(u->User.has_value());
  EXPECT_EQ(u->User->Username, "us@er");
  EXPECT_EQ(u->User->Password, "p:ss");
  EXPECT_EQ(u->String(), "socks://us%40er:p%3Ass@h.example:1080");
  // The last "@" ends the user part.
  const auto two = ParseUrl("ss://a@b@h.example:8388");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->User->Username, "a@b");
  EXPECT_EQ(two->Hostname(), "h.example");
}

TEST(Url, RefusesMalformedReferences) {
  const char* bad[] = {
      "https://h.example/a%2",      // short escape
      "https://h.example/a%zz",     // not hex
      "https://h.example:80a/",     // port not all digits
      "https://h.example:-1/",      // same
      "https://[::1/",              // bracket not closed
      "https://[::1]x/",            // junk after the bracket
      "https://h ost.example/",     // space in host
      "https://h%41.example/",      // escaped ASCII in host
      "https://h.example/\x01",     // control character
      "https://h.example/\x7f",     // DEL
      ":no-scheme",                 // empty scheme
      "1:b/c",                      // relative path with a colon in the first segment
      "https://us er@h.example/",   // space in user part
      "https://h.example/#bad%zz",  // bad escape in fragment
  };
  for (const char* text : bad) EXPECT_FALSE(ParseUrl(text).has_value()) << text;
  EXPECT_EQ(ParseUrl("a:b/c:d")->Opaque, "b/c:d");  // a scheme makes the colon harmless
}

TEST(Url, EscapingRules) {
  EXPECT_EQ(UrlEscape("a b/c?d", UrlPart::Path), "a%20b/c%3Fd");
  EXPECT_EQ(UrlEscape("a b/c?d", UrlPart::PathSegment), "a%20b%2Fc%3Fd");
  EXPECT_EQ(UrlEscape("a b&c", UrlPart::QueryComponent), "a+b%26c");
  EXPECT_EQ(UrlEscape("ж", UrlPart::Path), "%D0%B6");
  EXPECT_EQ(UrlUnescape("a+b%20c", UrlPart::PathSegment), "a+b c");
  EXPECT_EQ(UrlUnescape("a+b%20c", UrlPart::QueryComponent), "a b c");
  EXPECT_FALSE(UrlUnescape("100%", UrlPart::Path).has_value());
}

TEST(Url, LooseQueryHelpers) {
  EXPECT_EQ(
      QueryParams("a=1&&b&a=2&c=%41%zz&d%20=x+y"),
      (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}, {"c", "%41%zz"}, {"d ", "x+y"}}));
  EXPECT_EQ(UnescapeLoose("a%20b+c"), "a b+c");
  EXPECT_EQ(UnescapeLoose("50%"), "50%");
}

TEST(Url, PortNumbers) {
  const struct {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"443", 443},       {"1", 1},           {"65535", 65535},     {"00080", 80},
      {"0", std::nullopt}, {"65536", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
      {"+80", std::nullopt}, {"8 0", std::nullopt}, {"000080", std::nullopt},
      // Would wrap around to 80 in a 32-bit reading.
      {"4294967376", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PortNumber(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quv
