/*
 * Sends a request for the service's hosts down one of two roads and falls back to the other.
 * RoundTrip lets modeOf sort the request: straight to the base transport, to race, or to seq. Both
 * of these take the starting road from Roads, build a fresh copy per road with onRoad and send it
 * with tryRoad, which returns the answer with its body read. The race accepts answers by their
 * JSON envelope, seq by status alone. The remembered road is shared state under a mutex, moved
 * when the other road succeeds.
 */
#include "setup/roads.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <variant>

#include "base/json.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "setup/link.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRoadBodyLimit = 8'388'608;

std::string otherRoad(std::string_view road) {
  return road == "direct" ? "main" : "direct";
}

// What a race waits for: a road's result or the head start's end. Shared with the road tasks,
// which may finish after the race has returned.
struct RaceQueue {
  struct Tick {};
  using Event = std::variant<Tick, RoadResult>;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> events;

  void Post(Event e) {
    {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    }
    cv.notify_one();
  }
  // Blocks without a timeout, so the caller must know that an event is still due; in a race each
  // launched road posts one result.
  Event Next() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !events.empty(); });
    Event e = std::move(events.front());
    events.pop_front();
    return e;
  }
};

}  // namespace

std::string Roads::First() const {
  std::lock_guard lock(mu_);
  return first_ == "direct" ? "direct" : "main";
}

void Roads::remember(const std::string& road) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    // Compared in the normalised form First returns, so a stored empty string followed by "main"
    // is no change.
    changed = road != (first_ == "direct" ? "direct" : "main");
    first_ = road;
  }
  // The callbacks run after the lock is released, so they may call First without deadlocking.
  if (!changed) return;
  if (Logf) Logf("дорога к серверу: " + road);
  if (Save) Save(road);
}

Clock::duration Roads::delay() const {
  return Delay > Clock::duration::zero() ? Delay : Clock::duration(1s);
}

// A race can have two copies of a request under way at once, while InTurn sends the second only
// after the first has failed. The host is checked before the path, so "/sub/" on a foreign host
// passes through.
RoadMode modeOf(const http::Request& request) {
  const Url& u = request.URL;
  if (u.Scheme != "https") return RoadMode::PassThrough;
  // An explicit 443 counts as no port. Other ports pass through because onRoad replaces the whole
  // host and would lose them.
  if (const std::string port = u.Port(); !port.empty() && port != "443")
    return RoadMode::PassThrough;
  const std::string host = AsciiLower(u.Hostname());
  const Hosts& sites = OurSites();
  if (host != AsciiLower(sites.DirectApiHost) && !IsOurHost(host)) return RoadMode::PassThrough;
  for (const std::string& cinema : sites.CinemaHosts)
    if (host == AsciiLower(cinema)) return RoadMode::PassThrough;

  const std::string_view path = u.Path;
  const bool get = request.Method == "GET";
  if (path.starts_with("/sub/")) return get ? RoadMode::Race : RoadMode::PassThrough;
  if (path.starts_with("/api/app/v1/")) {
    // Must precede the GET check, or a GET of this path would race.
    if (path.ends_with("/whoami")) return RoadMode::PassThrough;
    if (get) return RoadMode::Race;
    if (request.Method == "POST" && path == "/api/app/v1/rel/upcoming") return RoadMode::Race;
    return RoadMode::InTurn;
  }
  for (const std::string_view media : {"/relimg/", "/relshot/", "/relyt/", "/s/"})
    if (path.starts_with(media)) return get ? RoadMode::InTurn : RoadMode::PassThrough;
  return RoadMode::PassThrough;
}

std::expected<http::Request, std::string> onRoad(const Context& ctx, const http::Request& request,
                                                 std::string_view road) {
  http::Request copy;
  copy.Method = request.Method;
  copy.URL = request.URL;
  copy.Header = request.Header;
  copy.Host = request.Host;
  copy.GetBody = request.GetBody;
  copy.Ctx = ctx;
  if (road == "direct") {
    // No port, so 443; the Host header and the TLS name follow the new host.
    copy.URL.Host = OurSites().DirectApiHost;
    copy.Host.clear();
  }
  // Each copy gets its own body from GetBody, leaving the caller's unread for the next road.
  if (request.Body) {
    if (!request.GetBody) return std::unexpected("тело запроса нельзя отправить повторно");
    auto body = request.GetBody();
    if (!body) return std::unexpected(body.error());
    copy.Body = std::move(*body);
  }
  return copy;
}

// {"ok":false} gives (false, true), while {"ok":1}, a missing member or broken JSON gives (false,
// false).
std::pair<bool, bool> envelope(std::string_view body) {
  const auto json = ParseJson(body);
  if (!json || !json->is_object()) return {false, false};
  const auto it = json->find("ok");
  if (it == json->end() || it->is_null() || !it->is_boolean()) return {false, false};
  return {it->get<bool>(), true};
}

// A refusal from the service still proves the road works: 404 with {"ok":false} counts, 404 with
// an HTML page does not. A 2xx needs "ok" to be true, and 304 is taken on its status, having no
// body to judge.
bool ourAnswer(const http::Request&, int status, std::string_view body) {
  if (status == 304) return true;
  if (status >= 200 && status <= 299) {
    const auto [ok, present] = envelope(body);
    return present && ok;
  }
  if (status >= 400 && status <= 499) return envelope(body).second;
  return false;
}

void closeReqBody(http::Request& request) {
  request.Body.reset();
}

RoadResult tryRoad(http::Transport& base, http::Request& request, std::string_view road,
                   bool judge) {
  RoadResult result{.road = std::string(road)};
  auto resp = base.RoundTrip(request);
  if (!resp) {
    result.err = resp.error();
    return result;
  }
  auto bytes = http::ReadAtMost(*resp->Body, kRoadBodyLimit);
  resp->Body.reset();
  if (!bytes) {
    result.err = bytes.error();
    return result;
  }
  // In memory, the answer outlives the road's context, which the race cancels.
  resp->ContentLength = static_cast<std::int64_t>(bytes->size());
  // Judged before the next line moves the bytes away.
  result.ours = judge && ourAnswer(request, resp->Status, *bytes);
  resp->Body = http::MemoryBody(std::move(*bytes));
  result.resp = std::move(*resp);
  return result;
}

std::shared_ptr<http::Transport> RoadsTransport::base() const {
  return Base ? Base : http::DefaultTransport();
}

std::expected<http::Response, std::string> RoadsTransport::RoundTrip(http::Request& request) {
  const RoadMode mode = roads_ ? modeOf(request) : RoadMode::PassThrough;
  // A body that cannot be produced again allows only one sending, so it never takes a second road.
  if (mode == RoadMode::PassThrough || (request.Body && !request.GetBody)) {
    const auto transport = base();
    if (!transport) return std::unexpected("нет HTTP-транспорта");
    return transport->RoundTrip(request);
  }
  auto result = mode == RoadMode::Race ? race(request) : seq(request);
  closeReqBody(request);
  return result;
}

std::expected<http::Response, std::string> RoadsTransport::race(http::Request& request) {
  const auto transport = base();
  if (!transport) return std::unexpected("нет HTTP-транспорта");
  const Context& ctx = request.Ctx;
  // Shared ownership lets the losing road or the timer post after this function has returned.
  auto queue = std::make_shared<RaceQueue>();
  std::vector<Context> launched;
  const std::string first = roads_->First();

  const auto launch = [&](const std::string& road) {
    Context roadCtx = ctx.WithCancel();
    // Counted before the copy is made, so a failed copy, posted as a result, keeps the count of
    // results and launches in step.
    launched.push_back(roadCtx);
    auto copy = onRoad(roadCtx, request, road);
    if (!copy) {
      queue->Post(RoadResult{.road = road, .err = copy.error()});
      return;
    }
    GoLeaf([transport, queue, road, req = std::make_shared<http::Request>(std::move(*copy))] {
      queue->Post(tryRoad(*transport, *req, road, true));
    });
  };
  const auto finish = [&](Timer& timer) {
    timer.Stop();
    for (const Context& c : launched) c.Cancel();
  };

  launch(first);
  Timer timer = After(roads_->delay(), [queue] { queue->Post(RaceQueue::Tick{}); });
  std::vector<RoadResult> kept;
  for (;;) {
    RaceQueue::Event event = queue->Next();
    if (std::holds_alternative<RaceQueue::Tick>(event)) {
      // A tick may already be queued when an early failure launches the second road; the size
      // check ignores it.
      if (launched.size() == 1 && !ctx.Done()) launch(otherRoad(first));
      continue;
    }
    RoadResult result = std::move(std::get<RoadResult>(event));
    if (result.ours) {
      roads_->remember(result.road);
      finish(timer);
      return std::move(*result.resp);
    }
    kept.push_back(std::move(result));
    // A first road that fails after 300 ms of a 1 s head start launches the other at once.
    if (launched.size() == 1 && !ctx.Done()) {
      timer.Stop();
      launch(otherRoad(first));
      continue;
    }
    // One result of two launched: the other road may still win.
    if (kept.size() < launched.size()) continue;
    // Neither road gave the service's answer: main's result stands, nothing is remembered.
    auto pick = std::ranges::find_if(kept, [](const RoadResult& r) { return r.road == "main"; });
    // Main is absent when "direct" went first and the context ended before main was launched.
    if (pick == kept.end()) pick = kept.begin();
    finish(timer);
    if (pick->resp) return std::move(*pick->resp);
    return std::unexpected(pick->err);
  }
}

std::expected<http::Response, std::string> RoadsTransport::seq(http::Request& request) {
  const auto transport = base();
  if (!transport) return std::unexpected("нет HTTP-транспорта");
  const std::string first = roads_->First();
  const std::string roads[2] = {first, otherRoad(first)};
  std::optional<RoadResult> firstResult;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && request.Ctx.Done()) break;
    auto copy = onRoad(request.Ctx, request, roads[i]);
    if (!copy) {
      if (i == 0) return std::unexpected(copy.error());
      break;
    }
    RoadResult result = tryRoad(*transport, *copy, roads[i], false);
    // A 404 ends the search; a 502 or a transport error tries the other road.
    if (result.resp && result.resp->Status < 500) {
      if (i == 1) roads_->remember(roads[i]);
      return std::move(*result.resp);
    }
    if (i == 0) firstResult = std::move(result);
  }
  // Set by the first pass whenever the loop falls through. If both roads fail, the first one's
  // result is returned: 502 and then a timeout gives the 502.
  if (firstResult->resp) return std::move(*firstResult->resp);
  return std::unexpected(firstResult->err);
}

}  // namespace quv
