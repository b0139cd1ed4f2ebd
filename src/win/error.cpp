/*
 * Turns an error number into readable text through FormatMessageW, falling back to the bare number
 * when no message comes back or trimming leaves nothing.
 */
#include "win/error.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {

std::string ErrorText(std::uint32_t code) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE from = nullptr;
  // With the base at 12000, code 12002 is looked up in winhttp.dll and code 5 in the system table.
  // A null module handle also leads to the system table.
  if (code >= WINHTTP_ERROR_BASE && code < WINHTTP_ERROR_BASE + 200) {
    from = GetModuleHandleW(L"winhttp.dll");
  }
  flags |= from ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocated this buffer, so it is freed on each return path.
  const UniqueLocal owned(text);
  if (n == 0) return "ошибка " + std::to_string(code);
  const std::string out(TrimSpace(Narrow(std::wstring_view(text, n))));
  return out.empty() ? "ошибка " + std::to_string(code) : out;
}

std::string LastErrorText() {
  return ErrorText(GetLastError());
}

}  // namespace quv::win
