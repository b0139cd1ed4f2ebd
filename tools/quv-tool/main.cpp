// quv-tool: the command-line companion over the program's own code, for support staff and
// tests. Every answer is one line of JSON on standard output. Secrets (subscription tokens, key
// credentials) are never printed: links are shown redacted, keys by id, name and server.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/oursites.hpp"
#include "tool.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "win/system_win.hpp"
#include "win/wide.hpp"
#endif

namespace quv::tool {
namespace {

// The hosts in force: --hosts FILE, else the hosts file beside the program, else the built-in.
int hosts(Args& args, const std::string& programPath) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--hosts") continue;
    if (i + 1 >= args.size()) return usage();
    if (auto loaded = LoadOurSites(args[i + 1]); !loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 2;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return 0;
  }
  if (programPath.empty()) return 0;
  if (auto loaded = LoadHostsBeside(programPath); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 2;
  }
  return 0;
}

int run(Args args, const std::string& programPath) {
  if (const int bad = hosts(args, programPath)) return bad;
  if (args.empty()) return usage();
  if (auto done = setupCommand(args)) return *done;
  if (auto done = pageCommand(args)) return *done;
  if (auto done = gamesCommand(args)) return *done;
  if (auto done = remindersCommand(args)) return *done;
#ifdef _WIN32
  if (auto done = serviceCommand(args)) return *done;
  if (auto done = networkCommand(args)) return *done;
  if (auto done = connectionCommand(args)) return *done;
#endif
  return usage();
}

}  // namespace
}  // namespace quv::tool

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes in, bytes out: no CR LF translation; UTF-8 on a console.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quv::win::Narrow(argv[i]));
  quv::win::WinSystem sys;
  return quv::tool::run(std::move(args), sys.ProgramPath());
}
#else
int main(int argc, char** argv) {
  // Natively the tool is run from the build folder; /proc names it.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return quv::tool::run(std::vector<std::string>(argv + 1, argv + argc), ec ? "" : self.string());
}
#endif
