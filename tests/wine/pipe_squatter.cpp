// pipe_squatter PIPE DIR: what any local account can do while the service is stopped, serve the
// service's pipe name. Every byte a client sends is appended to DIR\bytes as it arrives, each
// finished connection adds a line to DIR\connections, and a request line is answered with a
// false "on". Serves until it is ended.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <string>

#include "win/handle.hpp"

namespace {

void append(const std::wstring& path, const char* data, DWORD size) {
  const quv::win::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
  DWORD n = 0;
  if (file) WriteFile(file.get(), data, size, &n, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring bytes = std::wstring(argv[2]) + L"\\bytes";
  const std::wstring connections = std::wstring(argv[2]) + L"\\connections";
  append(bytes, "", 0);  // present, and empty until someone writes
  const quv::win::UniqueFile pipe(
      CreateNamedPipeW(argv[1], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr));
  if (!pipe) {
    std::fprintf(stderr, "pipe_squatter: cannot create the pipe (%lu)\n", GetLastError());
    return 1;
  }
  const std::string falseOn =
      R"({"ok":true,"status":{"state":"on","via":"squatter","keepOn":true}})"
      "\n";
  for (;;) {
    if (ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      char buf[4096];
      DWORD n = 0;
      while (::ReadFile(pipe.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
        append(bytes, buf, n);
        if (std::string_view(buf, n).find('\n') != std::string_view::npos) {
          WriteFile(pipe.get(), falseOn.data(), static_cast<DWORD>(falseOn.size()), &n, nullptr);
          FlushFileBuffers(pipe.get());
          break;
        }
      }
      append(connections, "ended\n", 6);
    }
    DisconnectNamedPipe(pipe.get());
  }
}
