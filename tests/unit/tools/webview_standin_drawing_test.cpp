// The stand-in runtime's drawing mode: the steps between the child window and the page.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "drawing_internal.hpp"

namespace standin::drawing::internal {
namespace {

// Frame sizes come from the browser, which draws what a site asks for: nothing past the bound
// is decoded, and no product of two sides wraps around.
TEST(StandInDrawing, FramesPastTheBoundAreRefused) {
  struct Case {
    std::uint64_t w, h;
    bool allowed;
  } cases[] = {
      {1, 1, true},           {330, 480, true},          {1920, 1080, true},
      {4096, 4096, true},     {8192, 2048, true},        {0, 480, false},
      {330, 0, false},        {4096, 4097, false},       {8193, 1, false},
      {1, 8193, false},       {1ull << 32, 1, false},    {1ull << 32, 1ull << 32, false},
      {UINT64_MAX, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FrameSizeAllowed(c.w, c.h), c.allowed) << c.w << " x " << c.h;
}

// A frame's size is read from its header before a decoder sees it; bytes that are no JPEG, or
// that end before the header does, give none.
TEST(StandInDrawing, AJpegsStatedSizeIsReadFromItsFrameHeader) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::string soi = "\xFF\xD8";
  const std::string app0 = std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  // SOF0: length 17, precision 8, height 0x01E0 (480), width 0x014A (330), three components.
  const std::string sof0 = std::string("\xFF\xC0\x00\x11\x08\x01\xE0\x01\x4A\x03", 10) +
                           std::string(9, '\x01');
  const std::string huge = std::string("\xFF\xC2\x00\x11\x08\xFF\xDC\xFF\xDC\x03", 10) +
                           std::string(9, '\x01');
  const std::string dht = std::string("\xFF\xC4\x00\x04\x00\x00", 6);
  const std::string sos = std::string("\xFF\xDA\x00\x02", 4);
  struct Case {
    std::string bytes;
    Size size;
  } cases[] = {
      {soi + app0 + sof0, Size{{330, 480}}},
      {soi + "\xFF\xFF" + app0 + dht + sof0, Size{{330, 480}}},  // fill bytes, a table first
      {soi + huge, Size{{65500, 65500}}},                      // progressive, stated huge
      {soi + app0 + sos + sof0, std::nullopt},                 // image data before a frame
      {soi + app0, std::nullopt},                              // ends before a frame
      {(soi + app0 + sof0).substr(0, 26), std::nullopt},       // cut inside the frame header
      {std::string("\x89PNG\r\n\x1A\n", 8) + sof0, std::nullopt},
      {soi + std::string("\xFF\xE0\x00\x01", 4) + sof0, std::nullopt},  // a length under 2
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(JpegSize(c.bytes), c.size) << c.bytes.size() << " bytes";
  EXPECT_FALSE(FrameSizeAllowed(65500, 65500));
}

// The page's CSS pixels are the window's divided by its DPI over 96, so that a click lands on
// what is painted there; a DPI that makes no sense counts as 96.
TEST(StandInDrawing, WindowPixelsBecomeThePagesCssPixels) {
  struct Case {
    int dpi, pixels, css;
  } cases[] = {{96, 0, 0},    {96, 165, 165},   {144, 165, 110}, {144, 166, 110},
               {72, 75, 100}, {192, 479, 239},  {0, 165, 165},   {-96, 165, 165},
               {100000, 165, 165}, {96, -3, -3}};
  for (const Case& c : cases)
    EXPECT_EQ(ToCss(c.pixels, CssScale(c.dpi)), c.css) << c.dpi << " dpi, " << c.pixels << " px";
}

// The wheel turned away from the user (a positive delta) scrolls the page up; the horizontal
// wheel's positive delta scrolls right. One notch is 100 CSS pixels.
TEST(StandInDrawing, TheWheelScrollsTheWayItTurns) {
  EXPECT_EQ(WheelDelta(120, false), (std::pair{0.0, -100.0}));
  EXPECT_EQ(WheelDelta(-240, false), (std::pair{0.0, 200.0}));
  EXPECT_EQ(WheelDelta(120, true), (std::pair{100.0, 0.0}));
  EXPECT_EQ(WheelDelta(-60, true), (std::pair{-50.0, 0.0}));
}

// The program hears first of a key with Ctrl or Alt and of one that types nothing; a plain
// letter, with or without Shift, goes to the page alone.
TEST(StandInDrawing, TheProgramHearsFirstOfAcceleratorsOnly) {
  EXPECT_FALSE(IsAccelerator(0, true));
  EXPECT_FALSE(IsAccelerator(kShift, true));
  EXPECT_TRUE(IsAccelerator(kCtrl, true));
  EXPECT_TRUE(IsAccelerator(kAlt | kShift, true));
  EXPECT_TRUE(IsAccelerator(0, false));       // F5, Escape, the arrows
  EXPECT_TRUE(IsAccelerator(kShift, false));
}

}  // namespace
}  // namespace standin::drawing::internal
