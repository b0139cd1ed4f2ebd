// UTF-8 <-> UTF-16 at the Win32 boundary.
#pragma once

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace quv::win {

// Copying unit by unit keeps surrogate pairs intact, since wchar_t is 16 bits wide on Windows.
inline std::wstring Wide(std::string_view utf8) {
  const std::u16string s = Utf8ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

// Reads the caller's units in place, without an intermediate copy.
inline std::string Narrow(std::wstring_view wide) {
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace quv::win
