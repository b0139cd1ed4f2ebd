// ParseServerProfile of a 4 MiB answer (200 games, a large configuration object), of answers
// made of nothing but empty objects (a reader that is quadratic in the number of containers shows
// there), DecodeSettings of a 4 MiB file of the same kind, 4 MiB of members the readers keep
// (entrances, one game's process names, custom games), a stored profile at its size limit, and
// GamesEntrances over a configuration of
// 500 outbounds. Prints figures; asserts nothing.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "app/profiles/profile_store.hpp"
#include "app/settings.hpp"
#include "heap_track.hpp"
#include "setup/profile.hpp"
#include "setup/xrayconfig.hpp"

namespace {

// The index goes into the tag and the address, so outbound 7 is out-7 at h7.example and the rest
// of the text is the same for every index.
std::string outbound(int i) {
  return R"({"tag":"out-)" + std::to_string(i) +
         R"(","protocol":"vless","settings":{"vnext":[{"address":"h)" + std::to_string(i) +
         R"(.example","port":443,"users":[{"id":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","flow":"xtls-rprx-vision","encryption":"none","level":0.0}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"cdn.example","publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","shortId":"0123abcd","fingerprint":"chrome"}}})";
}

// Builds the routing first and then fills a "padding" array with more outbounds until the text
// reaches padTo. It may overshoot by part of an outbound and the closing brackets. With padTo 0
// the array stays empty.
std::string configWith(int outbounds, std::size_t padTo) {
  std::string s = R"({"outbounds":[)";
  for (int i = 0; i < outbounds; ++i) s += (i ? "," : "") + outbound(i);
  s +=
      R"(],"routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"games"},{"ruleTag":"main","balancerTag":"main"}],"balancers":[)";
  // The main balancer lists the first half and the games balancer lists them all: for 500
  // outbounds, out-250 to out-499 are named by games and not by main.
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
  // The configuration gets what is left of 4 MiB after the entrances and games, less one byte for
  // the last brace. The subtraction is unsigned, so the text before it must stay shorter than the
  // target.
  const std::size_t target = 4u << 20;
  s += configWith(500, target - s.size() - 1);
  return s + "}";
}

// A member list of `item`: `count` of them, or as many as fit in `bytes` when count is 0; `tail`
// closes what head opened.
std::string listOf(std::string head, std::string_view item, std::size_t count,
                   std::size_t bytes = 0, std::string_view tail = "}") {
  head += '[';
  // The 4 spare bytes leave room for the comma, the bracket and a tail of up to three characters,
  // so a list sized by bytes does not exceed the limit. A longer tail needs a larger margin.
  for (std::size_t i = 0; count ? i < count : head.size() + item.size() + 4 < bytes; ++i) {
    if (i) head += ',';
    head += item;
  }
  return head + "]" + std::string(tail);
}

// An element takes three bytes with its comma, so 4 MiB holds about 1.4 million objects.
std::string emptyObjects(std::string head, std::size_t count, std::size_t bytes = 0) {
  return listOf(std::move(head), "{}", count, bytes);
}

// Arguments: measure only labels holding this text; rounds of the empty-object readings.
const char* only = nullptr;
int emptyRounds = 3;

template <typename F>
void measure(const char* label, std::size_t inputSize, F&& work, int rounds = 10) {
  if (only && !std::strstr(label, only)) return;
  const quv::bench::Measured m = quv::bench::BestWithPeak(rounds, work);
  std::printf("%-36s input %6.2f MiB  best %8.2f ms  peak heap %6.2f MiB (%.2fx input)\n", label,
              inputSize / 1048576.0, m.bestMs, m.peak / 1048576.0,
              static_cast<double>(m.peak) / static_cast<double>(inputSize));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && *argv[1]) only = argv[1];
  if (argc > 2) emptyRounds = std::max(1, std::atoi(argv[2]));
  const std::string body = answer();
  std::size_t games = 0;
  measure("ParseServerProfile (200 games)", body.size(),
          [&] { games = quv::ParseServerProfile(body)->Games.size(); });
  // Every reading below must succeed, or the figures would time a failure.
  bool read = true, keepOn = false;
  const std::string head = R"({"ok":true,"state":"active","games":)";
  for (const std::size_t count : {5000, 10000, 20000}) {
    const std::string empty = emptyObjects(head, count);
    const std::string label = "ParseServerProfile, " + std::to_string(count / 1000) + "k {}";
    measure(
        label.c_str(), empty.size(),
        [&] { read = read && quv::ParseServerProfile(empty).has_value(); }, emptyRounds);
  }
  const std::string big = emptyObjects(head, 0, 4u << 20);
  measure(
      "ParseServerProfile, 4 MiB of {}", big.size(),
      [&] { read = read && quv::ParseServerProfile(big).has_value(); }, emptyRounds);
  const std::string settings = emptyObjects(R"({"keepOn":true,"follows":)", 0, 4u << 20);
  measure(
      "DecodeSettings, 4 MiB of {}", settings.size(),
      [&] { keepOn = quv::DecodeSettings(settings).KeepOn.value_or(false); }, emptyRounds);
  // Bodies made of members the readers keep: their figures are those of the result itself.
  const std::string entrances =
      listOf(head.substr(0, head.size() - 8) + R"("entrances":)", R"({"id":"e"})", 0, 4u << 20);
  measure(
      "ParseServerProfile, 4 MiB entrances", entrances.size(),
      [&] { read = read && quv::ParseServerProfile(entrances).has_value(); }, emptyRounds);
  const std::string processes =
      listOf(head + R"([{"id":"g","name":"G","process":)", R"("game.exe")", 0, 4u << 20, "}]}");
  measure(
      "ParseServerProfile, 4 MiB processes", processes.size(),
      [&] { read = read && quv::ParseServerProfile(processes).has_value(); }, emptyRounds);
  const std::string custom = listOf(R"({"customGames":)", R"({"id":"c"})", 0, 4u << 20);
  measure(
      "DecodeSettings, 4 MiB customGames", custom.size(),
      [&] { read = read && quv::DecodeSettings(custom).CustomGames.size() > 1; }, emptyRounds);
  // The stored profile at its size limit (8 MiB, a larger one is not read at all): the reading
  // at start, on the UI thread.
  const std::string stored = listOf(
      R"({"refreshedAt":1767225600,"pinned":"de","profile":{"state":"active","title":"Bench","entrances":)",
      R"({"id":"e","tag":"🇩🇪 Германия","node":"de","path":"https","up":true,"detail":"x"})", 0,
      (8u << 20) - 64, "}}");
  measure(
      "DecodeSavedProfile, 8 MiB entrances", stored.size(),
      [&] { read = read && quv::DecodeSavedProfile(stored).has_value(); }, emptyRounds);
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
  std::printf("large answers read: %s, settings keepOn read: %s\n", read ? "yes" : "NO",
              keepOn ? "yes" : "NO");
  return 0;
}
