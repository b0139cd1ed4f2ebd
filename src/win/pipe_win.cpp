#include "win/pipe_win.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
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
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return notSent(pid, "служба не установлена");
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

// The pipe handle, closed once; a cancelled context cancels its pending I/O, never after close.
struct Pipe {
  std::mutex mu;
  UniqueFile h;
  void cancel() {
    std::lock_guard lock(mu);
    if (h) CancelIoEx(h.get(), nullptr);
  }
  void close() {
    std::lock_guard lock(mu);
    h.reset();
  }
};

DWORD millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// Completes one overlapped operation by the deadline; false on error, time-out or cancel. For
// reads a message longer than the buffer (ERROR_MORE_DATA) still delivers its bytes.
bool finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD& done, Clock::time_point deadline) {
  if (!started) {
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) return GetOverlappedResult(h, &ov, &done, FALSE) || true;
    if (error != ERROR_IO_PENDING) return false;
  }
  if (WaitForSingleObject(ov.hEvent, millisUntil(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &done, TRUE);  // the buffer must outlive the I/O
    return false;
  }
  if (GetOverlappedResult(h, &ov, &done, FALSE)) return true;
  return GetLastError() == ERROR_MORE_DATA;
}

}  // namespace

std::expected<Response, std::string> CallPipe(const Context& ctx, const Request& request,
                                              const std::wstring& name, const ServerCheck& check) {
  const auto start = Clock::now();
  const auto limit = [&](Clock::duration d) {
    const auto own = start + d;
    const auto theirs = ctx.Deadline();
    return theirs ? std::min(own, *theirs) : own;
  };

  // 1. Connect, waiting out busy instances; the service may not impersonate us.
  const auto connectBy = limit(3s);
  auto pipe = std::make_shared<Pipe>();
  for (;;) {
    if (ctx.Done()) return silent();
    pipe->h.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                              nullptr));
    if (pipe->h) break;
    if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() + 10ms > connectBy) return silent();
    ctx.Sleep(10ms);
  }
  const Context::HookId hook = ctx.OnDone([pipe] { pipe->cancel(); });
  const Cleanup cleanup([&] {
    ctx.RemoveHook(hook);
    pipe->close();
  });
  const HANDLE h = pipe->h.get();

  // Only an admitted server hears the request: the name alone proves nothing.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(h, &server)) {
    noteRefusal("запрос не отправлен: не узнать, чей канал службы: " + LastErrorText());
    return silent();
  }
  if (!check(server)) return silent();

  // 2. One deadline for the whole exchange.
  const auto ioBy = limit(20s);
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return silent();
  OVERLAPPED ov{};
  ov.hEvent = event.get();

  // 3. The request line.
  const std::string line = Encode(request);
  DWORD done = 0;
  BOOL started = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), nullptr, &ov);
  if (!finish(h, ov, started, done, ioBy) || done != line.size()) return silent();

  // 4. The reply, up to its first line feed, at most 4 MiB.
  std::string reply;
  char buf[4096];
  while (reply.size() < kMaxReply && reply.find('\n') == std::string::npos) {
    ResetEvent(ov.hEvent);
    const DWORD want = static_cast<DWORD>(std::min(sizeof buf, kMaxReply - reply.size()));
    started = ReadFile(h, buf, want, nullptr, &ov);
    done = 0;
    const bool ok = finish(h, ov, started, done, ioBy);
    reply.append(buf, done);
    if (!ok || done == 0) break;
  }
  if (reply.empty()) return silent();
  if (const auto lf = reply.find('\n'); lf != std::string::npos) reply.resize(lf);

  // 5. A reply that does not read as a Response is no reply.
  auto response = DecodeResponse(reply);
  if (!response) return silent();
  return response;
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
