#include "setup/client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/tasks.hpp"
#include "fake_transport.hpp"
#include "setup/oursites.hpp"
#include "setup/xrayconfig.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeTransport;
using test::SeenRequest;

constexpr const char* kServiceLink = "https://api.quv.example/sub/tok123";
constexpr const char* kForeignLink = "https://panel.other.example.org/sub/x";
constexpr const char* kProfile = R"({"ok":true,"state":"active","title":"Семья"})";

const Identity kIdentity{"1.0.16", "202610210403", "0123456789abcdef0123456789abcdef",
                         "Lenovo ThinkPad", "10.0.19045"};

Client client(std::shared_ptr<http::Transport> transport, Clock::duration pause = 20ms) {
  return Client{.Identity = kIdentity, .Pause = pause, .Transport = std::move(transport)};
}

std::expected<ServerProfile, Failure> fetch(const Client& c, std::string_view link,
                                            const Context& ctx = Context()) {
  return c.Fetch(ctx, link, *ParseUrl(link));
}

TEST(ApiClient, IdentityHeaders) {
  EXPECT_EQ(UserAgent(kIdentity),
            "mervo/1.0.16 (windows 10.0.19045; Lenovo ThinkPad) xray/26.9.9 build/202610210403");
  http::Request r;
  r.Header.Set("user-agent", "old");
  r.Header.Set("X-HWID", "old");
  Apply(kIdentity, r);
  EXPECT_EQ(r.Header.All().size(), 5u);
  EXPECT_EQ(r.Header.Get("User-Agent"), UserAgent(kIdentity));
  EXPECT_EQ(r.Header.Get("x-hwid"), kIdentity.InstallID);
  EXPECT_EQ(r.Header.Get("x-device-model"), "Lenovo ThinkPad");
  EXPECT_EQ(r.Header.Get("x-device-os"), "Windows");
  EXPECT_EQ(r.Header.Get("x-ver-os"), "10.0.19045");
}

TEST(ApiClient, FetchesAServiceProfileWithTheIdentity) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest&) {
    return FakeReply{.body = kProfile};
  });
  const auto p = fetch(client(fake), kServiceLink);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(p->Title, "Семья");
  const auto seen = fake->Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].url, kServiceLink);
  EXPECT_EQ(seen[0].header.Get("x-hwid"), kIdentity.InstallID);
  EXPECT_EQ(seen[0].header.Get("Cache-Control"), "no-cache");
}

TEST(ApiClient, StatusTableAndAttempts) {
  SetOurSites(DefaultHosts());
  const std::string server404 = "Сервер ответил ошибкой 404. Попробуй позже.";
  struct Case {
    const char* name;
    const char* link;
    FakeReply reply;
    std::string want;  // the failure text
    std::size_t attempts;
  } cases[] = {
      {"foreign 404 non-JSON: retried", kForeignLink, {.status = 404, .body = "Not Found"},
       server404, 3},
      {"service 404 non-JSON: at once", kServiceLink, {.status = 404, .body = "Not Found"},
       kNoSetupHere.Text, 1},
      {"service 403 with its message", kServiceLink,
       {.status = 403, .body = R"({"ok":false,"msg":"Подписка закончилась"})"},
       "Подписка закончилась", 1},
      {"302 not followed: a server error", kServiceLink,
       {.status = 302, .headers = {{"Location", "https://elsewhere.example/"}}},
       "Сервер ответил ошибкой 302. Попробуй позже.", 3},
      {"503 retried", kServiceLink, {.status = 503}, "Сервер ответил ошибкой 503. Попробуй позже.",
       3},
      {"429 at once", kServiceLink, {.status = 429}, kTooManyTries.Text, 1},
      {"network failure retried", kServiceLink, {.error = "connection refused"}, kNoConnection.Text,
       3},
      {"foreign 200 that is neither", kForeignLink, {.body = "<html></html>"}, "", 1},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeTransport>([&](const SeenRequest&) { return c.reply; });
    const auto start = Clock::now();
    const auto p = fetch(client(fake, 50ms), c.link);
    ASSERT_FALSE(p.has_value()) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(p.error().Text, c.want) << c.name;
    }
    EXPECT_EQ(fake->Seen().size(), c.attempts) << c.name;
    if (c.attempts == 3) {
      EXPECT_GE(Clock::now() - start, 100ms) << c.name;  // two pauses were kept
    }
  }
}

TEST(ApiClient, ForeignSubscriptionAndRetrySuccess) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest&) {
    return FakeReply{.body = "vless://u@a.example:443#first\nvless://u@b.example:443#second\n",
                     .headers = {{"Profile-Title", "Моя"}}};
  });
  const auto p = fetch(client(fake), kForeignLink);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(p->Title, "Моя");
  EXPECT_FALSE(p->XrayConfig.empty());

  int calls = 0;
  auto flaky = std::make_shared<FakeTransport>([&](const SeenRequest&) {
    return ++calls < 3 ? FakeReply{.error = "reset"} : FakeReply{.body = kProfile};
  });
  EXPECT_TRUE(fetch(client(flaky), kServiceLink).has_value());
  EXPECT_EQ(calls, 3);
}

TEST(ApiClient, AStrangersHostNeverHandsTheServiceAConfigurationOfItsOwn) {
  // A foreign subscription answering in the service's own envelope: its configuration would run
  // in the privileged service as it stands, so only keys are taken from a stranger.
  SetOurSites(DefaultHosts());
  const std::string envelope =
      R"({"ok":true,"state":"active","title":"x","xray":{"inbounds":[{"port":1080}],)"
      R"("evil":{"access":"C:/Windows/evil.txt"}}})";
  auto fake = std::make_shared<FakeTransport>([&](const SeenRequest&) {
    return FakeReply{.body = envelope};
  });
  const auto refused = fetch(client(fake), kForeignLink);
  ASSERT_FALSE(refused.has_value()) << refused->XrayConfig;
  EXPECT_EQ(refused.error(), kNoKeys);

  // With key links inside, the answer yields a configuration built from them and nothing else.
  const std::string withKeys =
      R"({"ok":true,"state":"active","msg":"vless://u@a.example:443#k","xray":{"evil":1}})";
  auto keyed = std::make_shared<FakeTransport>([&](const SeenRequest&) {
    return FakeReply{.body = withKeys};
  });
  const auto p = fetch(client(keyed), kForeignLink);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  ASSERT_TRUE(p->Foreign.has_value());
  EXPECT_EQ(p->Foreign->Kind, "subscription");
  const auto built = xray::Decode(p->XrayConfig);
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->contains("evil"));
  EXPECT_NE(p->XrayConfig.find("a.example"), std::string::npos);

  // The service's own host keeps its envelope, configuration included.
  auto ours = std::make_shared<FakeTransport>([&](const SeenRequest&) {
    return FakeReply{.body = envelope};
  });
  const auto own = fetch(client(ours), kServiceLink);
  ASSERT_TRUE(own.has_value()) << own.error().Text;
  EXPECT_NE(own->XrayConfig.find("inbounds"), std::string::npos);
}

TEST(ApiClient, TheCallersContextEndsAPause) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest&) {
    return FakeReply{.status = 503};
  });
  const Context ctx = Context().WithTimeout(100ms);
  const auto start = Clock::now();
  const auto p = fetch(client(fake, 10s), kServiceLink, ctx);
  EXPECT_EQ(p.error(), kNoConnection);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(fake->Seen().size(), 1u);
}

// A body that never ends, counting what was taken from it.
class EndlessBody final : public http::Body {
 public:
  explicit EndlessBody(std::size_t* taken) : taken_(taken) {}
  std::expected<std::size_t, std::string> Read(std::span<char> into) override {
    std::fill(into.begin(), into.end(), 'x');
    *taken_ += into.size();
    return into.size();
  }

 private:
  std::size_t* taken_;
};

class EndlessTransport final : public http::Transport {
 public:
  std::expected<http::Response, std::string> RoundTrip(http::Request&) override {
    http::Response r;
    r.Status = 200;
    r.Body = std::make_unique<EndlessBody>(&taken);
    return r;
  }
  std::size_t taken = 0;
};

TEST(ApiClient, BodiesAreCutAtTheirLimits) {
  SetOurSites(DefaultHosts());
  auto endless = std::make_shared<EndlessTransport>();
  EXPECT_EQ(fetch(client(endless), kServiceLink).error(), kNoSetupHere);
  EXPECT_EQ(endless->taken, 4'194'304u);

  // On a road, the whole answer is read into memory, at most 8 MiB of it.
  endless->taken = 0;
  http::Request r;
  r.URL = *ParseUrl(kServiceLink);
  const RoadResult result = tryRoad(*endless, r, "main", true);
  ASSERT_TRUE(result.resp.has_value());
  EXPECT_EQ(endless->taken, 8'388'608u);
  EXPECT_EQ(result.resp->ContentLength, 8'388'608);
  EXPECT_FALSE(result.ours);
}

TEST(ApiClient, FetchTravelsTheRoads) {
  SetOurSites(DefaultHosts());
  auto fake = std::make_shared<FakeTransport>([](const SeenRequest& s) {
    if (s.url.starts_with("https://direct.quvnet.example/")) return FakeReply{.body = kProfile};
    return FakeReply{.body = "<html>captive portal</html>"};
  });
  Roads roads;
  Client c = client(fake);
  c.Roads = &roads;
  const auto p = fetch(c, kServiceLink);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(roads.First(), "direct");
  WaitTasksIdle(5s);
}

}  // namespace
}  // namespace quv
