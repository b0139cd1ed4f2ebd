// The booster window's redraw: Booster::View and its JSON for a catalog of 200 games whose
// cover, hero and logo pictures are all in the art folder, over a connected model with game
// routing. Prints figures; asserts nothing.
//
//   bench_booster_view [rounds]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/booster/booster.hpp"
#include "app/booster/booster_view.hpp"
#include "app/connection/model.hpp"
#include "app/profiles/profile_store.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "fake_secrets.hpp"
#include "fake_service.hpp"
#include "test_files.hpp"
#include "timing.hpp"

using namespace quv;

namespace {

constexpr int kGames = 200;

// Both outbound tags return as entrances in main. The rule hands its traffic to the balancer
// "games", which may choose either outbound, while "games-eu" holds g-eu alone.
constexpr const char* kConfig =
    R"({"outbounds":[{"tag":"de-1","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.1","port":443}]}},)"
    R"({"tag":"g-eu","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.3","port":443}]}}],)"
    R"("routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"games"}],)"
    R"("balancers":[{"tag":"games","selector":["de-1","g-eu"],"fallbackTag":"de-1"},)"
    R"({"tag":"games-eu","selector":["g-eu"]}]}})";

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts that, like a negative count, to 1
  // round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  test::TempDir dir;
  const std::string art = dir.File("art");
  std::filesystem::create_directories(PathFromUtf8(art));
  ServerProfile server;
  server.State = "active";
  server.Entrances = {{"de-1", "Германия", "de", "https", true, ""},
                      {"g-eu", "Германия · игры", "de", "https", true, ""}};
  for (int i = 0; i < kGames; ++i) {
    const std::string id = "game" + std::to_string(i);
    Info g{.ID = id, .Name = "Game " + std::to_string(i), .Process = {id}};
    g.Cover = "/s/games/" + id + "/cover.jpg";
    g.Hero = "/s/games/" + id + "/hero.jpg";
    g.Logo = "/s/games/" + id + "/logo.png";
    // Odd games get the region and even ones none, 100 of each: game7 has "eu", game8 an empty
    // region.
    g.Region = i % 2 ? "eu" : "";
    // The names end as the paths above do, so game7 gets game7_cover.jpg, game7_hero.jpg and
    // game7_logo.png. Each holds the seven bytes PICTURE, no image data.
    for (const char* name : {"_cover.jpg", "_hero.jpg", "_logo.png"})
      writeFile(JoinPath(art, id + name), "PICTURE");
    server.Games.push_back(std::move(g));
  }
  // The configuration, the saved profile and the link are all in place before the store over this
  // folder is made.
  writeFile(dir.File("config.json"), kConfig);
  writeFile(dir.File("profile.json"), EncodeSavedProfile({server, UnixSeconds(RealTime().Now()), ""}));
  test::FakeSecrets secrets;
  (void)secrets.Write(kLinkSecret, "https://sub.quv.example/sub/bench");
  Profile store(dir.Path(), secrets, nullptr);

  test::FakeService service;
  Model model;
  model.Svc = service.AsService();
  model.Profile = &store;
  // Each answer is handed to the fake service before the model call that needs it: the status for
  // Poll, then the health and balancer choices for WatchCore.
  service.Reply(Response{.OK = true, .Status = Status{.State = "on", .Since = 1'800'000'000'000,
                                                      .Via = "de", .Ms = 40}});
  model.Poll(Context());
  service.Reply(Response{.OK = true,
                         .Observatory = {{"de-1", Health{.Alive = true, .Ms = 52, .Tried = 5}},
                                         {"g-eu", Health{.Alive = true, .Ms = 31, .Tried = 5}}},
                         .Balancers = {{"games", "g-eu"}, {"games-eu", "g-eu"}}});
  model.WatchCore(Context());

  Booster booster;
  // The booster points at the model and the model at the store, so they are declared in the
  // opposite order and outlive their users.
  booster.Model = &model;
  booster.ArtDir = art;
  booster.SetLast("game7", UnixSeconds(RealTime().Now()) - 600);

  // Adding up result sizes and printing them at the end gives every timed call a use, so its work
  // can't be dropped as dead.
  std::size_t bytes = 0;
  std::string last;
  const double total = bench::BestPerCallMicros(rounds, [&] {
    last = WireEncode(BoosterViewJson(booster.View()));
    bytes += last.size();
  });
  const double view = bench::BestPerCallMicros(rounds, [&] { bytes += booster.View().All.size(); });
  // Built once outside the timing, so the last figure is encoding alone; it and the View figure
  // should roughly add up to the total.
  const BoosterView record = booster.View();
  const double encode =
      bench::BestPerCallMicros(rounds, [&] { bytes += WireEncode(BoosterViewJson(record)).size(); });
  std::printf("%d catalog games with 3 cached pictures each, state %zu bytes, %d calls per round, "
              "best of 5 rounds\n",
              kGames, last.size(), rounds);
  std::printf("View + WireEncode(BoosterViewJson)  %9.1f us per call\n", total);
  std::printf("  View alone                        %9.1f us\n", view);
  std::printf("  WireEncode(BoosterViewJson) alone %9.1f us\n", encode);
  std::printf("(checksum %zu)\n", bytes % 1000);
  return 0;
}
