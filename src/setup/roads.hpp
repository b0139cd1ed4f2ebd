// Two roads to the service's own hosts: "main" (the host in the URL) and "direct" (the direct API
// host). RoadsTransport races them or tries them in turn, recognises the service's own answers
// and remembers the road that last worked.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "net/http.hpp"

namespace quv {

class Roads {
 public:
  explicit Roads(std::string first = "main") : first_(std::move(first)) {}

  std::function<void(const std::string&)> Save;  // persists a newly chosen road
  std::function<void(const std::string&)> Logf;  // takes a finished log line
  Clock::duration Delay{0};                      // head start of a race's first road; ≤ 0: 1 s

  std::string First() const;
  // Logs and saves only when the road changes.
  void remember(const std::string& road);
  Clock::duration delay() const;

 private:
  mutable std::mutex mu_;
  std::string first_;
};

enum class RoadMode { PassThrough = 0, Race = 1, InTurn = 2 };

struct RoadResult {
  std::string road{};
  std::optional<http::Response> resp{};
  std::string err{};
  bool ours = false;
};

class RoadsTransport final : public http::Transport {
 public:
  // base null: the platform's shared default transport; roads null: never reroute.
  RoadsTransport(std::shared_ptr<http::Transport> base, quv::Roads* roads)
      : Base(std::move(base)), roads_(roads) {}
  std::expected<http::Response, std::string> RoundTrip(http::Request& request) override;

  std::shared_ptr<http::Transport> Base;

 private:
  std::shared_ptr<http::Transport> base() const;
  std::expected<http::Response, std::string> race(http::Request& request);
  std::expected<http::Response, std::string> seq(http::Request& request);

  quv::Roads* roads_;
};

RoadMode modeOf(const http::Request& request);
// A copy of the request on ctx, sent down the road ("direct": to the direct API host).
std::expected<http::Request, std::string> onRoad(const Context& ctx, const http::Request& request,
                                                 std::string_view road);
// Sends on one road and reads the whole body (at most 8 MiB) into memory.
RoadResult tryRoad(http::Transport& base, http::Request& request, std::string_view road,
                   bool judge);
bool ourAnswer(const http::Request& request, int status, std::string_view body);
// The body's "ok" member: (value, present).
std::pair<bool, bool> envelope(std::string_view body);
void closeReqBody(http::Request& request);

}  // namespace quv
