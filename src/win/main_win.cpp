// The entry of quv.exe.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "app/app.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(quv::win::Narrow(argv[i]));
  LocalFree(argv);
  quv::win::WinSystem system;
  return quv::Run(system, std::string(quv::kVersion), std::string(quv::kBuild), args);
}
