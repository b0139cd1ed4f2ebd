// The server profile: the setup as the service (or a foreign subscription) describes it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/game_info.hpp"
#include "setup/failure.hpp"
#include "setup/keys.hpp"

namespace quv {

class JsonReader;

struct Entrance {
  std::string ID;
  std::string Tag;
  std::string Node;
  std::string Path;  // "https", "relay", "direct" or "unknown"
  bool Up = true;
  std::string Detail;
  bool operator==(const Entrance&) const = default;
};

struct Device {
  std::int64_t Used = 0, Limit = 0;
  bool operator==(const Device&) const = default;
};

struct Notice {
  std::string ID, Text, Level;  // Level: "warn" or "info"
  bool operator==(const Notice&) const = default;
};

struct Foreign {
  std::string Kind;  // "keys" or "subscription"
  std::int64_t UsedBytes = 0, TotalBytes = 0;
  bool operator==(const Foreign&) const = default;
};

struct GameRegion {
  std::string Name;
  std::string Balancer;
  std::map<std::string, std::int64_t> RTT;
  bool operator==(const GameRegion&) const = default;
};

struct ServerProfile {
  std::string State;
  std::string Title;
  std::int64_t Until = 0;
  std::string Message;
  std::optional<quv::Device> Device;
  std::optional<quv::Notice> Notice;
  std::int64_t RefreshHours = 1;
  std::vector<Entrance> Entrances;
  std::string XrayConfig;  // never part of the stored JSON
  std::optional<quv::Foreign> Foreign;
  std::vector<Info> Games;
  std::map<std::string, GameRegion> GameRegions;
  bool operator==(const ServerProfile&) const = default;

  std::optional<std::chrono::system_clock::time_point> UntilTime() const;
};

struct SubscriptionMeta {
  std::string Title;
  std::optional<std::int64_t> Expire;  // Unix seconds
  std::int64_t Used = 0, Total = 0;
  std::int64_t RefreshHours = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline const Failure kNoSetupHere{FailureKind::NoSetupHere,
                                  "По этой ссылке нет настройки для приложения."};
inline constexpr const char* kDefaultTitle = "Моя настройка";
inline constexpr std::size_t kMaxSubscriptionBody = 2097152;
// Entrances of an answer kept, in its order: the status view copies them every second, so their
// number must not grow with the answer.
inline constexpr std::size_t kMaxEntrances = 256;

// What the booster's catalog keeps of the service's answer. Longer texts are dropped (an entry
// whose id or name is too long is dropped whole); the lists are cut. Every status view copies the
// catalog, so nothing in it grows with the answer.
inline constexpr std::size_t kMaxGames = 200;
inline constexpr std::size_t kMaxGameID = 40;         // bytes
inline constexpr std::size_t kMaxGameName = 80;       // bytes
inline constexpr std::size_t kMaxProcessName = 64;    // bytes
inline constexpr std::size_t kMaxGameProcesses = 16;  // executables of one game
inline constexpr std::size_t kMaxLauncherName = 64;   // bytes of an Epic or Riot name
inline constexpr std::size_t kMaxRegionName = 20;     // characters

std::expected<ServerProfile, Failure> ParseServerProfile(std::string_view body);
std::expected<ServerProfile, Failure> ProfileFromSubscription(std::string_view body,
                                                              const Headers& headers,
                                                              std::string_view host);
SubscriptionMeta ParseSubscriptionMeta(const Headers& headers);
ServerProfile ProfileFromKeys(const std::vector<ShareKey>& keys, int skipped, std::string_view kind,
                              const std::optional<SubscriptionMeta>& meta,
                              std::string_view fallbackTitle);

struct NodeLabel {
  std::string Flag, Name;
};
std::optional<NodeLabel> NodeName(std::string_view node, const std::vector<Entrance>& entrances);
NodeLabel SplitTag(std::string_view tag);
std::set<std::string> RegionsAvailable(const nlohmann::json& config);

// The value the reader is at as a number: a number, or a string holding one; anything else is 0.
double number(JsonReader& raw);
std::string artPath(std::string_view path);

// The stored form: keys in declared order, empty members left out, entrances null when empty.
nlohmann::ordered_json ProfileJson(const ServerProfile& profile);
class JsonReader;

// Reads the stored form's object at the reader (nothing when the value is no object), in one
// pass without a tree; lists are bounded as an answer's are.
std::optional<ServerProfile> ReadStoredProfile(JsonReader& r);
// One element of a profile's "games" list, members of the wrong type left at their defaults;
// "exe" is not read (a user's own program is never part of a profile).
Info GameFromJson(const nlohmann::json& game);

}  // namespace quv
