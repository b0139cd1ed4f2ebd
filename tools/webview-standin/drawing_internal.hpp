// The drawing mode's pure steps: pixels to the page's CSS pixels, the wheel, which keys the
// program hears of first, and the frames it accepts. No Windows header, so that the native unit
// tests reach them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace standin::drawing::internal {

// The backend's modifier bits (its input domain's).
inline constexpr int kAlt = 1, kCtrl = 2, kMeta = 4, kShift = 8;

enum class Pointer { Move, Down, Up };
enum class Button { None, Left, Middle, Right };

// A window's pixels per CSS pixel: its DPI over 96, 1 for a DPI that makes no sense.
inline double CssScale(int dpi) { return dpi >= 24 && dpi <= 96 * 8 ? dpi / 96.0 : 1.0; }

// A coordinate of the child window in the page's CSS pixels (rounded down, as the browser
// takes a pixel's top-left).
inline int ToCss(int pixels, double scale) {
  return static_cast<int>(std::floor(pixels / scale));
}

// One notch of the wheel (120) scrolls 100 CSS pixels, as the browser's own window does; the
// wheel turned away from the user scrolls up (a negative deltaY). The horizontal wheel's
// positive delta scrolls right.
inline std::pair<double, double> WheelDelta(int delta, bool horizontal) {
  const double css = delta * 100.0 / 120.0;
  return horizontal ? std::pair{css, 0.0} : std::pair{0.0, -css};
}

// The runtime raises its accelerator key event for a key pressed with Ctrl or Alt, and for a
// key that types no character; other keys go to the page alone.
inline bool IsAccelerator(int modifiers, bool typesCharacter) {
  return (modifiers & (kCtrl | kAlt)) != 0 || !typesCharacter;
}

// The largest frame decoded: the page's size comes from the browser, which draws what a site
// asks for; a frame's bitmap never grows past 4096 x 4096 pixels (64 MiB), nor a side past 8192.
inline constexpr std::uint64_t kMostFramePixels = 4096ull * 4096ull;
inline constexpr std::size_t kMostFrameBytes = 32u << 20;
inline bool FrameSizeAllowed(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= 8192 && height <= 8192 &&
         width * height <= kMostFramePixels;
}

}  // namespace standin::drawing::internal
