#include "win/http_win.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <mutex>

#include "base/text.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestBody = 64u << 20;

int millis(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, 0x7FFFFFFF));
}

std::string lastError(const char* step) {
  return std::string(step) + ": ошибка WinHTTP " + std::to_string(GetLastError());
}

// One request's handles, closed once: by the end of the response body or by the context.
struct Handles {
  std::mutex mu;
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  bool closed = false;

  void close() {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    // Closing the request also ends a call blocked on it in another thread.
    if (request) WinHttpCloseHandle(request);
    if (connect) WinHttpCloseHandle(connect);
  }
  ~Handles() { close(); }
};

// Ties the handles to the request's context for as long as the exchange lasts.
class Exchange {
 public:
  Exchange(const Context& ctx, std::shared_ptr<Handles> h) : ctx_(ctx), h_(std::move(h)) {
    hook_ = ctx_.OnDone([h = h_] { h->close(); });
  }
  ~Exchange() {
    ctx_.RemoveHook(hook_);
    h_->close();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  HINTERNET request() const { return h_->request; }
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  std::shared_ptr<Handles> h_;
  Context::HookId hook_{};
};

class ResponseBody final : public http::Body {
 public:
  explicit ResponseBody(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  std::expected<std::size_t, std::string> Read(std::span<char> into) override {
    if (into.empty()) return 0;
    if (x_->ctx().Done()) return std::unexpected("запрос прерван");
    if (const auto left = x_->ctx().Remaining()) {
      // Each read waits no longer than the deadline leaves.
      DWORD limit = static_cast<DWORD>(millis(*left));
      WinHttpSetOption(x_->request(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit);
    }
    // Ask what has arrived first: a read for more than that may wait for the rest, and a
    // server that drips bytes would then outlast the deadline.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(x_->request(), &available)) {
      if (x_->ctx().Done()) return std::unexpected("запрос прерван");
      return std::unexpected(lastError("чтение ответа"));
    }
    if (available == 0) return 0;
    DWORD n = 0;
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>({into.size(), available, 1u << 20}));
    if (!WinHttpReadData(x_->request(), into.data(), want, &n)) {
      if (x_->ctx().Done()) return std::unexpected("запрос прерван");
      return std::unexpected(lastError("чтение ответа"));
    }
    return n;
  }

 private:
  std::unique_ptr<Exchange> x_;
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
    session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) return;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (o.Http2) {
      DWORD h2 = WINHTTP_PROTOCOL_FLAG_HTTP2;  // refused by systems without it: HTTP/1.1 then
      WinHttpSetOption(session_, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &h2, sizeof h2);
    }
  }
  ~WinHttpTransport() override {
    if (session_) WinHttpCloseHandle(session_);
  }

  std::expected<http::Response, std::string> RoundTrip(http::Request& req) override {
    if (!session_) return std::unexpected(lastError("сессия"));
    const Url& u = req.URL;
    const bool tls = u.Scheme == "https";
    if (!tls && u.Scheme != "http") return std::unexpected("адрес не http(s): " + u.Scheme);
    if (req.Ctx.Done()) return std::unexpected("запрос прерван");
    INTERNET_PORT port = tls ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (const std::string p = u.Port(); !p.empty()) {
      const int n = std::atoi(p.c_str());
      if (n <= 0 || n > 65535) return std::unexpected("неверный порт: " + p);
      port = static_cast<INTERNET_PORT>(n);
    }

    auto handles = std::make_shared<Handles>();
    handles->connect = WinHttpConnect(session_, Wide(u.Hostname()).c_str(), port, 0);
    if (!handles->connect) return std::unexpected(lastError("соединение"));
    std::string target = u.EscapedPath();
    if (target.empty()) target = "/";
    if (!u.RawQuery.empty() || u.ForceQuery) target += "?" + u.RawQuery;
    handles->request = WinHttpOpenRequest(handles->connect, Wide(req.Method).c_str(),
                                          Wide(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          tls ? WINHTTP_FLAG_SECURE : 0);
    if (!handles->request) return std::unexpected(lastError("запрос"));
    auto exchange = std::make_unique<Exchange>(req.Ctx, handles);
    const HINTERNET h = handles->request;

    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    if (!options_.KeepAlive) features |= WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    // Connect and TLS limits; nothing waits past the context's deadline even where closing the
    // handle does not interrupt a blocked call.
    int waitLimit = 30'000;
    if (const auto left = req.Ctx.Remaining()) waitLimit = std::min(waitLimit, millis(*left));
    WinHttpSetTimeouts(h, std::min(millis(options_.ConnectTimeout), waitLimit),
                       std::min(millis(options_.ConnectTimeout), waitLimit),
                       std::min(millis(options_.TlsTimeout), waitLimit), waitLimit);
    DWORD responseLimit = static_cast<DWORD>(waitLimit);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit,
                     sizeof responseLimit);

    // A line break inside a name or value would smuggle in headers of its own; a NUL would end
    // the block early wherever it is read as a C string.
    const auto unsafe = [](std::string_view v) {
      return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    if (unsafe(req.Host)) return std::unexpected("неверный заголовок Host");
    for (const auto& [name, value] : req.Header.All())
      if (name.empty() || unsafe(name) || unsafe(value) ||
          name.find(':') != std::string::npos)
        return std::unexpected("неверный заголовок: " + name);
    std::wstring headers;
    for (const auto& [name, value] : req.Header.All())
      headers += Wide(name) + L": " + Wide(value) + L"\r\n";
    if (!req.Host.empty()) headers += L"Host: " + Wide(req.Host) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(h, headers.data(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return std::unexpected(lastError("заголовки"));

    std::string body;
    if (req.Body) {
      auto bytes = http::ReadAtMost(*req.Body, kMaxRequestBody);
      if (!bytes) return std::unexpected(bytes.error());
      body = std::move(*bytes);
    }
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(h, nullptr)) {
      if (req.Ctx.Done()) return std::unexpected("запрос прерван");
      return std::unexpected(lastError("обмен"));
    }

    http::Response resp;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(lastError("статус"));
    resp.Status = static_cast<int>(status);
    size = 0;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (size > 0) {
      std::wstring raw(size / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(size / sizeof(wchar_t));
        parseHeaders(raw, resp.Header);
      }
    }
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
  HINTERNET session_ = nullptr;
};

}  // namespace

std::shared_ptr<http::Transport> NewWinHttpTransport(const http::TransportOptions& options) {
  return std::make_shared<WinHttpTransport>(options);
}

void UseWinHttp() {
  http::SetTransportFactory(NewWinHttpTransport);
}

}  // namespace quv::win
