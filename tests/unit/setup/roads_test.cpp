/*
 * Tests how requests to the service travel over two roads, main and direct. modeOf sorts a request
 * into racing both, trying them in turn or passing it through; RoadsTransport carries that out
 * over an inner transport, and Roads remembers which road goes first. The tests put a
 * FakeTransport underneath that answers by URL and lists what it saw, so they can check the
 * answer, the number of requests and the remembered road. Tests that sort or send requests call
 * SetOurSites first, because the sorting depends on the configured hosts. Racing runs background
 * tasks, which some tests wait for before they end.
 */
#include "setup/roads.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/tasks.hpp"
#include "fake_transport.hpp"
#include "setup/oursites.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeTransport;
using test::SeenRequest;

constexpr const char* kMain = "api.quv.example";
constexpr const char* kDirect = "direct.quvnet.example";

// Builds a request from a URL that must be valid, as the parse result is used unchecked. With
// copyable false there is no GetBody, so the body can be sent just once.
http::Request request(std::string method, std::string_view url, std::string body = "",
                      bool copyable = true) {
  http::Request r;
  r.Method = std::move(method);
  r.URL = *ParseUrl(url);
  if (!body.empty()) {
    r.Body = http::MemoryBody(body);
    if (copyable)
      r.GetBody = [body]() -> std::expected<std::unique_ptr<http::Body>, std::string> {
        return http::MemoryBody(body);
      };
  }
  return r;
}

bool toDirect(const SeenRequest& s) {
  // The slash after the host keeps a longer name that merely begins with it from matching.
  return s.url.starts_with(std::string("https://") + kDirect + "/");
}

// A Roads whose log lines and saved choices land in vectors. The callbacks hold this object's
// address, so it must not be copied or moved.
struct Recorder {
  std::vector<std::string> logged, saved;
  Roads roads;
  explicit Recorder(std::string first = "main") : roads(std::move(first)) {
    // Shorter than the default of 1 s, which keeps the tests quick, yet long enough to tell an
    // immediate switch from a delayed one.
    roads.Delay = 300ms;
    roads.Logf = [this](const std::string& line) { logged.push_back(line); };
    roads.Save = [this](const std::string& road) { saved.push_back(road); };
  }
};

TEST(Roads, ModeOfRequests) {
  SetOurSites(DefaultHosts());
  // Host names match in any letter case and port 443 may be written out, but another port or plain
  // http passes through. Method and path both count: POST to rel/upcoming races, the same path
  // with more after it goes in turn, and pictures go in turn for GET while a POST to them passes
  // through.
  struct Case {
    const char* method;
    const char* url;
    RoadMode want;
  } cases[] = {
      {"GET", "https://api.quv.example/sub/abc", RoadMode::Race},
      {"GET", "https://api.quv.example:443/sub/abc", RoadMode::Race},
      {"GET", "https://api.quv.example:8443/sub/abc", RoadMode::PassThrough},
      {"GET", "http://api.quv.example/sub/abc", RoadMode::PassThrough},
      {"GET", "https://API.Quv.Example/sub/abc", RoadMode::Race},
      {"GET", "https://direct.quvnet.example/sub/abc", RoadMode::Race},
      {"GET", "https://quv-cinema.example/sub/abc", RoadMode::PassThrough},
      {"GET", "https://www.quv-cinema.example/api/app/v1/x", RoadMode::PassThrough},
      {"GET", "https://other.example.org/sub/abc", RoadMode::PassThrough},
      {"POST", "https://api.quv.example/sub/abc", RoadMode::PassThrough},
      {"GET", "https://api.quv.example/api/app/v1/profile", RoadMode::Race},
      {"GET", "https://api.quv.example/api/app/v1/me/whoami", RoadMode::PassThrough},
      {"POST", "https://api.quv.example/api/app/v1/whoami", RoadMode::PassThrough},
      {"POST", "https://rel.quv.example/api/app/v1/rel/upcoming", RoadMode::Race},
      {"POST", "https://api.quv.example/api/app/v1/rel/upcoming/x", RoadMode::InTurn},
      {"DELETE", "https://api.quv.example/api/app/v1/device", RoadMode::InTurn},
      {"GET", "https://api.quv.example/relimg/a.webp", RoadMode::InTurn},
      {"GET", "https://api.quv.example/relshot/a.webp", RoadMode::InTurn},
      {"GET", "https://api.quv.example/relyt/a", RoadMode::InTurn},
      {"GET", "https://api.quv.example/s/games/cs2/cover.webp", RoadMode::InTurn},
      {"POST", "https://api.quv.example/relimg/a.webp", RoadMode::PassThrough},
      {"POST", "https://api.quv.example/s/x", RoadMode::PassThrough},
      {"GET", "https://api.quv.example/other", RoadMode::PassThrough},
  };
  for (const Case& c : cases)
    EXPECT_EQ(modeOf(request(c.method, c.url)), c.want) << c.method << " " << c.url;
}

TEST(Roads, RememberLogsAndSavesOnlyChanges) {
  Recorder r;
  // Main is already first, so nothing is logged or saved.
  r.roads.remember("main");
  EXPECT_TRUE(r.logged.empty());
  r.roads.remember("direct");
  r.roads.remember("direct");
  EXPECT_EQ(r.roads.First(), "direct");
  r.roads.remember("main");
  EXPECT_EQ(r.logged, (std::vector<std::string>{"дорога к серверу: direct", "дорога к серверу: main"}));
  EXPECT_EQ(r.saved, (std::vector<std::string>{"direct", "main"}));
  // A stored name that is not known falls back to main.
  EXPECT_EQ(Roads("anything").First(), "main");
  EXPECT_EQ(Roads().delay(), 1s);
}

TEST(Roads, RaceLeavesAnHtmlMainForDirectAndRemembersIt) {
  SetOurSites(DefaultHosts());
  // Main answers without an error, so it is the body and not the connection that must make it
  // lose.
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest& s) {
    if (toDirect(s)) return FakeReply{.body = R"({"ok":true,"state":"active"})"};
    return FakeReply{.body = "<html>blocked</html>"};
  });
  Recorder rec;
  RoadsTransport transport(fake, &rec.roads);
  auto req = request("GET", "https://api.quv.example/sub/abc?x=1");
  req.Host = "api.quv.example";
  const auto start = Clock::now();
  auto resp = transport.RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error();
  EXPECT_LT(Clock::now() - start, 300ms);  // not after the head start: at once
  // The race has to look into the body to judge it, and the caller must still be able to read all
  // of it.
  EXPECT_EQ(http::ReadAtMost(*resp->Body, 100).value(), R"({"ok":true,"state":"active"})");
  EXPECT_EQ(rec.saved, (std::vector<std::string>{"direct"}));
  const auto seen = fake->Seen();
  // Main was asked first and direct second, so index 1 below is the direct request.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].url, "https://direct.quvnet.example/sub/abc?x=1");
  EXPECT_EQ(seen[1].host, "");  // the Host override does not follow the request to direct

  // The next request starts on direct, and a healthy direct costs one request.
  auto next = request("GET", "https://api.quv.example/sub/abc");
  ASSERT_TRUE(transport.RoundTrip(next).has_value());
  ASSERT_EQ(fake->Seen().size(), 3u);
  EXPECT_TRUE(toDirect(fake->Seen()[2]));
}

TEST(Roads, RaceOutcomes) {
  SetOurSites(DefaultHosts());
  // wantRequests shows whether direct was started at all: 1 means main settled the race alone. In
  // the last row main needs 3000 ms against a head start of 300 ms, so direct starts and wins.
  struct Case {
    const char* name;
    FakeReply main, direct;
    int wantStatus;
    std::size_t wantRequests;
    std::vector<std::string> wantSaved;
  } cases[] = {
      {"healthy main: one request", {.body = R"({"ok":true})"}, {}, 200, 1, {}},
      {"404 ok false is the service's: ends the race",
       {.status = 404, .body = R"({"ok":false,"msg":"нет"})"}, {}, 404, 1, {}},
      {"neither is ours: main's answer, nothing remembered",
       {.status = 502, .body = "bad gateway"}, {.status = 200, .body = "<html>"}, 502, 2, {}},
      {"main fails to connect, direct is ours",
       {.error = "connection refused"}, {.body = R"({"ok":true})"}, 200, 2, {"direct"}},
      {"main slow past the head start, direct is ours",
       {.body = R"({"ok":true})", .delay = 3000ms}, {.body = R"({"ok":true})"}, 200, 2, {"direct"}},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeTransport>(
        [&](const SeenRequest& s) { return toDirect(s) ? c.direct : c.main; });
    Recorder rec;
    RoadsTransport transport(fake, &rec.roads);
    auto req = request("GET", "https://api.quv.example/api/app/v1/profile");
    const auto resp = transport.RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << c.name << ": " << resp.error();
    EXPECT_EQ(resp->Status, c.wantStatus) << c.name;
    EXPECT_EQ(fake->Seen().size(), c.wantRequests) << c.name;
    // Saved just when direct wins; if neither answer is accepted, the remembered road must not
    // change.
    EXPECT_EQ(rec.saved, c.wantSaved) << c.name;
    // The losing road's request is cancelled, not left running.
    for (int i = 0; i < 100 && fake->InFlight() > 0; ++i) std::this_thread::sleep_for(10ms);
    // Cancelling takes a moment to arrive, so the loop above allows up to 100 times 10 ms.
    EXPECT_EQ(fake->InFlight(), 0) << c.name;
  }
  // Lets leftover tasks finish, so that they do not show up in the task count of a later test.
  WaitTasksIdle(5s);
}

TEST(Roads, BothRoadsFailingGiveMainsError) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest& s) {
    return FakeReply{.error = toDirect(s) ? "direct down" : "main down"};
  });
  Recorder rec;
  RoadsTransport transport(fake, &rec.roads);
  auto req = request("GET", "https://api.quv.example/sub/x");
  // Both fail at once, and main's error is the one reported, whichever ended last.
  EXPECT_EQ(transport.RoundTrip(req).error(), "main down");
  EXPECT_EQ(rec.roads.First(), "main");
}

TEST(Roads, TakingTurns) {
  SetOurSites(DefaultHosts());
  // In turn, the status decides and not the body: anything below 500 is final, even an HTML 404,
  // and "img" is a good answer. A 503 from main is kept when direct cannot connect, as an answer
  // is worth more than an error.
  struct Case {
    const char* name;
    FakeReply main, direct;
    std::optional<int> wantStatus;  // nothing: the error
    std::string wantFirst;
  } cases[] = {
      {"503 then direct cannot connect", {.status = 503}, {.error = "refused"}, 503, "main"},
      {"main fails, direct answers", {.error = "reset"}, {.status = 200, .body = "img"}, 200,
       "direct"},
      {"main answers below 500: direct never asked", {.status = 404, .body = "<html>"}, {}, 404,
       "main"},
      {"both fail: main's error", {.error = "reset"}, {.error = "refused"}, std::nullopt, "main"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeTransport>(
        [&](const SeenRequest& s) { return toDirect(s) ? c.direct : c.main; });
    Recorder rec;
    RoadsTransport transport(fake, &rec.roads);
    auto req = request("GET", "https://api.quv.example/s/games/cs2/cover.webp");
    const auto resp = transport.RoundTrip(req);
    if (c.wantStatus) {
      ASSERT_TRUE(resp.has_value()) << c.name;
      EXPECT_EQ(resp->Status, *c.wantStatus) << c.name;
    } else {
      EXPECT_EQ(resp.error(), "reset") << c.name;
    }
    // Direct is remembered when it has answered in main's place; failures on both roads leave main
    // first.
    EXPECT_EQ(rec.roads.First(), c.wantFirst) << c.name;
  }
}

TEST(Roads, BodiesTravelBothRoadsOnlyWhenTheyCanBeCopied) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest& s) {
    return toDirect(s) ? FakeReply{.body = R"({"ok":true})"} : FakeReply{.body = "<html>"};
  });
  Recorder rec;
  RoadsTransport transport(fake, &rec.roads);

  // This path would race, but without GetBody the body cannot be sent a second time.
  auto once = request("POST", "https://rel.quv.example/api/app/v1/rel/upcoming", "{\"a\":1}", false);
  auto resp = transport.RoundTrip(once);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(fake->Seen().size(), 1u);  // passed through: main's HTML stands
  EXPECT_EQ(rec.roads.First(), "main");

  auto copyable = request("POST", "https://rel.quv.example/api/app/v1/rel/upcoming", "{\"a\":1}");
  resp = transport.RoundTrip(copyable);
  ASSERT_TRUE(resp.has_value());
  const auto seen = fake->Seen();
  // One request from the first call and two from the second, so entries 1 and 2 belong to the
  // copyable one. Each road must get the whole body.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, "{\"a\":1}");
  EXPECT_EQ(seen[2].body, "{\"a\":1}");
  EXPECT_EQ(copyable.Body, nullptr);  // the incoming body is closed
  EXPECT_EQ(rec.roads.First(), "direct");
  WaitTasksIdle(5s);
}

TEST(Roads, HundredConcurrentRacesLeaveNothingRunning) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest& s) {
    return toDirect(s) ? FakeReply{.body = R"({"ok":true})"}
                       : FakeReply{.body = R"({"ok":true})", .delay = 5000ms};
  });
  Roads roads;
  roads.Delay = 100ms;
  // One transport and one Roads serve all the threads, so the remembered road is read and changed
  // concurrently.
  RoadsTransport transport(fake, &roads);
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 100; ++i)
    callers.emplace_back([&] {
      auto req = request("GET", "https://api.quv.example/sub/abc");
      answered += transport.RoundTrip(req).has_value();
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(answered, 100);
  // Every slow main road was cancelled with its race: no task, no request left behind.
  EXPECT_TRUE(WaitTasksIdle(3s));
  // Main takes 5 s to answer, longer than the 3 s allowed for the tasks to end, so they can be
  // idle in time only if they were cancelled.
  EXPECT_EQ(RunningTasks(), 0);
  EXPECT_EQ(fake->InFlight(), 0);
}

// What counts as an answer of the service: 304 needs no body, a 2xx needs "ok" to be true, and a
// 4xx needs "ok" to be a boolean of either value. The 500 and 302 rows are refused even with "ok"
// true.
TEST(Roads, OurAnswers) {
  struct Case {
    int status;
    const char* body;
    bool ours;
  } cases[] = {
      {304, "", true},           {200, R"({"ok":true})", true},   {200, R"({"ok":false})", false},
      {200, R"({"x":1})", false}, {200, "<html>", false},         {204, R"({"ok":true})", true},
      {404, R"({"ok":false})", true}, {429, R"({"ok":true})", true}, {404, "not found", false},
      {404, R"({"ok":null})", false}, {500, R"({"ok":true})", false}, {302, R"({"ok":true})", false},
  };
  const http::Request r;
  for (const Case& c : cases) EXPECT_EQ(ourAnswer(r, c.status, c.body), c.ours) << c.status << c.body;

  // An answer nested beyond any reader's limit is no answer of ours, and costs no stack.
  const std::string deep =
      R"({"ok":true,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The "ok":true at the front must not count when the rest is nested too deeply, so both flags
  // are false.
  EXPECT_EQ(envelope(deep), std::make_pair(false, false));
  EXPECT_FALSE(ourAnswer(r, 200, deep));
}

}  // namespace
}  // namespace quv
