// writeFile's and ReadFile's Win32 part: the data folder is per-user already, so no ACL is set
// here.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>

#include "base/files_internal.hpp"
#include "base/text.hpp"

namespace quv::internal {

namespace {

// At most about half a second in all.
constexpr int kReplaceAttempts = 50;
constexpr DWORD kReplacePauseMs = 10;

// wchar_t is 16 bits on Windows, so UTF-16 units copy one for one and surrogate pairs stay intact.
std::wstring wide(std::string_view utf8) {
  const std::u16string s = Utf8ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

bool writeDurably(const std::string& path, std::string_view bytes) {
  // A new file, never one that is there: a link (or a second name of another file) left at the
  // temporary name would have the bytes written through it. What is there is deleted first (a
  // link itself, not what it names); one made again in between refuses the creation.
  const std::wstring name = wide(path);
  DeleteFileW(name.c_str());
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    ok = WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(h);
  return CloseHandle(h) && ok;
}

bool replaceDurably(const std::string& from, const std::string& to) {
  // A file that another process holds open may refuse to be renamed over (under Wine even when
  // the reader shares delete access). Readers keep a file open for milliseconds (ReadFile
  // below), so a refused replace is tried again for a short while.
  const std::wstring source = wide(from), target = wide(to);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kReplaceAttempts)
      return false;
    Sleep(kReplacePauseMs);
  }
}

std::optional<std::string> readAll(const std::string& path, std::uintmax_t limit) {
  // Shared for delete too, which the C runtime's streams are not: a system that can rename over
  // an open file then may; elsewhere writeFile's replace waits for this read to end.
  const HANDLE h =
      CreateFileW(wide(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buf[65536];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buf, n);
    if (data.size() > limit) {
      ok = false;
      break;
    }
  }
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return data;
}

}  // namespace quv::internal
