// The drawing mode's pure steps: pixels to the page's CSS pixels, the wheel, which keys the
// program hears of first, and the frames it accepts. No Windows header, so that the native unit
// tests reach them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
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

// The width and height a JPEG's frame header states, read before any decoder sees the bytes (a
// decoder may allocate for them at once); nothing for bytes that are no JPEG or end before it.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> JpegSize(std::string_view b) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  for (std::size_t at = 2;;) {
    while (at < b.size() && byte(at) == 0xFF) ++at;  // fill bytes before a marker
    if (at >= b.size()) return std::nullopt;
    const std::uint8_t marker = byte(at++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before a frame
    if (at + 2 > b.size()) return std::nullopt;
    const std::size_t length = byte(at) << 8 | byte(at + 1);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 7 > b.size()) return std::nullopt;
      const std::uint32_t height = byte(at + 3) << 8 | byte(at + 4);
      const std::uint32_t width = byte(at + 5) << 8 | byte(at + 6);
      return std::pair{width, height};
    }
    at += length;
  }
}

}  // namespace standin::drawing::internal
