// game_stub [--wait | ARGS...]: a stand-in game for the detection tests. With --wait it runs until
// it is ended (seen in the process list); otherwise it writes each argument as one line of UTF-8
// to "args.txt" in its working folder and ends.
// clang-format off
#include <windows.h>
// clang-format on

#include <string>

#include "win/handle.hpp"
#include "win/wide.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--wait") {
    Sleep(120'000);  // ended by the test long before
    return 0;
  }
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += quv::win::Narrow(argv[i]) + "\n";
  const quv::win::UniqueFile file(CreateFileW(L"args.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD wrote = 0;
  return file && WriteFile(file.get(), lines.data(), static_cast<DWORD>(lines.size()), &wrote,
                           nullptr) && wrote == lines.size()
             ? 0
             : 1;
}
