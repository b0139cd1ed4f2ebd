// A scripted HTTP transport: a handler decides each answer; every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace quv::test {

// Answers HTTP requests from a test's function in place of a network. RoundTrip copies each
// request into a SeenRequest, stores it under the lock, then hands the same copy to the handler.
// The FakeReply that comes back sets the delay and whether the caller gets an error or a response.
struct FakeReply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // before answering; the request's context cuts it short
  std::string error{};                 // a transport failure instead of an answer
};

struct SeenRequest {
  std::string method, url, host;
  http::Headers header;
  std::string body;
  std::optional<Clock::time_point> deadline;  // of the request's context
};

class FakeTransport final : public http::Transport {
 public:
  explicit FakeTransport(std::function<FakeReply(const SeenRequest&)> handler)
      : handler_(std::move(handler)) {}

  std::expected<http::Response, std::string> RoundTrip(http::Request& request) override {
    SeenRequest seen{request.Method, request.URL.String(), request.Host, request.Header, "",
                     request.Ctx.Deadline()};
    // At most 1 MiB is asked for; a failed read is recorded as an empty body.
    if (request.Body) seen.body = http::ReadAtMost(*request.Body, 1 << 20).value_or("");
    {
      std::lock_guard lock(mu_);
      seen_.push_back(seen);
    }
    ++inFlight_;
    // Called without the lock, so the handler may call Seen, which already holds this request;
    // concurrent requests can run it at the same time.
    const FakeReply reply = handler_(seen);
    // A zero delay skips the context check. With a delay, a context that ends first wins over the
    // reply's own error.
    const bool completed = reply.delay.count() == 0 || request.Ctx.Sleep(reply.delay);
    --inFlight_;
    if (!completed) return std::unexpected("context ended");
    if (!reply.error.empty()) return std::unexpected(reply.error);
    http::Response resp;
    resp.Status = reply.status;
    for (const auto& [n, v] : reply.headers) resp.Header.Add(n, v);
    resp.Body = http::MemoryBody(reply.body);
    return resp;
  }

  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int InFlight() const { return inFlight_; }

 private:
  std::function<FakeReply(const SeenRequest&)> handler_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::atomic<int> inFlight_{0};
};

}  // namespace quv::test
