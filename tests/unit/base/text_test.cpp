#include "base/text.hpp"

#include <gtest/gtest.h>

namespace quv {
namespace {

TEST(Text, Utf16RoundTripKeepsEveryPlane) {
  const std::string text = "Quv — подключено 🎮 a";
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 21u);  // the emoji is one surrogate pair
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Text, BrokenInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");            // truncated sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong slash
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");          // lone surrogate
  EXPECT_FALSE(ValidUtf8("ok\x80"));
  EXPECT_TRUE(ValidUtf8("ок \xEF\xBF\xBD"));  // a real U+FFFD is valid
  EXPECT_EQ(ToValidUtf8("a\x80\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"  abc \t\r\n", "abc"},
      {"\u00A0\u3000id\u2003", "id"},
      {"\u0085x\u2028", "x"},
      {"\uFEFFx", "\uFEFFx"},  // the byte-order mark is not white space
      {"a b", "a b"},
      {" \n ", ""},
      {"", ""},
      {"x\xFF ", "x\xFF"},  // a broken byte is kept, not eaten
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

// A host in a question reads as what it is: nothing hidden or reordered, every label in ASCII.
TEST(Text, HostForPeopleShowsWhatTheHostIs) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"evil.example", "evil.example"},
      {"Sub.Quv.EXAMPLE", "sub.quv.example"},
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},                 // bücher
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
       "xn--e1afmkfd.xn--p1ai"},                                              // пример.рф
      {"evil\xE2\x80\xAEmoc.elpmaxe", "evilmoc.elpmaxe"},                  // U+202E
      {"qu\xE2\x80\x8Bv.example", "quv.example"},                          // U+200B
      {"\xEF\xBB\xBFquv.example\x07", "quv.example"},                     // BOM, a control
      {"\xE4\xBE\x8B\xE3\x80\x82test", "xn--fsq.test"},                 // 例。test
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostForPeople(c.in), c.out) << c.in;
  // A hostile link's megabyte of distinct letters is cut, at once, and says so.
  std::string huge;
  for (char32_t c = 0x4E00; huge.size() < (1u << 20); ++c) AppendUtf8(huge, c);
  const std::string shown = HostForPeople(huge);
  EXPECT_TRUE(shown.starts_with("xn--")) << shown;
  EXPECT_TRUE(shown.ends_with("…"));
  EXPECT_LE(shown.size(), 253u + std::string("…").size());
}

TEST(Text, AsciiLowerLeavesOtherLettersAlone) {
  EXPECT_EQ(AsciiLower("MerVo:ABC Ü Ж"), "mervo:abc Ü Ж");
  EXPECT_TRUE(EqualFold("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Ж", "ж"));  // ASCII letters only
  EXPECT_FALSE(EqualFold(".exe", ".exe "));
  EXPECT_FALSE(EqualFold("[", "{"));  // no folding beyond letters
}

TEST(Text, Utf16WithoutUnpairedSurrogatesIsValid) {
  EXPECT_TRUE(ValidUtf16(u"a\U0001F3AEb"));
  EXPECT_TRUE(ValidUtf16(u""));
  EXPECT_FALSE(ValidUtf16(std::u16string(u"a") + char16_t(0xD800)));
  EXPECT_FALSE(ValidUtf16(std::u16string(1, char16_t(0xDC00)) + u"x"));
  EXPECT_FALSE(ValidUtf16(std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}));
}

TEST(Text, QuoteEscapesLikeALiteral) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"120.0.2210.91", "\"120.0.2210.91\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {"\x01\x7F", "\"\\x01\\x7f\""},
      {"bad\xFF", "\"bad\\xff\""},
      {"ключ", "\"ключ\""},
      {"\u200B", "\"\\u200b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Text, WindowsArgQuotesOnlyWhatWouldSplitOrVanish) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"--launch-product=x", "--launch-product=x"},
      {R"(C:\Games\a.exe)", R"(C:\Games\a.exe)"},  // backslashes alone mean nothing
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(x\"y)", R"("x\\\"y")"},            // a backslash before a quote is doubled
      {R"(dir\ with space\)", R"("dir\ with space\\")"},  // and before the closing quote
      {R"(a\\b c)", R"("a\\b c")"},          // elsewhere it stays single
      {R"(" --evil)", R"("\" --evil")"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsArg(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quv
