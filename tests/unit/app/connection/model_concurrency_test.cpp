// Many threads drive one model against a service that answers late and at random. The model must
// neither deadlock (OnChange reads the model back, as the redraw does) nor show a view whose
// parts disagree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "model_rig.hpp"

namespace quv::test {
namespace {

// The parts of a view that must agree with its phase.
void ExpectConsistent(const View& v) {
  SCOPED_TRACE("phase " + v.Phase);
  const std::string orb = v.Phase == kOn ? "on" : v.Phase == kStarting ? "busy" : "off";
  EXPECT_EQ(v.Orb, orb);
  EXPECT_EQ(v.Failed, v.Phase == kFailed || v.Phase == kNoService);
  if (v.Phase == kOn) {
    EXPECT_EQ(v.Word, "Подключено");
  } else {
    EXPECT_EQ(v.Since, 0);
    EXPECT_EQ(v.Via, "");
  }
  if (v.Phase == kOff) {
    EXPECT_EQ(v.Word, "Включить");
  }
  if (v.Phase == kStarting) {
    EXPECT_TRUE(v.Word == "Подключаю" || v.Word == "Обновляю Quv");
  }
  if (v.Phase == kNoService) {
    EXPECT_EQ(v.Word, "Служба не отвечает");
  }
  if (v.Found) {
    EXPECT_EQ(v.Phase, kOff);
  }
  EXPECT_TRUE(v.Entrances.empty() || v.Entrances.size() == 3u) << v.Entrances.size();
  for (const EntryView& row : v.Entrances) {
    EXPECT_FALSE(row.Silent && row.Ms > 0) << row.ID;
    if (row.ID == "g-eu") {
      EXPECT_TRUE(row.Games);
    }
  }
}

class ModelUnderLoad : public ModelRig {
 public:
  void SetUp() override {
    ModelRig::SetUp();
    model.Svc = [this](const Context& ctx, const Request& r) -> std::expected<Response, std::string> {
      thread_local std::mt19937 rng(std::random_device{}());
      if (calm) return withStatus("off");
      ctx.Sleep(std::chrono::microseconds(rng() % 2000));
      switch (rng() % 8) {
        case 0: return std::unexpected(kServiceSilent);
        case 1: return Response{};  // garbage: no status
        case 2: return Response{.OK = false, .Error = "Подключение не поднялось: шум. Ещё."};
        default: break;
      }
      static const char* states[] = {"on", "off", "starting", "failed", "?"};
      Response reply = withStatus(states[rng() % 5]);
      reply.Status->Since = reply.Status->State == "on" ? 1'800'000'000'000 : 0;
      reply.Status->Via = reply.Status->State == "on" ? "de" : "";
      if (r.Op == "observatory") {
        reply.Observatory = {{"de-1", Health{.Alive = true, .Ms = int(rng() % 90), .Tried = 1}}};
        reply.Balancers = {{"games", rng() % 2 ? "g-eu" : ""}};
      }
      return reply;
    };
    model.Probe = [](const Context&, const xray::ProbeTarget&) {
      thread_local std::mt19937 rng(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
      return ProbeResult{int(rng() % 3) * 40, rng() % 2 == 0};
    };
    // The redraw reads the model back: a hook run under the model's lock would deadlock here.
    model.OnChange = [this] {
      ++changes;
      ExpectConsistent(model.Snapshot());
    };
  }
  std::atomic<bool> calm{false};
};

TEST_F(ModelUnderLoad, ManyThreadsEndConsistentWithoutDeadlock) {
  AddOurs();
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> finished{0};
  Signal allDone;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      for (int i = 0; i < kRounds; ++i) {
        switch (rng() % 12) {
          case 0: model.Poll(Context().WithTimeout(5s)); break;
          case 1: model.Toggle(); break;
          case 2: model.Choose(rng() % 3 == 0 ? "" : rng() % 2 ? "nl-1" : "g-eu"); break;
          case 3: ExpectConsistent(model.Snapshot()); break;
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
    std::fprintf(stderr, "the model deadlocked: %d of %d threads finished\n", finished.load(),
                 kThreads);
    std::abort();
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(model.WaitIdle(60s));

  calm = true;
  model.Poll(Context());
  const View v = model.Snapshot();
  ExpectConsistent(v);
  EXPECT_EQ(v.Phase, kOff);
  EXPECT_FALSE(v.Adding);
  EXPECT_EQ(model.Busy(), 0);
  EXPECT_GT(changes.load(), 0);
}

}  // namespace
}  // namespace quv::test
