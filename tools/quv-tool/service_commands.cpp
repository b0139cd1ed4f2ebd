// call OP [FILE] [--pipe NAME]: what support asks for first when the connection will not start.
// Only the reply is printed (it holds no secret); the request, which may carry a configuration,
// is read from a file or standard input and never echoed.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cwchar>

#include "ipc/protocol.hpp"
#include "tool.hpp"
#include "win/pipe_win.hpp"
#include "win/wide.hpp"

namespace quv::tool {

namespace {

// A pipe of this machine: a bare name, or one under \\.\pipe\. Names of other machines, device
// paths and names with further backslashes are refused.
std::optional<std::wstring> localPipe(const std::string& given) {
  constexpr std::string_view kLocal = "\\\\.\\pipe\\";
  std::string_view name = given;
  if (name.starts_with(kLocal)) name.remove_prefix(kLocal.size());
  if (name.empty() || name.size() > 240) return std::nullopt;
  for (const char c : name)
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  return win::Wide(std::string(kLocal) + std::string(name));
}

int call(const Args& args) {
  std::optional<std::wstring> pipe;
  Args rest;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--pipe" && i + 1 < args.size()) {
      pipe = localPipe(args[++i]);
      if (!pipe) {
        std::fprintf(stderr, "--pipe: only a pipe of this computer\n");
        return 2;
      }
      continue;
    }
    rest.push_back(args[i]);
  }
  if (rest.empty() || rest.size() > 2 || rest[0].empty()) return usage();
  Request request;
  if (rest.size() == 2) {
    const auto text = input(rest, 1);
    if (!text) return usage();
    auto given = DecodeRequest(*text);
    if (!given) {
      std::fprintf(stderr, "REQUEST: %s\n", given.error().c_str());
      return 2;
    }
    request = std::move(*given);
  }
  request.Op = rest[0];
  const Context ctx = Context().WithTimeout(std::chrono::seconds(25));
  // The service's pipe is answered by the service only; another pipe named on the command line
  // (a stand-in, say) is the user's own choice.
  if (pipe && _wcsicmp(pipe->c_str(), win::kServicePipe) == 0) pipe.reset();
  const auto reply = pipe ? win::CallPipe(ctx, request, *pipe, [](unsigned long) { return true; })
                          : win::Call(ctx, request);
  if (!reply) {
    say(OrderedJson{{"error", reply.error()}});
    return 1;
  }
  const std::string line = Encode(*reply);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace

std::optional<int> serviceCommand(const Args& args) {
  if (args[0] == "call") return call(args);
  return std::nullopt;
}

}  // namespace quv::tool
