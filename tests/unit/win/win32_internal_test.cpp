#include "win/win32_internal.hpp"

#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace quv::win::internal {
namespace {

template <std::size_t N>
std::u16string written(const std::array<char16_t, N>& array) {
  return std::u16string(array.data());
}

TEST(Win32Text, ATextHoldingNulIsPassedAsNoString) {
  EXPECT_EQ(toUtf16("Quv — связь"), u"Quv — связь");
  EXPECT_EQ(toUtf16(""), u"");
  EXPECT_EQ(toUtf16(std::string_view("a\0b", 3)), std::nullopt);
  EXPECT_EQ(toUtf16(std::string_view("\0", 1)), std::nullopt);
}

TEST(Win32Text, FixedArraysKeepTheirLastUnitForTheNul) {
  // The shell's three arrays: tip 128, balloon title 64, balloon text 256 units.
  const struct {
    std::size_t array;
    std::size_t length;
    std::size_t kept;
  } cases[] = {{128, 200, 127}, {128, 127, 127}, {128, 128, 127}, {128, 5, 5},
               {64, 64, 63},    {64, 0, 0},      {256, 300, 255}, {256, 255, 255}};
  for (const auto& c : cases) {
    std::vector<char16_t> out(c.array, u'x');
    copyCut(std::string(c.length, 'a'), out);
    EXPECT_EQ(std::u16string(out.data()), std::u16string(c.kept, u'a'))
        << c.array << " " << c.length;
    EXPECT_EQ(out.back(), u'\0');
  }
}

TEST(Win32Text, CuttingCountsUtf16UnitsAndNeverSplitsAPair) {
  std::array<char16_t, 4> out{};
  copyCut("Ж🎮", out);  // 1 + 2 units: fits in 3
  EXPECT_EQ(written(out), u"Ж🎮");
  copyCut("ЖЖ🎮", out);  // the pair would straddle the cut: left out whole
  EXPECT_EQ(written(out), u"ЖЖ");
  EXPECT_EQ(out[2], u'\0');
  copyCut("жжжж", out);
  EXPECT_EQ(written(out), u"жжж");
}

TEST(Win32Text, ANulTextIsWrittenEmpty) {
  std::array<char16_t, 8> out;
  out.fill(u'x');
  copyCut(std::string_view("tip\0more", 8), out);
  EXPECT_EQ(written(out), u"");
  EXPECT_EQ(out.back(), u'\0');
}

TEST(Win32Clipboard, TextEndsAtItsNulAndALongerOneIsRefused) {
  const std::u16string block = u"abcdef\0garbage";
  const struct {
    std::size_t units;  // of the locked block
    std::size_t limit;
    std::optional<std::u16string> want;
  } cases[] = {
      {block.size(), 6, u"abcdef"},     // exactly the limit
      {block.size(), 5, std::nullopt},  // one unit longer: refused, not cut
      {block.size(), 100, u"abcdef"},   // ends at the NUL, the rest of the block ignored
      {3, 10, u"abc"},                  // no NUL inside the block: ends with the block
      {3, 2, std::nullopt},
      {0, 10, u""},
      {block.size(), 0, std::nullopt},
      {block.size(), std::numeric_limits<std::size_t>::max(), u"abcdef"},
  };
  for (const auto& c : cases) {
    const auto got = clipboardText(block.data(), c.units, c.limit);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.units << " " << c.limit;
    if (got && c.want) {
      EXPECT_EQ(std::u16string(*got), *c.want);
    }
  }
}

TEST(Win32HandOver, MagicAndPayload) {
  EXPECT_EQ(platform::kHandOverMagic, 0x515556u);  // 'V' lowest, then 'U', then 'Q'
  EXPECT_EQ(copyDataBytes(""), std::string(1, '\0'));
  EXPECT_EQ(copyDataBytes("quv://setup/ключ"), "quv://setup/ключ");
}

TEST(Win32Idle, TheTickDifferenceSurvivesTheCounterWrap) {
  EXPECT_EQ(idleSince(5000, 2000), 3000u);
  EXPECT_EQ(idleSince(100, 0xFFFFFF00u), 356u);  // input 256 ms before the wrap, now 100 after
  EXPECT_EQ(idleSince(0, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(idleSince(7, 7), 0u);
}

}  // namespace
}  // namespace quv::win::internal
