// A setup as the profile store keeps it in a data folder: "profile.json" with the server profile
// and, when given, "config.json". For tests that start from a stored setup.
#pragma once

#include <filesystem>
#include <string>

#include "app/profiles/profile_store.hpp"
#include "base/files.hpp"
#include "setup/profile.hpp"

namespace quv::test {

inline void WriteSavedSetup(const std::string& dir, const ServerProfile& server,
                            const std::string& config = "", const std::string& pinned = "") {
  std::filesystem::create_directories(PathFromUtf8(dir));
  SavedProfile saved;
  saved.Profile = server;
  saved.Pinned = pinned;
  (void)writeFile(JoinPath(dir, "profile.json"), EncodeSavedProfile(saved));
  if (!config.empty()) (void)writeFile(JoinPath(dir, "config.json"), config);
}

// Two entrances and games routing: the smallest configuration whose status view has every part.
inline constexpr const char* kTwoEntrancesConfig =
    R"({"outbounds":[{"tag":"de-1","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.1","port":443}]}},)"
    R"({"tag":"nl-1","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.2","port":443}]}}],)"
    R"("routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"games"}],)"
    R"("balancers":[{"tag":"games","selector":["de-1"]}]}})";

inline ServerProfile TwoEntrancesProfile() {
  ServerProfile server;
  server.State = "active";
  server.Entrances = {{.ID = "de-1", .Tag = "🇩🇪 Германия", .Node = "de", .Path = "https", .Up = true, .Detail = ""},
                      {.ID = "nl-1", .Tag = "🇳🇱 Нидерланды", .Node = "nl", .Path = "https", .Up = true, .Detail = ""}};
  return server;
}

// A subscription link of the service's own (the placeholder hosts' subscription host).
inline constexpr const char* kOwnLink = "https://sub.quv.example/sub/tok123";

// kTwoEntrancesConfig with a version member, to tell otherwise equal configurations apart.
inline std::string ConfigVersion(int version) {
  std::string config = kTwoEntrancesConfig;
  config.insert(config.size() - 1, R"(,"version":)" + std::to_string(version));
  return config;
}

// The service's answer for a link: TwoEntrancesProfile's entrances, a refresh every 6 hours, one
// game, and the configuration.
inline std::string ProfileAnswer(const std::string& config) {
  return R"({"ok":true,"state":"active","title":"Семья","refresh_h":6,"entrances":[)"
         R"({"id":"de-1","tag":"🇩🇪 Германия","node":"de","path":"https"},)"
         R"({"id":"nl-1","tag":"🇳🇱 Нидерланды","node":"nl","path":"https"}],)"
         R"("games":[{"id":"cs2","name":"Counter-Strike 2","process":["cs2"],"region":"eu"}],"xray":)" +
         config + "}";
}

}  // namespace quv::test
