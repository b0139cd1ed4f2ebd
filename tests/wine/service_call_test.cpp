// Calls over real named pipes to the stand-in connection service, in its normal and its
// misbehaving modes.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "base/crypto.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "win/pipe_win.hpp"
#include "win/pipe_win_internal.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::StandIn;

std::expected<Response, std::string> call(const StandIn& s, const std::string& op,
                                          const Context& ctx = Context()) {
  return win::CallPipe(ctx, Request{.Op = op}, s.Pipe(), s.Check());
}

TEST(ServiceCall, StartStatusObservatoryStopAgainstTheStandIn) {
  StandIn service(R"({"startDelayMs": 300, "via": "fi-node", "ms": 33})");
  const std::string config =
      R"({"outbounds":[{"tag":"de-1","protocol":"vless"},{"tag":"direct","protocol":"freedom"}],)"
      R"("routing":{"balancers":[{"tag":"main","selector":["de-"]}]}})";
  Request start{.Op = "start",
                .Config = config,
                .Regions = {{"eu", {"cs2.exe"}}, {"asia", {"a.exe"}}},
                .KeepOn = true};
  auto r = win::CallPipe(Context(), start, service.Pipe(), service.Check());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->Status->State, "starting");

  std::optional<Status> on;
  for (int i = 0; i < 100 && !on; ++i) {
    r = call(service, "status");
    ASSERT_TRUE(r.has_value()) << r.error();
    if (r->Status->State == "on") on = r->Status;
    Sleep(50);
  }
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->Via, "fi-node");
  EXPECT_EQ(on->Ms, 33);
  EXPECT_TRUE(on->KeepOn);
  EXPECT_GT(on->Since, 0);

  r = call(service, "observatory");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Observatory.size(), 1u);
  EXPECT_EQ(r->Balancers, (std::map<std::string, std::string>{{"main", "de-1"}}));
  EXPECT_EQ(call(service, "stop")->Status->State, "off");

  // The log holds what arrived, the configuration only by its digest.
  const auto log = service.Requests();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0],
            R"({"config":"sha256:)" + Sha256Hex(config) +
                R"(","keepOn":true,"op":"start","regions":{"asia":["a.exe"],"eu":["cs2.exe"]}})");
  EXPECT_EQ(log.back(), R"({"op":"stop"})");
}

TEST(ServiceCall, MisbehavingServiceGivesTheFailureOrTheFirstLine) {
  StandIn service(R"({"ops": {
    "garbage":   {"reply": "garbage"},
    "half":      {"reply": "{\"ok\":tr", "noLineFeed": true},
    "close":     {"close": true},
    "extra":     {"reply": {"ok": true, "error": "first"}, "extra": "{\"ok\":false}\n"},
    "noLF":      {"reply": {"ok": true}, "noLineFeed": true},
    "refusal":   {"reply": {"ok": false, "error": "нельзя"}},
    "fits":      {"reply": {"ok": true}, "size": 4194303},
    "tooLong":   {"size": 4195304, "noLineFeed": true},
    "endless":   {"endless": true}
  }})");
  struct Case {
    const char* op;
    std::optional<std::string> error;  // the decoded reply's error, when a reply is expected
  } cases[] = {
      {"garbage", {}},       {"half", {}}, {"close", {}},   {"extra", "first"}, {"noLF", ""},
      {"refusal", "нельзя"}, {"fits", ""}, {"tooLong", {}}, {"endless", {}},
  };
  for (const Case& c : cases) {
    const auto r = call(service, c.op);
    if (c.error) {
      ASSERT_TRUE(r.has_value()) << c.op << ": " << r.error();
      EXPECT_EQ(r->Error, *c.error) << c.op;
    } else {
      EXPECT_EQ(r.error(), kServiceSilent) << c.op;
    }
  }
  service.SetScenario(R"({"refuse": true})");
  EXPECT_EQ(call(service, "status").error(), kServiceSilent);
}

TEST(ServiceCall, DeadlinesBoundSlowServices) {
  StandIn service(R"({"ops": {"slow": {"delayMs": 8000}}})");
  auto start = Clock::now();
  EXPECT_EQ(call(service, "slow", Context().WithTimeout(1s)).error(), kServiceSilent);
  EXPECT_LT(Clock::now() - start, 3s);  // the caller's second, with a generous margin

  // Cancelling the caller's context ends a pending read at once.
  Context ctx = Context().WithCancel();
  auto pending = std::async(std::launch::async, [&] { return call(service, "slow", ctx); });
  Sleep(200);
  start = Clock::now();
  ctx.Cancel();
  EXPECT_EQ(pending.get().error(), kServiceSilent);
  EXPECT_LT(Clock::now() - start, 2s);

  // A cancel between operations (here while the server is checked, before the write) ends the
  // call as well: nothing is sent and nothing is waited for.
  const auto sent = service.Requests().size();
  Context between = Context().WithCancel();
  const auto cancelling = [&](unsigned long pid) {
    between.Cancel();
    return pid == service.Pid();
  };
  start = Clock::now();
  const auto r = win::CallPipe(between, Request{.Op = "slow"}, service.Pipe(), cancelling);
  EXPECT_EQ(r ? "a reply" : r.error(), kServiceSilent);
  EXPECT_LT(Clock::now() - start, 2s);
  Sleep(200);  // what reached the stand-in is in its log by now
  EXPECT_EQ(service.Requests().size(), sent);
}

TEST(ServiceCall, BusyPipeWaitsForTheInstanceWithinTheConnectLimit) {
  // One instance: while it serves a slow call, every other caller finds the pipe busy.
  StandIn service(R"({"ops": {"slow": {"delayMs": 700}, "slower": {"delayMs": 5000}}})", 1);
  auto first = std::async(std::launch::async, [&] { return call(service, "slow"); });
  Sleep(150);
  const auto second = call(service, "status");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(second->OK);
  ASSERT_TRUE(first.get().has_value());
  const auto log = service.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], R"({"op":"status"})");  // served after the slow call, not refused

  // Busy past the 3 s connect limit: the failure error, near that limit.
  auto blocker = std::async(std::launch::async, [&] { return call(service, "slower"); });
  Sleep(150);
  const auto start = Clock::now();
  EXPECT_EQ(call(service, "status").error(), kServiceSilent);
  const auto took = Clock::now() - start;
  EXPECT_GT(took, 2s);  // it did wait for the instance
  EXPECT_LT(took, 5s);
  blocker.get();

  // The exchange's limit counts from the connection, not from the call: a call that waited for
  // the instance still has all of it. Limits of 3 s and 2 s stand in for 3 s and 20 s: this
  // call connects after about 1.8 s and is answered 1 s later.
  service.SetScenario(R"({"ops": {"hold": {"delayMs": 1800}, "late": {"delayMs": 1000}}})");
  auto holder = std::async(std::launch::async, [&] { return call(service, "hold"); });
  Sleep(150);
  const auto late = win::internal::callPipe(Context(), Request{.Op = "late"}, service.Pipe(),
                                            service.Check(), {.connect = 3s, .exchange = 2s});
  EXPECT_TRUE(late.has_value()) << late.error();
  EXPECT_TRUE(holder.get().has_value());
}

// In a program of its own, so that no thread or handle of the test framework is counted (its
// thread-local registry starts watcher threads lazily).
TEST(ServiceCall, TwoHundredFailingCallsLeakNoHandleOrThread) {
  StandIn service(R"({"ops": {
    "garbage": {"reply": "garbage"},
    "half":    {"reply": "{\"ok\":", "noLineFeed": true},
    "close":   {"close": true},
    "silent":  {"delayMs": 10000},
    "endless": {"endless": true}
  }})");
  const auto [code, out] =
      test::RunCaptured(test::SiblingProgram(L"pipe_leak_probe.exe"), service.Pipe() + L" 200");
  EXPECT_EQ(code, 0u) << out;
  std::printf("%s", out.c_str());
}

}  // namespace
}  // namespace quv
