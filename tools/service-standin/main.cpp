// service-standin: a connection service of our own that speaks the pipe protocol, for tests and
// demonstrations on machines without the real one. See docs/service-standin.md.
#include <cstdio>
#include <cwchar>
#include <string>

#include "server_win.hpp"
#include "service_win.hpp"
#include "win/wide.hpp"

namespace {

constexpr const char* kUsage =
    "usage: service-standin [--service] [--pipe NAME] [--scenario FILE] [--log FILE]\n"
    "                       [--instances N]\n"
    "  --service        run as the service \"QuvService\", started by the service manager\n"
    "  --pipe NAME      pipe name (default QuvService; \\\\.\\pipe\\ is added when missing)\n"
    "  --scenario FILE  scenario JSON, read afresh for every connection\n"
    "  --log FILE       every request (and what the installer did) appended as JSON lines\n"
    "  --instances N    pipe instances allowed at once (default unlimited)\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

// The whole command line is read before anything starts, so the place of --service among the
// options does not matter.
int wmain(int argc, wchar_t** argv) {
  quv::standin::ServerOptions options;
  bool service = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--service") {
      service = true;
      continue;
    }
    // Every option but --service takes a value, so one standing last without it is refused here.
    if (i + 1 >= argc) return usage();
    const std::wstring value = argv[++i];
    if (arg == L"--pipe") {
      // Demo becomes \\.\pipe\Demo; a name that already starts with two backslashes is kept.
      options.pipe = value.starts_with(L"\\\\") ? value : L"\\\\.\\pipe\\" + value;
    } else if (arg == L"--scenario") {
      options.scenarioFile = quv::win::Narrow(value);
    } else if (arg == L"--log") {
      options.logFile = quv::win::Narrow(value);
    } else if (arg == L"--instances") {
      // Text that does not start with a number gives 0, which the range check refuses. The limit
      // is 254 because 255 is PIPE_UNLIMITED_INSTANCES, the default when the option is left out.
      const long n = std::wcstol(value.c_str(), nullptr, 10);
      if (n < 1 || n > 254) return usage();
      options.instances = static_cast<DWORD>(n);
    } else {
      return usage();
    }
  }
  if (service) return quv::standin::RunAsService(options);
  // From a console it serves until it is ended.
  const quv::win::UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Nothing sets this event, so no stop ever reaches Serve().
  return quv::standin::Serve(options, never.get(), [] {
    std::fputs("ready\n", stdout);
    // Redirected output is buffered, so without the flush a process waiting for "ready" would not
    // see it.
    std::fflush(stdout);
  });
}
