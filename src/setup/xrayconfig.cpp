/*
 * Turns proxy-core configuration text into a JSON tree and back, and answers questions about that
 * tree. Decode keeps non-integral numbers as tagged binary values, so numeric use goes through
 * Number and output through Encode; both rely on the same tag. ProbeTargets decodes its text
 * itself, while FindGamesRoute and GamesEntrances take a decoded tree. A malformed outbound or
 * balancer is passed over instead of failing the whole configuration.
 */
#include "setup/xrayconfig.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "setup/oursites.hpp"

namespace quv::xray {

namespace {

// Non-integral numbers travel as binary values of this subtype holding their text, so that a
// configuration goes back to the service with every number written as it came.
constexpr std::uint64_t kRawNumber = 0x4E;

Json rawNumber(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kRawNumber);
}

// Appends v to out recursively and stops with false at the first value that JSON text cannot hold.
// The partial text left in out is then discarded by Encode.
bool writeValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, member] : v.items()) {  // std::map: ascending byte order
        if (!first) out += ',';
        first = false;
        out += Json(k).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        if (!writeValue(out, member)) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        if (!writeValue(out, v[i])) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::binary: {
      const auto& bytes = v.get_binary();
      // A binary value without the number tag has no JSON form of its own; dump would print it as
      // an object listing its bytes, so the write fails instead.
      if (!bytes.has_subtype() || bytes.subtype() != kRawNumber) return false;
      // The stored text goes out unquoted: 1.50 in the input is written as 1.50, not as 1.5.
      out.append(bytes.begin(), bytes.end());
      return true;
    }
    case Json::value_t::number_float:
      // dump writes null for NaN and infinity, which would silently change the value.
      if (!std::isfinite(v.get<double>())) return false;
      [[fallthrough]];
    default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace); return true;
  }
}

// Follows two nested keys and gives null if either is absent. The pointer leads into the given
// object, which must outlive it.
const Json* path(const Json& object, const char* a, const char* b) {
  const Json* first = JsonMember(object, a);
  return first ? JsonMember(*first, b) : nullptr;
}

// Null or a non-array counts as an empty list, so a JsonMember result can be passed in unchecked.
std::vector<std::string> textEntries(const Json* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const Json& v : *list)
    if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

std::expected<Config, std::string> Decode(std::string_view input) {
  auto config = ParseJson(input, {.wholeText = false, .floatValue = rawNumber});
  // A bare number or array is valid JSON but no configuration, so it fails like broken text.
  if (!config || !config->is_object()) return std::unexpected(kDecodeFailed);
  return std::move(*config);
}

std::expected<std::string, std::string> Encode(const Config& config) {
  std::string out;
  if (!writeValue(out, config)) return std::unexpected(kEncodeFailed);
  return std::string(TrimSpace(out));
}

std::optional<double> Number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawNumber) {
    const std::string raw(v.get_binary().begin(), v.get_binary().end());
    try {
      // stod throws for text out of a double's range, such as 1e999; that number then reads as
      // absent.
      return std::stod(raw);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Each key becomes an outbound tagged with its ID. A failed Encode comes back as an empty string,
// so the caller has to test for that.
std::string BuildForeignConfig(const std::vector<ShareKey>& keys) {
  const Hosts& hosts = OurSites();
  Json outbounds = Json::array();
  for (const ShareKey& k : keys)
    outbounds.push_back({{"tag", k.ID},
                         {"protocol", "mervo-link"},
                         {"settings", {{"link", k.Link}, {"name", k.Name}}}});
  outbounds.push_back({{"tag", "direct"}, {"protocol", "freedom"}});
  outbounds.push_back({{"tag", "block"}, {"protocol", "blackhole"}});
  outbounds.push_back({{"tag", "dns-out"},
                       {"protocol", "dns"},
                       {"settings",
                        {{"rules", Json::array({{{"action", "hijack"}, {"qType", "1,28"}},
                                                {{"action", "return"}}})}}}});

  const Json lan = Json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                                "224.0.0.0/4", "255.255.255.255", "127.0.0.0/8", "100.64.0.0/10",
                                "::1/128", "fc00::/7", "fe80::/10", "ff00::/8"});
  Json rules = Json::array();
  rules.push_back({{"type", "field"},
                   {"inboundTag", Json::array({"tun-in"})},
                   {"port", "53"},
                   {"outboundTag", "dns-out"},
                   {"ruleTag", "mervo-dns"}});
  rules.push_back({{"type", "field"},
                   {"domain", Json::array({"domain:" + hosts.CheckHost})},
                   {"outboundTag", "proxy"},
                   {"ruleTag", "mervo-check"}});
  rules.push_back(
      {{"type", "field"}, {"ip", lan}, {"outboundTag", "direct"}, {"ruleTag", "mervo-lan"}});
  rules.push_back({{"type", "field"},
                   {"network", "tcp,udp"},
                   {"outboundTag", "proxy"},
                   {"ruleTag", "mervo-main"}});

  Json config = Json::object();
  config["log"] = {{"loglevel", "warning"}, {"access", "none"}, {"dnsLog", false}};
  // The resolver's own name is pinned to an address, so reaching the DNS-over-HTTPS server needs
  // no DNS lookup first.
  config["dns"] = {{"hosts", {{hosts.ResolverHost, hosts.ResolverAddress}}},
                   {"servers", Json::array({"https://" + hosts.ResolverHost + "/dns-query"})},
                   {"queryStrategy", "UseIPv4"}};
  // Packets from the tunnel carry addresses, so the domain rule above can match only through
  // sniffing. With routeOnly the sniffed name serves routing alone and the connection keeps its
  // original destination.
  config["inbounds"] = Json::array({{{"tag", "tun-in"},
                                     {"protocol", "tun"},
                                     {"settings", {{"name", "xray0"}, {"MTU", 1500}}},
                                     {"sniffing",
                                      {{"enabled", true},
                                       {"destOverride", Json::array({"http", "tls", "quic"})},
                                       {"routeOnly", true}}}}});
  config["outbounds"] = std::move(outbounds);
  config["routing"] = {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
  return Encode(config).value_or("");
}

// Reads the first vnext entry when there is one and the settings object itself otherwise, so
// nested and flat outbounds both work. Further vnext entries are ignored.
std::optional<Endpoint> endpoint(const Json& settings) {
  const Json* source = &settings;
  if (const Json* vnext = JsonMember(settings, "vnext");
      vnext && vnext->is_array() && !vnext->empty() && (*vnext)[0].is_object())
    source = &(*vnext)[0];
  const std::string address = JsonText(*source, "address");
  const Json* port = JsonMember(*source, "port");
  const auto number = port ? Number(*port) : std::nullopt;
  // The bound keeps the cast to int defined: 2e9 fits in 32 bits, 1e300 does not.
  if (address.empty() || !number || !std::isfinite(*number) || std::fabs(*number) > 2e9)
    return std::nullopt;
  return Endpoint{address, static_cast<int>(*number)};
}

// An empty result means that the link cannot be parsed or does not use TLS.
std::string tlsNameOfLink(std::string_view link, std::string_view host) {
  const auto u = ParseUrl(link);
  if (!u) return "";
  const auto query = QueryParams(u->RawQuery);
  const auto param = [&](const char* key) {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string security = AsciiLower(param("security"));
  // Trojan uses TLS unless told otherwise: a trojan link without a security parameter counts as
  // TLS, while another scheme without one does not.
  const bool tls =
      security == "tls" || security == "reality" || (u->Scheme == "trojan" && security != "none");
  if (!tls) return "";
  const std::string sni = param("sni");
  return sni.empty() ? std::string(host) : sni;
}

// Unreadable text gives nullopt, but a readable configuration without an outbounds array gives an
// empty map, so a caller can tell the two apart.
std::optional<std::map<std::string, ProbeTarget>> ProbeTargets(std::string_view configText) {
  const auto config = Decode(configText);
  if (!config) return std::nullopt;
  std::map<std::string, ProbeTarget> out;
  const Json* outbounds = JsonMember(*config, "outbounds");
  if (!outbounds || !outbounds->is_array()) return out;
  for (const Json& ob : *outbounds) {
    const std::string tag = JsonText(ob, "tag");
    const Json* settings = JsonMember(ob, "settings");
    // Of the outbounds BuildForeignConfig adds, direct and block stop here for lack of settings;
    // dns-out passes and stops at endpoint, having no address.
    if (tag.empty() || !settings || !settings->is_object()) continue;
    if (JsonText(ob, "protocol") == "mervo-link") {
      const std::string link = JsonText(*settings, "link");
      const auto key = ParseKey(link);
      if (!key) continue;
      out[tag] = ProbeTarget{key->Host, key->Port, tlsNameOfLink(link, key->Host)};
      continue;
    }
    const auto ep = endpoint(*settings);
    if (!ep) continue;
    ProbeTarget target{ep->Address, ep->Port, ""};
    if (const Json* stream = JsonMember(ob, "streamSettings"); stream && stream->is_object()) {
      const std::string security = AsciiLower(JsonText(*stream, "security"));
      const char* block = security == "tls"       ? "tlsSettings"
                          : security == "reality" ? "realitySettings"
                                                  : nullptr;
      if (block) {
        const Json* named = path(*stream, block, "serverName");
        const std::string name = named && named->is_string() ? named->get<std::string>() : "";
        // The address stands in for a missing server name, because an empty TLSName would turn the
        // probe into a plain TCP one.
        target.TLSName = name.empty() ? ep->Address : name;
      }
    }
    // A later outbound with the same tag replaces the earlier one.
    out[tag] = target;
  }
  return out;
}

// Goes from the first rule tagged mervo-games to its balancerTag and on to that balancer's
// selector. If that rule names no balancer, later games rules are not tried.
std::optional<GamesRoute> FindGamesRoute(const Config& config) {
  const Json* rules = path(config, "routing", "rules");
  if (!rules || !rules->is_array()) return std::nullopt;
  const Json* rule = nullptr;
  for (const Json& r : *rules) {
    if (JsonText(r, "ruleTag").starts_with("mervo-games")) {
      rule = &r;
      break;
    }
  }
  if (!rule) return std::nullopt;
  const std::string balancer = JsonText(*rule, "balancerTag");
  if (balancer.empty()) return std::nullopt;
  const Json* balancers = path(config, "routing", "balancers");
  if (!balancers || !balancers->is_array()) return std::nullopt;
  for (const Json& b : *balancers) {
    if (!b.is_object() || JsonText(b, "tag") != balancer) continue;
    GamesRoute route{balancer, textEntries(JsonMember(b, "selector")), JsonText(b, "fallbackTag")};
    // A matching balancer without usable entries ends the search; a second balancer with the same
    // tag is not consulted.
    if (route.Entrances.empty()) return std::nullopt;
    return route;
  }
  return std::nullopt;
}

// Collects the entries of the games balancers and takes away those that other routed balancers
// share. If games selects a and b, and a rule sends other traffic to a balancer selecting b, the
// result is a.
std::set<std::string> GamesEntrances(const Config& config) {
  const auto route = FindGamesRoute(config);
  // Without a usable games route the conventional tag is assumed, so balancers named games or
  // games-something still count.
  const std::string games = route ? route->Balancer : "games";
  const auto isGames = [&](const std::string& tag) {
    return tag == games || tag.starts_with("games-");
  };
  std::map<std::string, std::vector<std::string>> selectors;
  std::vector<std::string> order;
  if (const Json* balancers = path(config, "routing", "balancers");
      balancers && balancers->is_array()) {
    for (const Json& b : *balancers) {
      if (!b.is_object()) continue;
      const std::string tag = JsonText(b, "tag");
      // A repeated tag is listed once, and its last selector wins.
      if (!selectors.contains(tag)) order.push_back(tag);
      selectors[tag] = textEntries(JsonMember(b, "selector"));
    }
  }
  std::set<std::string> shared;
  if (const Json* rules = path(config, "routing", "rules"); rules && rules->is_array()) {
    for (const Json& r : *rules) {
      const std::string balancer = JsonText(r, "balancerTag");
      // Games rules are left out here; otherwise the games balancer's own entries would count as
      // shared and be removed from the result.
      if (balancer.empty() || isGames(balancer) ||
          JsonText(r, "ruleTag").starts_with("mervo-games"))
        continue;
      // A balancer that no rule refers to is not in use, so it takes no entries away.
      if (const auto it = selectors.find(balancer); it != selectors.end())
        shared.insert(it->second.begin(), it->second.end());
    }
  }
  std::set<std::string> out;
  for (const std::string& tag : order) {
    if (!isGames(tag)) continue;
    for (const std::string& entry : selectors[tag])
      if (!shared.contains(entry)) out.insert(entry);
  }
  return out;
}

}  // namespace quv::xray
