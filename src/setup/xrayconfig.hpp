// The proxy-core configuration: reading it with exact numbers, writing it in key order,
// building one from share keys, and finding its entrances and games routing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "setup/keys.hpp"

namespace quv::xray {

// A configuration: a JSON object whose non-integral numbers are held as their exact text (see
// Number); integers are held exactly as they are.
using Config = nlohmann::json;

inline constexpr const char* kDecodeFailed = "настройка не разобралась";
inline constexpr const char* kEncodeFailed = "настройка не собралась обратно";

std::expected<Config, std::string> Decode(std::string_view text);
// Compact, members in ascending byte order of keys, "<", ">" and "&" as they are.
std::expected<std::string, std::string> Encode(const Config& config);
// A number of a configuration as a double, whichever way it is held; nothing for non-numbers.
std::optional<double> Number(const nlohmann::json& value);

std::string BuildForeignConfig(const std::vector<ShareKey>& keys);

struct ProbeTarget {
  std::string Host;
  int Port = 0;
  std::string TLSName;  // empty: a plain TCP probe
  bool operator==(const ProbeTarget&) const = default;
};

// The endpoint of every outbound by tag; nothing when the text is unreadable.
std::optional<std::map<std::string, ProbeTarget>> ProbeTargets(std::string_view text);

struct GamesRoute {
  std::string Balancer;
  std::vector<std::string> Entrances;
  std::string Fallback;
  bool operator==(const GamesRoute&) const = default;
};

std::optional<GamesRoute> FindGamesRoute(const Config& config);
// The outbound tags only games traffic uses.
std::set<std::string> GamesEntrances(const Config& config);

struct Endpoint {
  std::string Address;
  int Port = 0;
};
std::optional<Endpoint> endpoint(const nlohmann::json& settings);
std::string tlsNameOfLink(std::string_view link, std::string_view host);

}  // namespace quv::xray
