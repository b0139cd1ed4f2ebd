#include "server_win.hpp"

#include <sddl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "base/tasks.hpp"
#include "standin.hpp"

namespace quv::standin {

CurrentUserOnly::CurrentUserOnly() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
  wchar_t* sid = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
    // Protected DACL, one entry: full access for this user; everyone else is refused.
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr))
      descriptor_ = nullptr;
    LocalFree(sid);
  }
  CloseHandle(token);
  attributes_ = {sizeof attributes_, descriptor_, FALSE};
}

CurrentUserOnly::~CurrentUserOnly() {
  if (descriptor_) LocalFree(descriptor_);
}

namespace {

constexpr std::size_t kMaxRequest = 16u << 20;

class Server {
 public:
  explicit Server(const ServerOptions& options) : options_(options) {}

  // One connection: the request line, then the answer as the scenario says.
  void Handle(HANDLE pipe) {
    const auto scenario = loadScenario();
    if (scenario && scenario->refuse) return;
    std::string line;
    char buf[4096];
    DWORD n = 0;
    while (line.find('\n') == std::string::npos && line.size() < kMaxRequest &&
           ::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0)
      line.append(buf, n);
    if (const auto lf = line.find('\n'); lf != std::string::npos) line.resize(lf + 1);
    if (line.empty()) return;
    logRequest(line);

    Response answer;
    Behaviour behaviour;
    const auto request = DecodeRequest(line);
    if (!scenario) {
      answer.Error = scenario.error();
    } else if (!request) {
      answer.Error = "запрос не читается";
    } else {
      if (const auto it = scenario->ops.find(request->Op); it != scenario->ops.end())
        behaviour = it->second;
      if (behaviour.close) return;
      Sleep(static_cast<DWORD>(behaviour.delay.count()));
      answer = service_.Answer(*request, *scenario, std::chrono::system_clock::now());
    }
    if (behaviour.endless) {
      writeForever(pipe);
      return;
    }
    const std::string bytes = ReplyBytes(behaviour, answer);
    for (std::size_t at = 0; at < bytes.size(); at += n) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 16));
      if (!WriteFile(pipe, bytes.data() + at, chunk, &n, nullptr) || n == 0) return;
    }
    FlushFileBuffers(pipe);
    Sleep(static_cast<DWORD>(behaviour.hold.count()));
  }

 private:
  std::expected<Scenario, std::string> loadScenario() {
    if (options_.scenarioFile.empty()) return Scenario{};
    const auto text = quv::ReadFile(options_.scenarioFile);
    if (!text) return Scenario{};
    return ParseScenario(*text);
  }

  void logRequest(std::string_view line) {
    if (options_.logFile.empty()) return;
    std::lock_guard lock(logMu_);
    std::ofstream out(PathFromUtf8(options_.logFile), std::ios::binary | std::ios::app);
    out << LogLine(line) << '\n';
  }

  static void writeForever(HANDLE pipe) {
    const std::string start = "{\"ok\":true,\"error\":\"";
    DWORD n = 0;
    if (!WriteFile(pipe, start.data(), static_cast<DWORD>(start.size()), &n, nullptr)) return;
    const std::string chunk(1u << 16, 'x');
    while (WriteFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) && n > 0) {
    }
  }

  const ServerOptions& options_;
  Service service_;
  std::mutex logMu_;
};

HANDLE createInstance(const ServerOptions& options, CurrentUserOnly& security, bool first) {
  return CreateNamedPipeW(
      options.pipe.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      options.instances, 1u << 16, 1u << 16, 0, security.get());
}

bool connect(HANDLE pipe) {
  return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

void finish(HANDLE pipe) {
  DisconnectNamedPipe(pipe);
}

}  // namespace

int Serve(const ServerOptions& options) {
  CurrentUserOnly security;
  if (!security.get()) {
    std::fprintf(stderr, "service-standin: cannot build the pipe's access list (%lu)\n",
                 GetLastError());
    return 1;
  }
  // The first instance must be ours: a pipe of that name held by another process is refused.
  HANDLE pipe = createInstance(options, security, true);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "service-standin: cannot create the pipe (%lu)\n", GetLastError());
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  auto server = std::make_shared<Server>(options);

  if (options.instances == 1) {
    // One instance, reused: while it serves, every other caller finds the pipe busy.
    for (;;) {
      if (connect(pipe)) server->Handle(pipe);
      finish(pipe);
    }
  }
  for (;;) {
    if (!connect(pipe)) {
      finish(pipe);
      continue;
    }
    Go([server, pipe] {
      server->Handle(pipe);
      finish(pipe);
      CloseHandle(pipe);
    });
    // The next instance exists before this one is released, so the name never disappears.
    for (;;) {
      pipe = createInstance(options, security, false);
      if (pipe != INVALID_HANDLE_VALUE) break;
      Sleep(2);  // every allowed instance busy
    }
  }
}

}  // namespace quv::standin
