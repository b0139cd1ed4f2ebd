// writeFile's Win32 part: the data folder is per-user already, so no ACL is set here.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>

#include "base/files_internal.hpp"
#include "base/text.hpp"

namespace quv::internal {

namespace {

// wchar_t is 16 bits on Windows, so UTF-16 units copy one for one and surrogate pairs stay intact.
std::wstring wide(std::string_view utf8) {
  const std::u16string s = Utf8ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

bool writeDurably(const std::string& path, std::string_view bytes) {
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // WriteFile counts in a DWORD, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    // A success that wrote nothing ends the loop too, which would otherwise never advance.
    ok = WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(h);
  // CloseHandle stands first so that the handle is closed even after a failed write.
  return CloseHandle(h) && ok;
}

// Without MOVEFILE_COPY_ALLOWED the move fails across volumes instead of becoming a copy.
bool replaceDurably(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace quv::internal
