#include "server_win.hpp"

#include <sddl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "base/tasks.hpp"
#include "standin.hpp"
#include "win/error.hpp"
#include "win/wide.hpp"

namespace quv::standin {

using win::UniqueFile;
using win::UniqueHandle;
using win::UniqueLocal;

CurrentUserOnly::CurrentUserOnly() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
  wchar_t* sid = nullptr;
  if (!size || !GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid))
    return;
  const UniqueLocal sidText(sid);
  // Protected DACL, one entry: full access for this user; everyone else is refused.
  const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr))
    descriptor_.reset(descriptor);
  attributes_ = {sizeof attributes_, descriptor_.get(), FALSE};
}

namespace {

constexpr std::size_t kMaxRequest = 16u << 20;

// Blocking reads, writes and pauses on one overlapped pipe instance, each given up once the
// server is told to stop.
class Io {
 public:
  Io(HANDLE pipe, HANDLE stop)
      : pipe_(pipe), stop_(stop), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool Read(char* buf, DWORD size, DWORD& n) {
    return finish(::ReadFile(pipe_, buf, size, nullptr, start()), n);
  }
  bool Write(const char* data, DWORD size, DWORD& n) {
    return finish(::WriteFile(pipe_, data, size, nullptr, start()), n);
  }
  bool Connect() {
    DWORD n = 0;
    if (ConnectNamedPipe(pipe_, start())) return true;
    if (GetLastError() == ERROR_PIPE_CONNECTED) return true;
    return finish(FALSE, n);
  }
  // False when the stop came first.
  bool Pause(std::chrono::milliseconds d) {
    return WaitForSingleObject(stop_, static_cast<DWORD>(d.count())) == WAIT_TIMEOUT;
  }

 private:
  OVERLAPPED* start() {
    ov_ = {};
    ov_.hEvent = event_.get();
    ResetEvent(ov_.hEvent);
    return &ov_;
  }
  bool finish(BOOL started, DWORD& n) {
    n = 0;
    if (!event_) return false;
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE waits[] = {event_.get(), stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &ov_);
      GetOverlappedResult(pipe_, &ov_, &n, TRUE);  // the buffer must outlive the I/O
      return false;
    }
    return GetOverlappedResult(pipe_, &ov_, &n, FALSE);
  }

  HANDLE pipe_;
  HANDLE stop_;
  UniqueHandle event_;
  OVERLAPPED ov_{};
};

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The caller of an accepted "update", held from before the answer so that its id cannot be
// taken by another process meanwhile.
struct Caller {
  UniqueHandle process;
  unsigned long pid = 0;
  std::string image;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(ServerOptions options, HANDLE stop) : options_(std::move(options)), stop_(stop) {}

  // One connection: the request line, then the answer as the scenario says.
  void Handle(Io& io, HANDLE pipe) {
    const auto scenario = loadScenario();
    if (scenario && scenario->refuse) return;
    std::string line;
    char buf[4096];
    DWORD n = 0;
    while (line.find('\n') == std::string::npos && line.size() < kMaxRequest &&
           io.Read(buf, sizeof buf, n) && n > 0)
      line.append(buf, n);
    if (const auto lf = line.find('\n'); lf != std::string::npos) line.resize(lf + 1);
    if (line.empty()) return;
    logRequest(line);

    Response answer;
    Behaviour behaviour;
    std::optional<Caller> caller;
    const auto request = DecodeRequest(line);
    if (!scenario) {
      answer.Error = scenario.error();
    } else if (!request) {
      answer.Error = "запрос не читается";
    } else {
      if (const auto it = scenario->ops.find(request->Op); it != scenario->ops.end())
        behaviour = it->second;
      if (behaviour.close) return;
      if (!io.Pause(behaviour.delay)) return;
      answer = service_.Answer(*request, *scenario, std::chrono::system_clock::now());
      if (RunsInstaller(*request, answer, *scenario)) caller = installerCaller(pipe);
    }
    if (behaviour.endless) {
      writeForever(io);
      return;
    }
    const std::string bytes = ReplyBytes(behaviour, answer);
    for (std::size_t at = 0; at < bytes.size(); at += n) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 16));
      if (!io.Write(bytes.data() + at, chunk, n) || n == 0) return;
    }
    FlushFileBuffers(pipe);
    if (caller) {
      // The installer runs beside the connection, which may still be held.
      Go([self = shared_from_this(), c = std::make_shared<Caller>(std::move(*caller)),
          s = *scenario] { self->install(*c, s); });
    }
    io.Pause(behaviour.hold);
  }

 private:
  std::expected<Scenario, std::string> loadScenario() {
    if (options_.scenarioFile.empty()) return Scenario{};
    const auto text = quv::ReadFile(options_.scenarioFile);
    if (!text) return Scenario{};
    return ParseScenario(*text);
  }

  void logRequest(std::string_view line) { logLine(LogLine(line)); }
  void logLine(const std::string& line) {
    if (options_.logFile.empty()) return;
    std::lock_guard lock(logMu_);
    std::ofstream out(PathFromUtf8(options_.logFile), std::ios::binary | std::ios::app);
    out << line << '\n';
  }
  void logInstaller(InstallerEvent e) {
    e.at = unixMillisNow();
    logLine(InstallerLogLine(e));
  }

  // The process on the other end of the pipe, when it is the program; anything else is left
  // alone (the request log says why).
  std::optional<Caller> installerCaller(HANDLE pipe) {
    Caller c;
    if (!GetNamedPipeClientProcessId(pipe, &c.pid)) {
      logInstaller(
          {.event = "left alone", .error = "no client process id: " + win::LastErrorText()});
      return std::nullopt;
    }
    c.process.reset(OpenProcess(
        PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, c.pid));
    wchar_t image[MAX_PATH * 4]{};
    DWORD size = static_cast<DWORD>(std::size(image));
    if (!c.process || !QueryFullProcessImageNameW(c.process.get(), 0, image, &size)) {
      logInstaller({.event = "left alone", .pid = c.pid, .error = win::LastErrorText()});
      return std::nullopt;
    }
    c.image = win::Narrow(std::wstring(image, size));
    if (!IsProgramImage(c.image)) {
      logInstaller({.event = "left alone", .pid = c.pid, .image = c.image,
                    .error = "not " + std::string(kProgramImage)});
      return std::nullopt;
    }
    logInstaller({.event = "accepted", .pid = c.pid, .image = c.image});
    return c;
  }

  // What an installer does to the program: waits for it to quit (it does so on an accepted
  // update), ends it when it lingers, and starts the same image again with "--updated" once it
  // is gone. Nothing is replaced: the new start is the same version.
  void install(const Caller& c, const Scenario& scenario) {
    const HANDLE waits[] = {c.process.get(), stop_};
    const auto wait = [&](Millis d) {
      return WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(d.count()));
    };
    std::string how = "itself";
    DWORD w = wait(scenario.quitWait);
    if (w == WAIT_TIMEOUT) {
      how = "terminated";
      TerminateProcess(c.process.get(), 1);
      w = wait(kGoneWait);
    }
    if (w != WAIT_OBJECT_0) {
      if (w == WAIT_TIMEOUT)
        logInstaller({.event = "failed", .pid = c.pid, .image = c.image, .error = "still running"});
      return;  // or the service stops
    }
    logInstaller({.event = "ended", .pid = c.pid, .image = c.image, .how = how});
    if (WaitForSingleObject(stop_, static_cast<DWORD>(scenario.restartDelay.count())) !=
        WAIT_TIMEOUT)
      return;

    const std::string commandLine = RestartCommandLine(c.image);
    std::wstring cmd = win::Wide(commandLine);
    const std::wstring image = win::Wide(c.image);
    const std::wstring folder = image.substr(0, image.find_last_of(L"\\/") + 1);
    std::wstring environment;
    if (!scenario.restartEnvironment.empty()) {
      std::vector<std::string> current;
      if (LPWCH env = GetEnvironmentStringsW()) {
        for (LPWCH p = env; *p; p += wcslen(p) + 1) current.push_back(win::Narrow(p));
        FreeEnvironmentStringsW(env);
      }
      for (const std::string& e :
           RestartEnvironment(std::move(current), scenario.restartEnvironment))
        environment.append(win::Wide(e)).push_back(L'\0');
      environment.push_back(L'\0');
    }
    // The user's interactive desktop: started by the service manager, this process sits on a
    // window station of its own, where the program's windows and icon would be seen by no one. A
    // real installer running as LocalSystem starts it in the user's session instead
    // (CreateProcessAsUser with the session's user token and that user's environment).
    std::wstring desktop = win::Wide(scenario.restartDesktop);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desktop.data();
    PROCESS_INFORMATION pi{};
    // Wine now and then ends a new process before any of its code runs and reports
    // ERROR_INTERNAL_ERROR; such a start is made once more.
    bool started = false;
    for (int attempt = 0; !started && attempt < 2; ++attempt) {
      std::wstring line = cmd;
      started = CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE,
                               environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                               environment.empty() ? nullptr : environment.data(),
                               folder.empty() ? nullptr : folder.c_str(), &si, &pi);
      if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
      logInstaller({.event = "failed", .commandLine = commandLine, .error = win::LastErrorText()});
      return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    logInstaller({.event = "started", .pid = pi.dwProcessId, .commandLine = commandLine});
  }

  static constexpr Millis kGoneWait{30'000};

  static void writeForever(Io& io) {
    const std::string start = "{\"ok\":true,\"error\":\"";
    DWORD n = 0;
    if (!io.Write(start.data(), static_cast<DWORD>(start.size()), n)) return;
    const std::string chunk(1u << 16, 'x');
    while (io.Write(chunk.data(), static_cast<DWORD>(chunk.size()), n) && n > 0) {
    }
  }

  const ServerOptions options_;
  const HANDLE stop_;
  Service service_;
  std::mutex logMu_;
};

UniqueFile createInstance(const ServerOptions& options, CurrentUserOnly& security, bool first) {
  return UniqueFile(CreateNamedPipeW(
      options.pipe.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      options.instances, 1u << 16, 1u << 16, 0, security.get()));
}

}  // namespace

int Serve(const ServerOptions& options, HANDLE stop, const std::function<void()>& ready) {
  CurrentUserOnly security;
  if (!security.get()) {
    std::fprintf(stderr, "service-standin: cannot build the pipe's access list (%lu)\n",
                 GetLastError());
    return 1;
  }
  // The first instance must be ours: a pipe of that name held by another process is refused.
  UniqueFile pipe = createInstance(options, security, true);
  if (!pipe) {
    std::fprintf(stderr, "service-standin: cannot create the pipe (%lu)\n", GetLastError());
    return 1;
  }
  ready();
  auto server = std::make_shared<Server>(options, stop);

  if (options.instances == 1) {
    // One instance, reused: while it serves, every other caller finds the pipe busy.
    Io io(pipe.get(), stop);
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
      if (io.Connect()) server->Handle(io, pipe.get());
      DisconnectNamedPipe(pipe.get());
    }
    return 0;
  }
  for (;;) {
    {
      Io io(pipe.get(), stop);
      const bool connected = io.Connect();
      if (WaitForSingleObject(stop, 0) != WAIT_TIMEOUT) return 0;
      if (!connected) {
        DisconnectNamedPipe(pipe.get());
        continue;
      }
    }
    // The next instance exists before this one is handed over: a quick answer closes its
    // instance at once, and with no other one left the name would vanish, so that a caller in
    // that moment found no service at all (ERROR_FILE_NOT_FOUND, not busy). Only when every
    // allowed instance is taken is the next made after the hand-over.
    UniqueFile next = createInstance(options, security, false);
    // A served instance is closed; it is never reused, so there is nothing to disconnect.
    Go([server, stop, pipe = std::make_shared<UniqueFile>(std::move(pipe))] {
      Io io(pipe->get(), stop);
      server->Handle(io, pipe->get());
    });
    while (!next) {
      if (WaitForSingleObject(stop, 2) != WAIT_TIMEOUT) return 0;  // every allowed instance busy
      next = createInstance(options, security, false);
    }
    pipe = std::move(next);
  }
}

}  // namespace quv::standin
