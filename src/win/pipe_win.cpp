#include "win/pipe_win.hpp"
#include "win/pipe_win_internal.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/cleanup.hpp"
#include "base/log.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"

namespace quv::win {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxReply = 4'194'304;

std::unexpected<std::string> silent() {
  return std::unexpected(std::string(kServiceSilent));
}

// The last refusal logged: a polling caller meets the same one every few seconds.
std::mutex refusalMu;
std::string lastRefusal;

// Logs why a request was not sent, unless that was the last thing logged; nothing (a server
// admitted) makes the next refusal worth a line again.
void noteRefusal(const std::optional<std::string>& why) {
  {
    std::lock_guard lock(refusalMu);
    if (!why) {
      lastRefusal.clear();
      return;
    }
    if (*why == lastRefusal) return;
    lastRefusal = *why;
  }
  LogText(*why);
}

std::string notSent(unsigned long pid, std::string_view because) {
  return fmt::format("запрос не отправлен: канал службы держит процесс {}, а {}", pid, because);
}

std::optional<std::string> serviceRefusal(unsigned long pid) {
  const auto unchecked = [] {
    return "запрос не отправлен: не проверить, чей канал службы: " + LastErrorText();
  };
  const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return unchecked();
  const UniqueService service(OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
      return notSent(pid, "служба не установлена");
    return unchecked();
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &size))
    return unchecked();
  if (status.dwCurrentState != SERVICE_RUNNING) return notSent(pid, "служба не работает");
  if (status.dwProcessId != pid)
    return notSent(pid, fmt::format("служба работает в процессе {}", status.dwProcessId));
  return std::nullopt;
}

DWORD millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// One overlapped operation at a time on the pipe, each ended by its completion, the deadline or
// `ended` (set when the caller's context ends), whichever comes first. The context's end is an
// event rather than a cancel of the I/O in flight: an end that lands between two operations
// stays set, and the next wait returns at once.
class Exchange {
 public:
  Exchange(HANDLE pipe, HANDLE ended, const Context& ctx, Clock::time_point deadline)
      : pipe_(pipe),
        ended_(ended),
        ctx_(ctx),
        deadline_(deadline),
        io_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool Ready() const { return static_cast<bool>(io_); }

  // False on an error, the deadline or the context's end; `done` holds what moved by then. A
  // message longer than the buffer (ERROR_MORE_DATA) still delivers its bytes.
  bool Write(const char* data, DWORD size, DWORD& done) {
    done = 0;
    return begin() && finish(WriteFile(pipe_, data, size, nullptr, &ov_), done);
  }
  bool Read(char* buf, DWORD size, DWORD& done) {
    done = 0;
    return begin() && finish(ReadFile(pipe_, buf, size, nullptr, &ov_), done);
  }

 private:
  bool begin() {
    if (ctx_.Done() || Clock::now() >= deadline_) return false;
    ov_ = {};
    ov_.hEvent = io_.get();
    ResetEvent(ov_.hEvent);
    return true;
  }

  bool finish(BOOL started, DWORD& done) {
    if (!started) {
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA) return GetOverlappedResult(pipe_, &ov_, &done, FALSE) || true;
      if (error != ERROR_IO_PENDING) return false;
    }
    const HANDLE waits[] = {io_.get(), ended_};  // completion first when both are set
    if (WaitForMultipleObjects(2, waits, FALSE, millisUntil(deadline_)) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &ov_);
      GetOverlappedResult(pipe_, &ov_, &done, TRUE);  // the buffer must outlive the I/O
      return false;
    }
    if (GetOverlappedResult(pipe_, &ov_, &done, FALSE)) return true;
    return GetLastError() == ERROR_MORE_DATA;
  }

  HANDLE pipe_;
  HANDLE ended_;
  const Context& ctx_;
  Clock::time_point deadline_;
  UniqueHandle io_;
  OVERLAPPED ov_{};
};

}  // namespace

namespace internal {

std::expected<Response, std::string> callPipe(const Context& ctx, const Request& request,
                                              const std::wstring& name, const ServerCheck& check,
                                              PipeLimits limits) {
  const auto within = [&](Clock::time_point from, Clock::duration d) {
    const auto theirs = ctx.Deadline();
    return theirs ? std::min(from + d, *theirs) : from + d;
  };

  // 1. Connect, waiting out busy instances; the service may not impersonate us.
  const auto connectBy = within(Clock::now(), limits.connect);
  UniqueFile pipe;
  for (;;) {
    if (ctx.Done()) return silent();
    pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                           nullptr));
    if (pipe) break;
    if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() + 10ms > connectBy) return silent();
    ctx.Sleep(10ms);
  }

  // 2. The exchange has its whole limit from here, however long the connection took. The hook
  // may still run after it is removed: it holds the event it sets.
  const auto ended = std::make_shared<UniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!*ended) return silent();
  const Context::HookId hook = ctx.OnDone([ended] { SetEvent(ended->get()); });
  const Cleanup unhook([&] { ctx.RemoveHook(hook); });
  Exchange exchange(pipe.get(), ended->get(), ctx, within(Clock::now(), limits.exchange));
  if (!exchange.Ready()) return silent();

  // Only an admitted server hears the request: the name alone proves nothing.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server)) {
    noteRefusal("запрос не отправлен: не узнать, чей канал службы: " + LastErrorText());
    return silent();
  }
  if (!check(server)) return silent();

  // 3. The request line.
  const std::string line = Encode(request);
  DWORD done = 0;
  if (!exchange.Write(line.data(), static_cast<DWORD>(line.size()), done) || done != line.size())
    return silent();

  // 4. The reply, up to its first line feed, at most 4 MiB; each piece is scanned once.
  std::string reply;
  char buf[4096];
  for (bool complete = false; !complete && reply.size() < kMaxReply;) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buf, kMaxReply - reply.size()));
    const bool ok = exchange.Read(buf, want, done);
    const char* lf = static_cast<const char*>(std::memchr(buf, '\n', done));
    complete = lf != nullptr;
    reply.append(buf, complete ? static_cast<std::size_t>(lf - buf) : done);
    if (!ok || done == 0) break;
  }
  if (reply.empty()) return silent();

  // 5. A reply that does not read as a Response is no reply.
  auto response = DecodeResponse(reply);
  if (!response) return silent();
  return response;
}

}  // namespace internal

std::expected<Response, std::string> CallPipe(const Context& ctx, const Request& request,
                                              const std::wstring& name, const ServerCheck& check) {
  return internal::callPipe(ctx, request, name, check, internal::kPipeLimits);
}

std::expected<Response, std::string> Call(const Context& ctx, const Request& request) {
  return CallPipe(ctx, request, kServicePipe, ServiceServes);
}

bool ServiceServes(unsigned long pid) {
  const auto refusal = serviceRefusal(pid);
  noteRefusal(refusal);
  return !refusal;
}

void startService() {
  const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return;
  const UniqueService service(
      OpenServiceW(manager.get(), kServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return;
  if (!StartServiceW(service.get(), 0, nullptr)) Logf("служба не запустилась: {}", LastErrorText());
}

}  // namespace quv::win
