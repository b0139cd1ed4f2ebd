// The system's own text for a Win32 error code.
#pragma once

#include <cstdint>
#include <string>

namespace quv::win {

// The message Windows gives for the code (from the system, or from winhttp.dll for WinHTTP's
// codes), trimmed; "ошибка N" when there is none.
std::string ErrorText(std::uint32_t code);
// ErrorText of GetLastError().
std::string LastErrorText();

}  // namespace quv::win
