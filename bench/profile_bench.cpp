// ParseServerProfile of a 4 MiB answer (200 games, a large configuration object) and
// GamesEntrances over a configuration of 500 outbounds. Prints figures; asserts nothing.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "heap_track.hpp"
#include "setup/profile.hpp"
#include "setup/xrayconfig.hpp"

namespace {

std::string outbound(int i) {
  return R"({"tag":"out-)" + std::to_string(i) +
         R"(","protocol":"vless","settings":{"vnext":[{"address":"h)" + std::to_string(i) +
         R"(.example","port":443,"users":[{"id":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","flow":"xtls-rprx-vision","encryption":"none","level":0.0}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"cdn.example","publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","shortId":"0123abcd","fingerprint":"chrome"}}})";
}

std::string configWith(int outbounds, std::size_t padTo) {
  std::string s = R"({"outbounds":[)";
  for (int i = 0; i < outbounds; ++i) s += (i ? "," : "") + outbound(i);
  s +=
      R"(],"routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"games"},{"ruleTag":"main","balancerTag":"main"}],"balancers":[)";
  s += R"({"tag":"main","selector":[)";
  for (int i = 0; i < outbounds / 2; ++i)
    s += (i ? "," : "") + std::string("\"out-") + std::to_string(i) + "\"";
  s += R"(]},{"tag":"games","selector":[)";
  for (int i = 0; i < outbounds; ++i)
    s += (i ? "," : "") + std::string("\"out-") + std::to_string(i) + "\"";
  s += R"(]},{"tag":"games-eu","selector":["out-1"]}]},"padding":[)";
  for (int i = 0; s.size() < padTo; ++i) s += (i ? "," : "") + outbound(i);
  return s + "]}";
}

std::string answer() {
  std::string s = R"({"ok":true,"state":"active","title":"Bench","refresh_h":6,"entrances":[)";
  for (int i = 0; i < 50; ++i)
    s += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) +
         R"(","tag":"🇩🇪 Германия ①","node":"de","path":"https"})";
  s += R"(],"games":[)";
  for (int i = 0; i < 200; ++i)
    s +=
        (i ? "," : "") + std::string(R"({"id":"game)") + std::to_string(i) + R"(","name":"Game )" +
        std::to_string(i) +
        R"(","process":["game.exe","launcher.exe"],"steam":730,"cover":"/s/games/g/cover.webp","hero":"/s/games/g/hero.jpg","region":"eu"})";
  s +=
      R"(],"game_regions":{"eu":{"name":"Европа","balancer":"games-eu","rtt":{"fra":20,"ams":25}}},"xray":)";
  const std::size_t target = 4u << 20;
  s += configWith(500, target - s.size() - 1);
  return s + "}";
}

template <typename F>
void measure(const char* label, std::size_t inputSize, F&& work) {
  double best = 1e9;
  std::size_t peak = 0;
  for (int r = 0; r < 10; ++r) {
    quv::bench::heapPeak = quv::bench::heapNow.load();
    const std::size_t before = quv::bench::heapNow;
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
    peak = std::max(peak, quv::bench::heapPeak - before);
  }
  std::printf("%-34s input %6.2f MiB  best %8.2f ms  peak heap %6.2f MiB (%.2fx input)\n", label,
              inputSize / 1048576.0, best, peak / 1048576.0,
              static_cast<double>(peak) / static_cast<double>(inputSize));
}

}  // namespace

int main() {
  const std::string body = answer();
  std::size_t games = 0;
  measure("ParseServerProfile (200 games)", body.size(),
          [&] { games = quv::ParseServerProfile(body)->Games.size(); });
  const std::string config = configWith(500, 0);
  const auto decoded = quv::xray::Decode(config);
  std::size_t members = 0, only = 0, targets = 0;
  measure("Decode, 500 outbounds", config.size(),
          [&] { members = quv::xray::Decode(config)->size(); });
  measure("GamesEntrances, 500 outbounds", config.size(),
          [&] { only = quv::xray::GamesEntrances(*decoded).size(); });
  measure("ProbeTargets, 500 outbounds", config.size(),
          [&] { targets = quv::xray::ProbeTargets(config)->size(); });
  std::printf("games kept %zu, members %zu, games-only entrances %zu, targets %zu\n", games,
              members, only, targets);
  return 0;
}
