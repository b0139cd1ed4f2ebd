/*
 * Runs tables of sample texts through the pattern functions: link-like runs inside free text,
 * whole-text tests for ids and keys, picture paths, and the offsets of marks at the end of a name.
 * Each test loops over a local table and prints the input on failure, so a rule is extended by
 * adding a row. The tests share no state.
 */
#include "setup/patterns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quv {
namespace {

constexpr auto npos = std::string_view::npos;

// A prefix is found in any letter case and in mid-word, and the run keeps the text's own spelling.
// Besides white space, a quote or « ends it: "abc'def" stops after abc.
TEST(Patterns, LinkLikeRuns) {
  const struct {
    std::string text;
    std::vector<std::string_view> want;
  } cases[] = {
      {"see https://a.test/x, ok", {"https://a.test/x,"}},
      {"HtTpS://A.test/«x»", {"HtTpS://A.test/"}},
      {"MERVO://ADD?URL=abc'def", {"MERVO://ADD?URL=abc"}},
      {"https:// https://b", {"https://b"}},  // a prefix needs one character after it
      {"xhttps://a\thttps://b\vc", {"https://a", "https://b\vc"}},           // \v is not \s in RE2
      {"https://путь/ключ\u00A0дальше", {"https://путь/ключ\u00A0дальше"}},  // neither is U+00A0
      {"mervo://add?u=1 https://c", {"https://c"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkLikeRuns(c.text), c.want) << c.text;
}

// The whole text must match, so even a final newline is refused. For probe keys the length
// boundary is eight characters: a1234567 passes, a12345678 does not.
TEST(Patterns, WholeTextMatchers) {
  const struct {
    std::string text;
    bool hy, probe;
  } cases[] = {
      {"dehy-1", true, false},     {"hy-1", false, false},  {"de-hy-1", false, false},
      {"Dehy-1", false, false},    {"dehy-", false, false}, {"dehy-12a", false, false},
      {"dehy-1\n", false, false},  {"eu", false, true},     {"a1234567", false, true},
      {"a12345678", false, false}, {"1eu", false, false},   {"", false, false},
      {"eU", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHyEntranceId(c.text), c.hy) << c.text;
    EXPECT_EQ(IsProbeKey(c.text), c.probe) << c.text;
  }
}

// The folder may have 40 characters and the file name 80, not counting the extension; one more of
// either is refused.
TEST(Patterns, ArtPaths) {
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"/s/games/cs2/cover.webp", true},
      {"/s/games/a_b-c/x.y-z_1.png", true},
      {"/s/games/g/a.png.jpg", true},
      {"/s/games/g/.jpg", false},  // the name before the extension needs a character...
      {"/s/games/g/..jpg", true},  // ...which may itself be a dot
      {"/s/games/g/x.PNG", false},
      {"/s/games/g/x.gif", false},
      {"/s/games/g/sub/x.png", false},
      {"/s/games//x.png", false},
      {"/s/games/" + std::string(40, 'g') + "/x.png", true},
      {"/s/games/" + std::string(41, 'g') + "/x.png", false},
      {"/s/games/g/" + std::string(80, 'n') + ".webp", true},
      {"/s/games/g/" + std::string(81, 'n') + ".webp", false},
      {"/s/games/g/x y.png", false},
      {"/s/games/g/x.png\n", false},
      {"/S/games/g/x.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsArtPath(c.path), c.ok) << c.path;
}

TEST(Patterns, TrailingMarks) {
  const struct {
    std::string text;
    // Byte offsets of where the match starts, white space before the mark included: eight Cyrillic
    // letters of two bytes each give 16.
    std::size_t circled, games;
  } cases[] = {
      {"Германия ①", 16, npos},       {"Германия⑳ \n", 16, npos},
      {"Германия ㉑", npos, npos},  // U+3251 is past the range
      {"① Германия", npos, npos},     {"Финляндия · игры", npos, 18},
      {"Финляндия·игры  ", npos, 18}, {"Финляндия · ИГРЫ", npos, npos},
      {"Финляндия игры", npos, npos}, {"·игры", npos, 0},
      {"x\u00A0①", 3, npos},  // U+00A0 is not \s: the match starts at ①
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrailingCircledNumber(c.text), c.circled) << c.text;
    EXPECT_EQ(TrailingGamesMark(c.text), c.games) << c.text;
  }
}

}  // namespace
}  // namespace quv
