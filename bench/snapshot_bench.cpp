// The redraw's cost: Snapshot of a connected model plus WireEncode(ViewJson) of it, for a profile
// of 50 entrances whose "config.json" is 0.5 MiB, and how much of that is taking the configuration
// text (the store's copy of the file). Prints figures; asserts nothing.
//
//   bench_snapshot [rounds]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/connection/model.hpp"
#include "app/profiles/profile_store.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "fake_secrets.hpp"
#include "fake_service.hpp"
#include "heap_track.hpp"
#include "test_files.hpp"

using namespace quv;

namespace {

// The balancers, picks and fallback below name entrances up to e46, so fewer than 47 would leave
// some of those names without an outbound.
constexpr int kEntrances = 50;

// The tag goes into the JSON unescaped, so it must hold no quotes or backslashes; the number only
// gives each outbound its own address.
std::string outbound(const std::string& tag, int i) {
  return R"({"tag":")" + tag + R"(","protocol":"vless","settings":{"vnext":[{"address":"h)" +
         std::to_string(i) +
         R"(.example","port":443,"users":[{"id":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","flow":"xtls-rprx-vision","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"cdn.example","publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","shortId":"0123abcd","fingerprint":"chrome"}}})";
}

// 50 entrance outbounds, a main, a games and a "games-eu" balancer, and routing rules as many as
// it takes to reach the size (a large configuration is mostly rules).
std::string config(std::size_t size) {
  std::string s = R"({"outbounds":[)";
  for (int i = 0; i < kEntrances; ++i) s += (i ? "," : "") + outbound("e" + std::to_string(i), i);
  s += R"(],"routing":{"balancers":[{"tag":"main","selector":[)";
  // The main balancer takes e0 to e39 and the games one e30 to e49, so ten entrances belong to
  // both.
  for (int i = 0; i < 40; ++i) s += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  s += R"(]},{"tag":"games","selector":[)";
  for (int i = 30; i < kEntrances; ++i) s += (i > 30 ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  s += R"(],"fallbackTag":"e30"},{"tag":"games-eu","selector":["e45","e46"]}],"rules":[)";
  s += R"({"ruleTag":"mervo-games","balancerTag":"games","process":["cs2.exe"]},)";
  s += R"({"ruleTag":"main","balancerTag":"main","network":"tcp,udp"})";
  // A rule adds about 100 bytes, so the 200 held back leave room for the last rule and the closing
  // brackets: the text ends a little under the asked size. A size below the fixed part adds no
  // rules and is exceeded.
  for (int i = 0; s.size() + 200 < size; ++i)
    s += R"(,{"type":"field","domain":["domain:site)" + std::to_string(i) +
         R"(.example","domain:cdn)" + std::to_string(i) + R"(.example"],"outboundTag":"direct"})";
  return s + "]}}";
}

ServerProfile profile() {
  ServerProfile p;
  p.State = "active";
  p.Title = "Семья";
  p.Until = 1'900'000'000;
  p.RefreshHours = 6;
  // The ids repeat the configuration's outbound tags, which ties each entrance to its outbound.
  for (int i = 0; i < kEntrances; ++i)
    p.Entrances.push_back({"e" + std::to_string(i), "🇩🇪 Германия " + std::to_string(i), "de",
                           "https", true, ""});
  for (int i = 0; i < 50; ++i) {
    Info game;
    game.ID = "game" + std::to_string(i);
    game.Name = "Game " + std::to_string(i);
    game.Process = {"game.exe"};
    game.Region = "eu";
    p.Games.push_back(std::move(game));
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // This is the number of calls in a round, not of rounds: 500 means 2500 calls per figure, as the
  // timer runs five rounds. Text that is no number reads as 0 and is raised to 1, because the
  // timer divides by the count.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

  test::TempDir dir;
  test::FakeSecrets secrets;
  const std::string text = config(512 * 1024);
  // Both files and the link are stored before the profile store is made over them.
  writeFile(dir.File("config.json"), text);
  writeFile(dir.File("profile.json"),
            EncodeSavedProfile({profile(), UnixSeconds(RealTime().Now()), ""}));
  (void)secrets.Write(kLinkSecret, "https://sub.quv.example/sub/bench");
  Profile store(dir.Path(), secrets, nullptr);

  test::FakeService service;
  Model model;
  model.Svc = service.AsService();
  model.Profile = &store;
  // Each reply is set before the model call meant to receive it: the status for Poll, the
  // balancers for WatchCore.
  service.Reply(Response{.OK = true, .Status = Status{.State = "on", .Since = 1'800'000'000'000,
                                                      .Via = "de", .Ms = 40}});
  model.Poll(Context());
  // Both picks are in their balancer's selector and alive by the rule below, since neither 31 nor
  // 2 is a multiple of 7.
  Response health{.OK = true, .Balancers = {{"games", "e31"}, {"main", "e2"}}};
  for (int i = 0; i < kEntrances; ++i)
    health.Observatory["e" + std::to_string(i)] =
        Health{.Alive = i % 7 != 0, .Ms = 40 + i, .Tried = 10, .Failed = 1, .Rtt = 38 + i, .Loss = 0.1};
  service.Reply(health);
  model.WatchCore(Context());

  // Every timed call adds to this sum, and printing it at the end keeps the results in use.
  std::size_t bytes = 0;
  std::string last;
  const double total = bench::BestPerCallMicros(rounds, [&] {
    last = WireEncode(ViewJson(model.Snapshot()));
    bytes += last.size();
  });
  // The temporary is destroyed within the call, so freeing the view is timed too.
  const double snapshot = bench::BestPerCallMicros(rounds, [&] { bytes += model.Snapshot().Entrances.size(); });
  const View view = model.Snapshot();
  // Encodes one view taken beforehand, which keeps Snapshot out of the figure. Each figure is its
  // own best round, so the parts need not add up to the total.
  const double encode = bench::BestPerCallMicros(rounds, [&] { bytes += WireEncode(ViewJson(view)).size(); });
  const double read = bench::BestPerCallMicros(rounds, [&] { bytes += store.Config().size(); });

  // Made after the timed loops, so that just one redraw lies between it and the peak reading.
  const bench::HeapWatch heap;
  last = WireEncode(ViewJson(model.Snapshot()));
  const std::size_t peak = heap.Peak();

  // Nothing checks that the model came up connected; the printed phase is where a wrong set-up
  // would show.
  std::printf("config.json %.2f MiB, %d entrances, view %zu bytes, phase %s, %d calls per round, "
              "best of 5 rounds\n",
              text.size() / 1048576.0, kEntrances, last.size(), view.Phase.c_str(), rounds);
  std::printf("Snapshot + WireEncode(ViewJson)  %9.1f us per call  peak heap %.2f MiB\n", total,
              peak / 1048576.0);
  std::printf("  Snapshot alone                 %9.1f us\n", snapshot);
  std::printf("  WireEncode(ViewJson) alone     %9.1f us\n", encode);
  std::printf("  Profile::Config (copy)         %9.1f us  (%.0f%% of the total)\n", read,
              100.0 * read / total);
  std::printf("(checksum %zu)\n", bytes % 1000);
  return 0;
}
