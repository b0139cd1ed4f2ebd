// The stand-in runtime's drawing mode: the steps between the child window and the page.
#include <gtest/gtest.h>

#include <cstdint>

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
