// The entry of quv.exe: the real backends under the portable application.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app/views/windows.hpp"
#include "quv_version.hpp"
#include "win/booster_host_win.hpp"
#include "win/desktop_win.hpp"
#include "win/http_win.hpp"
#include "win/pipe_win.hpp"
#include "win/probe_win.hpp"
#include "win/secrets_win.hpp"
#include "win/system_win.hpp"
#include "win/webview_win.hpp"
#include "win/wide.hpp"
#include "win/zone_win.hpp"

// Turns the wide command line into narrow arguments without the program name, builds the Windows
// backends and runs the portable application over them, returning its result as the exit code.
// WinHTTP becomes the program's transport before any backend is built, and the platform's own HTTP
// entry stays null. The platform holds bare pointers to the local backends, so these must outlive
// Run, and the browser is built from the system object. If the command line cannot be split, the
// argument list is empty.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(quv::win::Narrow(argv[i]));
  LocalFree(argv);

  quv::win::UseWinHttp();
  quv::win::WinSystem system;
  quv::win::WinDesktop desktop;
  quv::win::WinDialer dialer;
  quv::win::WinRuntime browser(system);
  quv::Platform platform{
      .System = &system,
      .Desktop = &desktop,
      .Secrets = [](const std::string& dir) { return quv::win::NewDpapiSecrets(dir); },
      .Call = [](const quv::Context& ctx,
                 const quv::Request& request) { return quv::win::Call(ctx, request); },
      .StartService = [] { quv::win::startService(); },
      .Dialer = &dialer,
      .Browser = &browser,
      .Games = std::make_shared<quv::win::SysHost>(),
      .Time = &quv::RealTime(),
      .HTTP = nullptr,
      .Windows = quv::ProgramWindows(),
      .Zones = quv::win::WinZones(),
  };
  return quv::Run(platform, std::string(quv::kVersion), std::string(quv::kBuild), args);
}
