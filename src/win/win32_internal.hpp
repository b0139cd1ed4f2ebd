// The pure steps of the Win32 layer: text conversion at the boundary, fixed-array cutting, the
// clipboard's length rule, the hand-over payload and the tick arithmetic. No <windows.h>, so the
// native tests reach them too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace quv::win::internal {

// UTF-16 for a Win32 call; nothing for a text holding a NUL, which the call would read cut short
// (the caller passes a null pointer then).
inline std::optional<std::u16string> toUtf16(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  return Utf8ToUtf16(utf8);
}

// Writes text into a fixed array of `size` units with a closing NUL, cut to size - 1 units. A NUL
// text is written empty; a surrogate pair that the cut would split is left out whole, so the
// array never ends in half a character.
inline void copyCut(std::string_view utf8, std::span<char16_t> out) {
  if (out.empty()) return;
  const std::u16string wide = toUtf16(utf8).value_or(std::u16string());
  std::size_t n = std::min(wide.size(), out.size() - 1);
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::copy_n(wide.data(), n, out.data());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), u'\0');
}

// The clipboard's text from a locked block of `units` UTF-16 units: it ends at the first NUL
// within min(units, limit + 1); longer than limit is refused, never cut.
inline std::optional<std::u16string_view> clipboardText(const char16_t* data, std::size_t units,
                                                        std::size_t limit) {
  const std::size_t avail = std::min(units, limit == SIZE_MAX ? limit : limit + 1);
  const std::u16string_view all(data, avail);
  const std::u16string_view text = all.substr(0, std::min(all.find(u'\0'), all.size()));
  if (text.size() > limit) return std::nullopt;
  return text;
}


// The bytes that travel: the UTF-8 text, or one zero byte for an empty text, so that the
// receiver always finds a buffer to read.
inline std::string copyDataBytes(std::string_view text) {
  return text.empty() ? std::string(1, '\0') : std::string(text);
}

// Milliseconds from the last input's tick to now on the 32-bit tick counter; unsigned
// subtraction keeps it right across the counter's wrap every 49.7 days.
constexpr std::uint32_t idleSince(std::uint32_t nowTick, std::uint32_t lastInputTick) {
  return nowTick - lastInputTick;
}

}  // namespace quv::win::internal
