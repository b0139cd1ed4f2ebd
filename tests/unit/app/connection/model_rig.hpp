// A connection model over fakes: a scripted service, an in-memory secret store, a profile store
// in a temporary folder whose setup is fetched from a scripted transport, and manual time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/connection/model.hpp"
#include "app/profiles/profile_store.hpp"
#include "fake_secrets.hpp"
#include "fake_service.hpp"
#include "fake_time.hpp"
#include "fake_transport.hpp"
#include "setup/client.hpp"
#include "setup/oursites.hpp"
#include "test_files.hpp"

namespace quv::test {

using namespace std::chrono_literals;

inline constexpr const char* kOurLink = "https://sub.quv.example/sub/tok123";
inline constexpr const char* kOtherOurLink = "https://sub.quv.example/sub/tok456";
// Two pasted share keys: a setup that is never refreshed.
inline constexpr const char* kKeys =
    "vless://0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0@a.example:443?security=tls&sni=s.example#One\n"
    "trojan://pw@b.example:443#Two";

// A configuration with a main balancer, a games balancer with a fallback and a "games-eu"
// balancer: "g-eu" serves games only; the regions are auto, ru and eu. version tells two
// otherwise equal configurations apart.
inline std::string gamesConfig(int version = 1) {
  return R"({"outbounds":[)"
         R"({"tag":"de-1","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.1","port":443}]}},)"
         R"({"tag":"nl-1","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.2","port":8443}]},)"
         R"("streamSettings":{"security":"tls","tlsSettings":{"serverName":"nl.example"}}},)"
         R"({"tag":"g-eu","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.3","port":443}]}},)"
         R"({"tag":"direct","protocol":"freedom"}],)"
         R"("routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"games"},)"
         R"({"ruleTag":"main","balancerTag":"main"}],)"
         R"("balancers":[{"tag":"main","selector":["de-1","nl-1"]},)"
         R"({"tag":"games","selector":["de-1","g-eu"],"fallbackTag":"de-1"},)"
         R"({"tag":"games-eu","selector":["g-eu"]}]},"version":)" +
         std::to_string(version) + "}";
}

// The service's answer for a link: three entrances, a refresh every 6 hours, access until
// 2027-03-08 (local time), and the configuration (none when empty).
inline std::string serviceAnswer(const std::string& config, const std::string& extra = "") {
  std::string body =
      R"({"ok":true,"state":"active","title":"Семья","until":1804492800,"refresh_h":6,)"
      R"("entrances":[)"
      R"({"id":"de-1","tag":"🇩🇪 Германия","node":"de","path":"https"},)"
      R"({"id":"nl-1","tag":"🇳🇱 Нидерланды ②","node":"nl","path":"relay","up":false},)"
      R"({"id":"g-eu","tag":"🇩🇪 Германия · игры","node":"de","path":"https"}],)"
      R"("games":[{"id":"cs2","name":"Counter-Strike 2","process":["cs2.exe"],"region":"eu"}],)"
      R"("game_regions":{"eu":{"name":"Европа","balancer":"games-eu"}})";
  body += extra;
  if (!config.empty()) body += R"(,"xray":)" + config;
  return body + "}";
}

class ModelRig : public ::testing::Test {
 public:
  void SetUp() override {
    SetOurSites(PlaceholderHosts());
    client.Identity = {"1.0.16", "202610210403", "0123456789abcdef0123456789abcdef", "Test PC",
                       "10.0.19045"};
    client.Transport = transport;
    profile = std::make_unique<quv::Profile>(dir.Path(), secrets, &client, time);
    model.Svc = service.AsService();
    model.Profile = profile.get();
    model.Time = &time;
    model.OnChange = [this] { ++changes; };
  }
  void TearDown() override {
    EXPECT_TRUE(model.WaitIdle(20s)) << "the model's tasks did not end";
    SetOurSites(DefaultHosts());
  }

  // What the scripted web answers every fetch with from now on.
  void Serve(std::string body) {
    std::lock_guard lock(webMu);
    web = FakeReply{.body = std::move(body)};
  }
  void ServeFailure() {
    std::lock_guard lock(webMu);
    web = FakeReply{.error = "connection refused"};
  }
  // Adds our link through the profile store, fetched with the given answer.
  void AddOurs(const std::string& config = gamesConfig()) {
    Serve(serviceAnswer(config));
    const auto added = profile->Add(Context(), kOurLink);
    ASSERT_TRUE(added.has_value()) << added.error().Text;
  }
  void AddKeys() {
    const auto added = profile->Add(Context(), kKeys);
    ASSERT_TRUE(added.has_value()) << added.error().Text;
  }
  void Idle() { ASSERT_TRUE(model.WaitIdle(20s)) << "the model's tasks did not end"; }

  static Response withStatus(const std::string& state) {
    return Response{.OK = true, .Status = Status{.State = state}};
  }
  // Brings the model to the phase of a status poll answering this state.
  void PollAs(const std::string& state) {
    service.Reply(withStatus(state));
    model.Poll(Context());
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Request& r : service.Requests()) ops.push_back(r.Op);
    return ops;
  }

  TempDir dir;
  FakeSecrets secrets;
  ManualTime time;
  std::mutex webMu;
  FakeReply web{.error = "no answer scripted"};
  // A fetch that reaches the gate fires arrived, then waits until open fires (30 s at most).
  struct Gate {
    Signal arrived, open;
  };
  // Closes the gate for every fetch from now on; the test opens it.
  Gate HoldFetches() {
    std::lock_guard lock(webMu);
    webGate = Gate{};
    return *webGate;
  }
  void StopHolding() {
    std::lock_guard lock(webMu);
    webGate.reset();
  }
  std::optional<Gate> webGate;
  std::shared_ptr<FakeTransport> transport =
      std::make_shared<FakeTransport>([this](const SeenRequest&) {
        std::optional<Gate> gate;
        {
          std::lock_guard lock(webMu);
          gate = webGate;
        }
        if (gate) {
          gate->arrived.Fire();
          gate->open.WaitFor(30s);
        }
        std::lock_guard lock(webMu);
        return web;
      });
  Client client;
  std::unique_ptr<quv::Profile> profile;
  FakeService service;
  std::atomic<int> changes{0};
  Model model;  // declared last: destroyed first, once its tasks have ended
};

}  // namespace quv::test
