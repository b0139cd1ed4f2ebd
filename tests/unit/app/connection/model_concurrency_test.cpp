// Many threads drive one model against a service that answers late and at random. The model must
// not deadlock (OnChange reads the model back, as the redraw does), must send no "start" after
// the user's last stop that a task begun before it decided, and must come to rest.
//
// The threads' and the service's choices follow one seed, printed at the start; QUV_STRESS_SEED
// sets it to go through the same choices again (the threads' timing still varies).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "model_rig.hpp"

namespace quv::test {
namespace {

std::uint32_t stressSeed() {
  if (const char* set = std::getenv("QUV_STRESS_SEED"); set && *set)
    return static_cast<std::uint32_t>(std::strtoul(set, nullptr, 10));
  return std::random_device{}();
}

class ModelUnderLoad : public ModelRig {
 public:
  // One request as the service received it. at: its place on the count that the hooks share, so
  // a start's hook moment (carried as its only my-games entry) compares with a stop's arrival.
  struct Arrival {
    std::string op;
    long at;
    std::vector<std::string> myGames;
  };

  void SetUp() override {
    ModelRig::SetUp();
    seed = stressSeed();
    std::printf("seed %u (QUV_STRESS_SEED=%u goes through the same choices)\n", seed, seed);
    draws.seed(seed);
    // The hooks take a while, as the real ones read the settings: a stop may land meanwhile.
    model.MyGames = [this] {
      std::this_thread::sleep_for(std::chrono::microseconds(draw() % 400));
      return std::vector<std::string>{std::to_string(++moment)};
    };
    model.Svc = [this](const Context& ctx, const Request& r) -> std::expected<Response, std::string> {
      std::uint32_t d = 0;
      {
        std::lock_guard lock(drawMu);
        arrivals.push_back({r.Op, ++moment, r.MyGames});
        d = draws();
      }
      if (calm) return withStatus("off");
      ctx.Sleep(std::chrono::microseconds(d % 2000));
      switch ((d >> 11) % 8) {
        case 0: return std::unexpected(kServiceSilent);
        case 1: return Response{};  // garbage: no status
        case 2: return Response{.OK = false, .Error = "Подключение не поднялось: шум. Ещё."};
        default: break;
      }
      static const char* states[] = {"on", "off", "starting", "failed", "?"};
      Response reply = withStatus(states[(d >> 14) % 5]);
      reply.Status->Since = reply.Status->State == "on" ? 1'800'000'000'000 : 0;
      reply.Status->Via = reply.Status->State == "on" ? "de" : "";
      if (r.Op == "observatory") {
        reply.Observatory = {
            {"de-1", Health{.Alive = true, .Ms = int((d >> 17) % 90), .Tried = 1}}};
        reply.Balancers = {{"games", (d >> 24) % 2 ? "g-eu" : ""}};
      }
      return reply;
    };
    model.Probe = [this](const Context&, const xray::ProbeTarget&) {
      const std::uint32_t d = draw();
      std::this_thread::sleep_for(std::chrono::microseconds(d % 500));
      return ProbeResult{int((d >> 9) % 3) * 40, (d >> 11) % 2 == 0};
    };
    // The redraw reads the model back: a hook run under the model's lock would deadlock here.
    model.OnChange = [this] { (void)model.Snapshot(); };
  }
  std::uint32_t draw() {
    std::lock_guard lock(drawMu);
    return draws();
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard lock(drawMu);
    return arrivals;
  }

  std::uint32_t seed = 0;
  std::atomic<bool> calm{false};
  std::atomic<long> moment{0};
  std::mutex drawMu;
  std::mt19937 draws;
  std::vector<Arrival> arrivals;
};

TEST_F(ModelUnderLoad, ManyThreadsNoStartAfterTheLastStop) {
  SCOPED_TRACE("QUV_STRESS_SEED=" + std::to_string(seed));
  AddOurs();
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> finished{0};
  Signal allDone;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(seed + static_cast<std::uint32_t>(t));
      for (int i = 0; i < kRounds; ++i) {
        switch (rng() % 12) {
          case 0: model.Poll(Context().WithTimeout(5s)); break;
          case 1: model.Toggle(); break;
          case 2: model.Choose(rng() % 3 == 0 ? "" : rng() % 2 ? "nl-1" : "g-eu"); break;
          case 3: (void)model.Snapshot(); break;
          case 4: model.Add(kOurLink, false); break;
          case 5: model.AddFound(kOurLink, true, [](bool) {}); break;
          case 6: model.SetGames(rng() % 2 == 0); break;
          case 7: model.WatchCore(Context()); break;
          case 8: model.PingAll(Context()); break;
          case 9: model.KeepFresh(Context(), rng() % 2 == 0); break;
          case 10: Serve(serviceAnswer(gamesConfig(int(rng() % 3)))); break;
          case 11:
            model.HideFound();
            (void)model.GamePaths();
            (void)model.NeedsSetup();
            break;
        }
      }
      if (++finished == kThreads) allDone.Fire();
    });
  }
  if (!allDone.WaitFor(120s)) {
    std::fprintf(stderr, "the model deadlocked: %d of %d threads finished (seed %u)\n",
                 finished.load(), kThreads, seed);
    std::abort();
  }
  for (auto& t : threads) t.join();

  // The user's last stop lands among connects and restarts just begun (and whatever the threads
  // left running).
  calm = true;
  for (int i = 0; i < 4; ++i) {
    model.Connect();
    model.Choose(i % 2 ? "nl-1" : "");
  }
  model.Disconnect();
  ASSERT_TRUE(model.WaitIdle(60s)) << "the model's tasks did not end";

  const std::vector<Arrival> got = Arrivals();
  std::size_t stop = got.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].op == "stop") stop = i;
  ASSERT_LT(stop, got.size());
  // A start may still arrive after the stop when its task had sent it on its way before the
  // stop began; one whose hooks ran after the stop arrived was decided after it.
  for (std::size_t i = stop + 1; i < got.size(); ++i) {
    if (got[i].op != "start") continue;
    ASSERT_EQ(got[i].myGames.size(), 1u);
    EXPECT_LT(std::stol(got[i].myGames[0]), got[stop].at)
        << "a start decided after the last stop, arrival " << i << " of " << got.size();
  }

  // At rest: nothing is left preparing (a poll moves the phase again), adding or running.
  model.Poll(Context());
  const View v = model.Snapshot();
  EXPECT_EQ(v.Phase, kOff);
  EXPECT_EQ(v.Word, "Включить");
  EXPECT_FALSE(v.Adding);
  EXPECT_EQ(model.Busy(), 0);
}

}  // namespace
}  // namespace quv::test
