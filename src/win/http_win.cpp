#include "win/http_win.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestBody = 64u << 20;
constexpr DWORD kMaxRead = 1u << 20;
constexpr const char* kCut = "запрос прерван";

int millis(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, 0x7FFFFFFF));
}

std::string failed(const char* step, DWORD code) {
  return std::string(step) + ": " + ErrorText(code);
}

// One request's handles and its one outstanding WinHTTP operation.
//
// The rule for the handles: WinHTTP is called on them only inside use(), which counts the calls
// under way. close() (the context's end, from any thread, or the end of the exchange) marks them
// closed at once, so that no call starts after it, and closes them only when no call is under
// way; otherwise the call's own use() closes them as it returns. A handle is never closed from
// another thread under a call that may not have reached WinHTTP yet: by then its value could
// belong to another request (Wine hands a closed value to the next handle opened), and WinHTTP
// allows no use of a handle once its close has returned. The session is asynchronous, so every
// call returns at once and a deferred close waits for nothing long: the waiting is ours, on the
// operation's completion or the context's end, whichever comes first, and closing a request with
// an asynchronous operation pending is WinHTTP's own way of cancelling it.
//
// WinHTTP may still call back, and finish a read into the buffer, after the close returned: the
// object keeps itself alive (self_) until WinHTTP's last callback for the request,
// HANDLE_CLOSING.
class Call : public std::enable_shared_from_this<Call> {
 public:
  explicit Call(Context ctx) : ctx_(std::move(ctx)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const Context& ctx() const { return ctx_; }

  // Called once, before any other use, from the thread that creates the exchange.
  std::expected<void, std::string> open(HINTERNET session, const std::wstring& host,
                                        INTERNET_PORT port, const std::wstring& method,
                                        const std::wstring& target, bool tls) {
    UniqueInternet connect(WinHttpConnect(session, host.c_str(), port, 0));
    if (!connect) return std::unexpected(failed("соединение", GetLastError()));
    UniqueInternet request(WinHttpOpenRequest(
        connect.get(), method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, tls ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return std::unexpected(failed("запрос", GetLastError()));
    // From here WinHTTP may call back with this object: it holds it until the handle is gone.
    self_ = shared_from_this();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      const DWORD error = GetLastError();
      self_.reset();
      return std::unexpected(failed("запрос", error));
    }
    std::lock_guard lock(mu_);
    connect_ = std::move(connect);
    request_ = std::move(request);
    return {};
  }

  // Runs fn(request handle) unless the handles are closed; false with the last error set when
  // fn failed, or with ERROR_WINHTTP_OPERATION_CANCELLED when closed.
  template <typename F>
  bool use(F fn) {
    HINTERNET h;
    {
      std::lock_guard lock(mu_);
      if (closed_ || !request_) {
        SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
        return false;
      }
      ++inside_;
      h = request_.get();
    }
    const bool ok = fn(h);
    const DWORD error = ok ? 0 : GetLastError();
    leave();
    SetLastError(error);
    return ok;
  }

  // Starts an asynchronous operation through use() and waits for its completion or the
  // context's end.
  template <typename F>
  std::expected<void, std::string> await(const char* step, F start) {
    Signal done;
    {
      std::lock_guard lock(mu_);
      done_ = done;
      error_ = 0;
      bytes_ = 0;
    }
    if (!use(start)) {
      const DWORD error = GetLastError();
      if (ctx_.Done() || error == ERROR_WINHTTP_OPERATION_CANCELLED) return std::unexpected(kCut);
      return std::unexpected(failed(step, error));
    }
    if (!done.Wait(ctx_)) return std::unexpected(kCut);
    std::lock_guard lock(mu_);
    if (error_ != 0) {
      if (ctx_.Done() || error_ == ERROR_WINHTTP_OPERATION_CANCELLED) return std::unexpected(kCut);
      return std::unexpected(failed(step, error_));
    }
    return {};
  }

  // What the last completed operation reported: bytes available or read.
  DWORD bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

  // The buffer reads land in, made at the first read and never moved after: a read whose wait
  // was cut short may still fill it.
  std::span<char> readBuffer(std::size_t wanted) {
    if (read_.empty()) read_.resize(std::clamp<std::size_t>(wanted, 64u << 10, kMaxRead));
    return read_;
  }
  // Kept here for the same reason as the read buffer: WinHTTP sends from it after the call.
  std::string& requestBody() { return body_; }

  // Closes both handles, now or when the call inside WinHTTP returns; safe from any thread,
  // more than once.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      if (inside_ > 0) return;
    }
    closeNow();
  }

  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    auto* call = reinterpret_cast<Call*>(context);
    if (!call) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      call->released();
    } else {
      call->completed(status, info, length);
    }
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mu_);
      if (--inside_ > 0 || !closed_) return;
    }
    closeNow();
  }

  void closeNow() {
    UniqueInternet request;
    UniqueInternet connect;
    {
      std::lock_guard lock(mu_);
      request = std::move(request_);
      connect = std::move(connect_);
    }
    // Outside the lock: WinHTTP may call back (HANDLE_CLOSING) from inside the close.
    request.reset();
    connect.reset();
  }

  void completed(DWORD status, LPVOID info, DWORD length) {
    std::lock_guard lock(mu_);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        bytes_ = info ? *static_cast<const DWORD*>(info) : 0;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: bytes_ = length; break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        error_ = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                      : ERROR_WINHTTP_INTERNAL_ERROR;
        if (error_ == 0) error_ = ERROR_WINHTTP_INTERNAL_ERROR;
        break;
      default: return;
    }
    done_.Fire();
  }

  void released() {
    std::shared_ptr<Call> last;
    {
      std::lock_guard lock(mu_);
      last = std::move(self_);
    }
    // `last` may be the final owner: this object ends here, after the lock is released.
  }

  Context ctx_;
  std::mutex mu_;
  UniqueInternet connect_;
  UniqueInternet request_;
  int inside_ = 0;
  bool closed_ = false;
  Signal done_;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  std::shared_ptr<Call> self_;
  std::vector<char> read_;
  std::string body_;
};

// Ties a call to its context for as long as the exchange lasts: the context's end closes it.
class Exchange {
 public:
  explicit Exchange(std::shared_ptr<Call> call) : call_(std::move(call)) {
    hook_ = call_->ctx().OnDone([c = call_] { c->close(); });
  }
  ~Exchange() {
    call_->ctx().RemoveHook(hook_);
    call_->close();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  Call& call() const { return *call_; }

 private:
  std::shared_ptr<Call> call_;
  Context::HookId hook_{};
};

class ResponseBody final : public http::Body {
 public:
  explicit ResponseBody(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  std::expected<std::size_t, std::string> Read(std::span<char> into) override {
    if (into.empty()) return 0;
    Call& call = x_->call();
    if (!error_.empty()) return std::unexpected(error_);
    if (call.ctx().Done()) return std::unexpected(kCut);
    if (const auto left = call.ctx().Remaining()) {
      // Each read waits no longer than the deadline leaves.
      DWORD limit = static_cast<DWORD>(millis(*left));
      call.use([&](HINTERNET h) {
        return WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit) != 0;
      });
    }
    // Ask what has arrived first: a read for more than that may wait for the rest, and a
    // server that drips bytes would then outlast the deadline.
    if (auto r = call.await("чтение ответа",
                            [](HINTERNET h) { return WinHttpQueryDataAvailable(h, nullptr) != 0; });
        !r) {
      error_ = r.error();
      return std::unexpected(error_);
    }
    const DWORD available = call.bytes();
    if (available == 0) return 0;
    const std::span<char> buffer =
        call.readBuffer(std::min<std::size_t>({into.size(), available, kMaxRead}));
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>({into.size(), available, buffer.size()}));
    if (auto r = call.await(
            "чтение ответа",
            [&](HINTERNET h) { return WinHttpReadData(h, buffer.data(), want, nullptr) != 0; });
        !r) {
      error_ = r.error();
      return std::unexpected(error_);
    }
    const DWORD n = std::min(call.bytes(), want);
    std::copy_n(buffer.data(), n, into.data());
    return n;
  }

 private:
  std::unique_ptr<Exchange> x_;
  // The first failure, given again: once a wait was cut short a read may still be pending, and
  // no other operation may start beside it.
  std::string error_;
};

void parseHeaders(std::wstring_view raw, http::Headers& out) {
  bool first = true;  // the status line
  while (!raw.empty()) {
    const auto end = raw.find(L"\r\n");
    const std::wstring_view line = raw.substr(0, end);
    raw = end == std::wstring_view::npos ? std::wstring_view{} : raw.substr(end + 2);
    if (first) {
      first = false;
      continue;
    }
    const auto colon = line.find(L':');
    if (colon == std::wstring_view::npos || colon == 0) continue;
    out.Add(Narrow(line.substr(0, colon)), TrimSpace(Narrow(line.substr(colon + 1))));
  }
}

class WinHttpTransport final : public http::Transport {
 public:
  explicit WinHttpTransport(const http::TransportOptions& o) : options_(o) {
    session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) {
      sessionError_ = failed("сессия", GetLastError());
      return;
    }
    // Inherited by every connection and request opened in the session.
    if (WinHttpSetStatusCallback(
            session_.get(), &Call::onStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      sessionError_ = failed("сессия", GetLastError());
      session_.reset();
      return;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (o.Http2) {
      DWORD h2 = WINHTTP_PROTOCOL_FLAG_HTTP2;  // refused by systems without it: HTTP/1.1 then
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &h2, sizeof h2);
    }
  }

  std::expected<http::Response, std::string> RoundTrip(http::Request& req) override {
    if (!session_) return std::unexpected(sessionError_);
    const Url& u = req.URL;
    const bool tls = u.Scheme == "https";
    if (!tls && u.Scheme != "http") return std::unexpected("адрес не http(s): " + u.Scheme);
    if (req.Ctx.Done()) return std::unexpected(kCut);
    INTERNET_PORT port = tls ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (const std::string p = u.Port(); !p.empty()) {
      const auto n = PortNumber(p);
      if (!n) return std::unexpected("неверный порт: " + p);
      port = static_cast<INTERNET_PORT>(*n);
    }

    // A line break inside a name or value would smuggle in headers of its own; a NUL would end
    // the block early wherever it is read as a C string.
    const auto unsafe = [](std::string_view v) {
      return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    if (unsafe(req.Host)) return std::unexpected("неверный заголовок Host");
    for (const auto& [name, value] : req.Header.All())
      if (name.empty() || unsafe(name) || unsafe(value) || name.find(':') != std::string::npos)
        return std::unexpected("неверный заголовок: " + name);
    std::wstring headers;
    for (const auto& [name, value] : req.Header.All())
      headers += Wide(name) + L": " + Wide(value) + L"\r\n";
    if (!req.Host.empty()) headers += L"Host: " + Wide(req.Host) + L"\r\n";

    auto call = std::make_shared<Call>(req.Ctx);
    if (req.Body) {
      auto bytes = http::ReadAtMost(*req.Body, kMaxRequestBody);
      if (!bytes) return std::unexpected(bytes.error());
      call->requestBody() = std::move(*bytes);
    }
    std::string target = u.EscapedPath();
    if (target.empty()) target = "/";
    if (!u.RawQuery.empty() || u.ForceQuery) target += "?" + u.RawQuery;
    if (auto opened = call->open(session_.get(), Wide(u.Hostname()), port, Wide(req.Method),
                                 Wide(target), tls);
        !opened)
      return std::unexpected(opened.error());
    auto exchange = std::make_unique<Exchange>(call);

    // Connect and TLS limits; nothing waits past the context's deadline, also in WinHTTP's own
    // work that goes on after a cancelled operation.
    int waitLimit = 30'000;
    if (const auto left = req.Ctx.Remaining()) waitLimit = std::min(waitLimit, millis(*left));
    const bool set = call->use([&](HINTERNET h) {
      DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
      if (!options_.KeepAlive) features |= WINHTTP_DISABLE_KEEP_ALIVE;
      WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
      WinHttpSetTimeouts(h, std::min(millis(options_.ConnectTimeout), waitLimit),
                         std::min(millis(options_.ConnectTimeout), waitLimit),
                         std::min(millis(options_.TlsTimeout), waitLimit), waitLimit);
      DWORD responseLimit = static_cast<DWORD>(waitLimit);
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit,
                       sizeof responseLimit);
      // The block with its length: WinHTTP never reads it as a C string.
      return headers.empty() ||
             WinHttpAddRequestHeaders(h, headers.data(), static_cast<DWORD>(headers.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) != 0;
    });
    if (!set) {
      const DWORD error = GetLastError();
      if (req.Ctx.Done() || error == ERROR_WINHTTP_OPERATION_CANCELLED)
        return std::unexpected(kCut);
      return std::unexpected(failed("заголовки", error));
    }

    std::string& body = call->requestBody();
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(call.get());
    if (auto sent = call->await("обмен",
                                [&](HINTERNET h) {
                                  return WinHttpSendRequest(
                                             h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                             body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(),
                                             static_cast<DWORD>(body.size()),
                                             static_cast<DWORD>(body.size()), context) != 0;
                                });
        !sent)
      return std::unexpected(sent.error());
    if (auto received = call->await(
            "обмен", [](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr) != 0; });
        !received)
      return std::unexpected(received.error());

    http::Response resp;
    DWORD status = 0;
    std::wstring raw;
    const bool queried = call->use([&](HINTERNET h) {
      DWORD size = sizeof status;
      if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX))
        return false;
      size = 0;
      WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                          &size, WINHTTP_NO_HEADER_INDEX);
      if (size > 0) {
        raw.assign(size / sizeof(wchar_t), L'\0');
        if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
          raw.resize(size / sizeof(wchar_t));
        else
          raw.clear();
      }
      return true;
    });
    if (!queried) {
      const DWORD error = GetLastError();
      if (req.Ctx.Done() || error == ERROR_WINHTTP_OPERATION_CANCELLED)
        return std::unexpected(kCut);
      return std::unexpected(failed("статус", error));
    }
    resp.Status = static_cast<int>(status);
    parseHeaders(raw, resp.Header);
    if (const auto length = resp.Header.Get("Content-Length")) {
      char* end = nullptr;
      const long long n = std::strtoll(length->c_str(), &end, 10);
      if (end && *end == '\0' && n >= 0) resp.ContentLength = n;
    }
    resp.Body = std::make_unique<ResponseBody>(std::move(exchange));
    return resp;
  }

 private:
  http::TransportOptions options_;
  UniqueInternet session_;
  std::string sessionError_;
};

}  // namespace

std::shared_ptr<http::Transport> NewWinHttpTransport(const http::TransportOptions& options) {
  return std::make_shared<WinHttpTransport>(options);
}

void UseWinHttp() {
  http::SetTransportFactory(NewWinHttpTransport);
}

}  // namespace quv::win
