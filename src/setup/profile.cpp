#include "setup/profile.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "setup/patterns.hpp"
#include "setup/xrayconfig.hpp"

namespace quv {

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string textOf(const Json& object, std::string_view key) {
  return JsonString(object, key).value_or("");
}

std::int64_t truncated(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);  // toward zero
}

// Header numbers are anything a foreign host sends.
std::int64_t saturatedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return a < 0 ? INT64_MIN : INT64_MAX;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) DecodeRune(s, pos);
  return n;
}

bool isRegion(const std::string& id) {
  return id == "eu" || id == "asia";
}

// Steps over one JSON value starting at pos (the text is known to be valid JSON).
std::size_t skipValue(std::string_view s, std::size_t pos) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (depth == 0) return i;  // the end of the enclosing container
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return s.size();
}

std::size_t skipSpace(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
    ++pos;
  return pos;
}

}  // namespace

Info GameFromJson(const Json& g) {
  Info info;
  info.ID = textOf(g, "id");
  info.Name = textOf(g, "name");
  if (const Json* list = member(g, "process"); list && list->is_array())
    for (const Json& p : *list)
      if (p.is_string()) info.Process.push_back(p.get<std::string>());
  info.Steam = JsonInt(g, "steam").value_or(0);
  info.Epic = textOf(g, "epic");
  info.Riot = textOf(g, "riot");
  info.Roblox = JsonBool(g, "roblox").value_or(false);
  info.Cover = textOf(g, "cover");
  info.Hero = textOf(g, "hero");
  info.Logo = textOf(g, "logo");
  info.Region = textOf(g, "region");
  info.RU = JsonBool(g, "ru").value_or(false);
  return info;
}

std::optional<std::chrono::system_clock::time_point> ServerProfile::UntilTime() const {
  if (Until <= 0) return std::nullopt;
  // The clock counts in units finer than seconds; a far end from outside must not overflow it.
  constexpr std::int64_t kLast =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
          .count();
  return std::chrono::system_clock::time_point(std::chrono::seconds(std::min(Until, kLast)));
}

double number(const Json* raw) {
  if (!raw) return 0;
  if (raw->is_number()) return raw->get<double>();
  if (raw->is_string()) {
    const std::string s = raw->get<std::string>();
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size() && std::isfinite(v)) return v;
  }
  return 0;
}

std::string artPath(std::string_view path) {
  if (path.find("..") != std::string_view::npos || !IsArtPath(path)) return "";
  return std::string(path);
}

std::optional<std::string_view> rawMember(std::string_view s, std::string_view wanted) {
  std::optional<std::string_view> found;
  std::size_t pos = skipSpace(s, 0);
  if (pos >= s.size() || s[pos] != '{') return std::nullopt;
  pos = skipSpace(s, pos + 1);
  while (pos < s.size() && s[pos] == '"') {
    const std::size_t keyEnd = skipValue(s, pos);
    const auto key = ParseJson(s.substr(pos, keyEnd - pos));
    pos = skipSpace(s, keyEnd);
    if (pos >= s.size() || s[pos] != ':') return found;
    const std::size_t valueStart = skipSpace(s, pos + 1);
    const std::size_t valueEnd = skipValue(s, valueStart);
    if (key && key->is_string() && key->get<std::string>() == wanted)
      found = TrimSpace(s.substr(valueStart, valueEnd - valueStart));
    pos = skipSpace(s, valueEnd);
    if (pos < s.size() && s[pos] == ',') pos = skipSpace(s, pos + 1);
  }
  return found;
}

std::expected<ServerProfile, Failure> ParseServerProfile(std::string_view body) {
  // The configuration object is taken as raw text below, so the tree leaves it out: it is most
  // of a large answer.
  const auto parsed = ParseJson(body, "xray");
  if (!parsed || !parsed->is_object()) return std::unexpected(Failure{kNoSetupHere});
  const Json& j = *parsed;
  if (!JsonBool(j, "ok").value_or(false)) {
    const std::string msg = textOf(j, "msg");
    return std::unexpected(msg.empty() ? kNoSetupHere : Failure(msg));
  }
  const auto state = JsonString(j, "state");
  if (!state) return std::unexpected(Failure{kNoSetupHere});

  ServerProfile p;
  p.State = (*state == "trial" || *state == "active" || *state == "nofree" || *state == "expired" ||
             *state == "disabled")
                ? *state
                : "unknown";
  p.Title = textOf(j, "title");
  if (p.Title.empty()) p.Title = kDefaultTitle;
  p.Until = std::max<std::int64_t>(0, truncated(number(member(j, "until"))));
  p.Message = textOf(j, "msg");
  p.RefreshHours = std::max<std::int64_t>(1, truncated(number(member(j, "refresh_h"))));
  if (const Json* d = member(j, "device");
      d && d->is_object() && d->contains("used") && d->contains("limit"))
    p.Device =
        quv::Device{truncated(number(member(*d, "used"))), truncated(number(member(*d, "limit")))};
  if (const Json* n = member(j, "notice"); n && n->is_object()) {
    quv::Notice notice{textOf(*n, "id"), textOf(*n, "text"), textOf(*n, "level")};
    if (notice.Level != "warn") notice.Level = "info";
    if (!notice.Text.empty()) p.Notice = notice;
  }
  if (const Json* list = member(j, "entrances"); list && list->is_array()) {
    for (const Json& e : *list) {
      if (!e.is_object()) continue;
      Entrance en;
      en.ID = textOf(e, "id");
      if (en.ID.empty()) continue;
      en.Tag = textOf(e, "tag");
      if (en.Tag.empty()) en.Tag = en.ID;
      en.Node = textOf(e, "node");
      en.Path = textOf(e, "path");
      if (en.Path != "https" && en.Path != "relay" && en.Path != "direct") en.Path = "unknown";
      const Json* up = member(e, "up");
      en.Up = !(up && up->is_boolean() && !up->get<bool>());
      p.Entrances.push_back(std::move(en));
    }
  }
  if (const Json* list = member(j, "games"); list && list->is_array()) {
    for (const Json& g : *list) {
      // A long list of junk entries is refused before a record is built for each.
      if (!g.is_object() || !JsonString(g, "id")) continue;
      Info info = GameFromJson(g);
      if (info.ID.empty() || info.Name.empty() || info.ID.size() > 40 || info.Name.size() > 80)
        continue;
      std::erase_if(info.Process, [](const std::string& n) { return n.empty() || n.size() > 64; });
      info.Cover = artPath(info.Cover);
      info.Hero = artPath(info.Hero);
      info.Logo = artPath(info.Logo);
      info.Exe.clear();
      if (!isRegion(info.Region)) info.Region.clear();
      p.Games.push_back(std::move(info));
      if (p.Games.size() == 200) break;
    }
  }
  if (const Json* regions = member(j, "game_regions"); regions && regions->is_object()) {
    for (const auto& [id, r] : regions->items()) {
      if (!r.is_object()) continue;
      GameRegion region{textOf(r, "name"), textOf(r, "balancer"), {}};
      if (!isRegion(id) || region.Balancer != "games-" + id || region.Name.empty() ||
          runeCount(region.Name) > 20)
        continue;
      if (const Json* rtt = member(r, "rtt"); rtt && rtt->is_object())
        for (const auto& [key, ms] : rtt->items()) {
          const auto v = JsonIntValue(ms);
          if (IsProbeKey(key) && v && *v >= 0 && *v <= 999) region.RTT[key] = *v;
        }
      p.GameRegions[id] = std::move(region);
    }
  }
  if (const auto xray = rawMember(body, "xray"); xray && xray->starts_with('{'))
    p.XrayConfig = std::string(*xray);
  return p;
}

SubscriptionMeta ParseSubscriptionMeta(const Headers& headers) {
  std::map<std::string, std::string> first;
  for (const auto& [name, value] : headers) first.emplace(AsciiLower(name), value);
  const auto header = [&](const char* name) {
    const auto it = first.find(name);
    return it == first.end() ? std::string() : it->second;
  };
  SubscriptionMeta meta;
  const std::string title(TrimSpace(header("profile-title")));
  if (!title.empty()) {
    if (AsciiLower(title).starts_with("base64:")) {
      meta.Title = decodeBase64Text(std::string_view(title).substr(7)).value_or("");
    } else {
      meta.Title = UnescapeLoose(title);
    }
  }
  std::map<std::string, std::int64_t> info;
  const std::string userinfo = header("subscription-userinfo");
  std::string_view rest = userinfo;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = TrimSpace(piece.substr(eq + 1));
    value = value.substr(0, value.find('.'));
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) continue;
    info[AsciiLower(TrimSpace(piece.substr(0, eq)))] = v;
  }
  if (info["expire"] > 0) meta.Expire = info["expire"];
  if (info["total"] > 0) meta.Total = info["total"];
  meta.Used = saturatedSum(info["upload"], info["download"]);
  const std::string interval(TrimSpace(header("profile-update-interval")));
  std::int64_t hours = 0;
  const auto [end, ec] = std::from_chars(interval.data(), interval.data() + interval.size(), hours);
  if (ec == std::errc() && end == interval.data() + interval.size() && hours > 0)
    meta.RefreshHours = hours;
  return meta;
}

ServerProfile ProfileFromKeys(const std::vector<ShareKey>& keys, int, std::string_view kind,
                              const std::optional<SubscriptionMeta>& meta,
                              std::string_view fallbackTitle) {
  ServerProfile p;
  p.Title = std::string(fallbackTitle);
  if (kind == "keys" && keys.size() == 1) p.Title = keys[0].Name;
  p.Foreign = quv::Foreign{std::string(kind), 0, 0};
  std::int64_t refresh = 12;
  if (meta) {
    p.Until = meta->Expire.value_or(0);
    p.Foreign->UsedBytes = meta->Used;
    p.Foreign->TotalBytes = meta->Total;
    if (!meta->Title.empty()) p.Title = meta->Title;
    if (meta->RefreshHours > 0) refresh = meta->RefreshHours;
  }
  for (const ShareKey& k : keys)
    p.Entrances.push_back({k.ID, k.Name, k.Host, "unknown", true, k.Detail});
  p.XrayConfig = xray::BuildForeignConfig(keys);
  p.State = "active";
  p.RefreshHours = std::clamp<std::int64_t>(refresh, 1, 168);
  return p;
}

std::expected<ServerProfile, Failure> ProfileFromSubscription(std::string_view body,
                                                              const Headers& headers,
                                                              std::string_view host) {
  if (body.size() > kMaxSubscriptionBody) return std::unexpected(Failure{kNoKeys});
  auto keys = ParseKeys(body);
  if (!keys) return std::unexpected(keys.error());
  return ProfileFromKeys(keys->Keys, keys->Skipped, "subscription", ParseSubscriptionMeta(headers),
                         host);
}

NodeLabel SplitTag(std::string_view tag) {
  NodeLabel out;
  bool flagTaken = false;
  char32_t previous = 0;  // a regional-indicator letter waiting for its partner
  for (std::size_t pos = 0; pos < tag.size();) {
    const std::size_t start = pos;
    const char32_t r = DecodeRune(tag, pos);
    if (r >= 0x1F1E6 && r <= 0x1F1FF) {
      if (previous != 0 && !flagTaken) {
        AppendUtf8(out.Flag, previous);
        AppendUtf8(out.Flag, r);
        flagTaken = true;
        previous = 0;
      } else {
        previous = previous == 0 ? r : 0;
      }
      continue;
    }
    previous = 0;
    out.Name.append(tag.substr(start, pos - start));
  }
  if (const auto at = TrailingCircledNumber(out.Name); at != std::string::npos) out.Name.resize(at);
  if (const auto at = TrailingGamesMark(out.Name); at != std::string::npos) out.Name.resize(at);
  out.Name = std::string(TrimSpace(out.Name));
  return out;
}

std::optional<NodeLabel> NodeName(std::string_view node, const std::vector<Entrance>& entrances) {
  if (node.empty()) return std::nullopt;
  const Entrance* pick = nullptr;
  const Entrance* firstHy = nullptr;
  for (const Entrance& e : entrances) {
    if (e.Node != node || e.Path == "relay") continue;
    if (!IsHyEntranceId(e.ID)) {
      pick = &e;
      break;
    }
    if (!firstHy) firstHy = &e;
  }
  if (!pick) pick = firstHy;
  if (!pick) return std::nullopt;
  NodeLabel label = SplitTag(pick->Tag);
  if (label.Name.empty()) return std::nullopt;
  return label;
}

std::set<std::string> RegionsAvailable(const Json& config) {
  if (!xray::FindGamesRoute(config)) return {};
  std::set<std::string> out{"auto", "ru"};
  if (const Json* routing = member(config, "routing"))
    if (const Json* balancers = member(*routing, "balancers"); balancers && balancers->is_array())
      for (const Json& b : *balancers) {
        const std::string tag = textOf(b, "tag");
        if (tag == "games-eu") out.insert("eu");
        if (tag == "games-asia") out.insert("asia");
      }
  return out;
}

OrderedJson ProfileJson(const ServerProfile& p) {
  OrderedJson j = OrderedJson::object();
  j["state"] = p.State;
  j["title"] = p.Title;
  if (p.Until != 0) j["until"] = p.Until;
  if (!p.Message.empty()) j["msg"] = p.Message;
  if (p.Device) j["device"] = {{"used", p.Device->Used}, {"limit", p.Device->Limit}};
  if (p.Notice)
    j["notice"] = {{"id", p.Notice->ID}, {"text", p.Notice->Text}, {"level", p.Notice->Level}};
  j["refresh_h"] = p.RefreshHours;
  if (p.Entrances.empty()) {
    j["entrances"] = nullptr;
  } else {
    OrderedJson list = OrderedJson::array();
    for (const Entrance& e : p.Entrances) {
      OrderedJson en = {
          {"id", e.ID}, {"tag", e.Tag}, {"node", e.Node}, {"path", e.Path}, {"up", e.Up}};
      if (!e.Detail.empty()) en["detail"] = e.Detail;
      list.push_back(std::move(en));
    }
    j["entrances"] = std::move(list);
  }
  if (p.Foreign) {
    OrderedJson f = {{"kind", p.Foreign->Kind}};
    if (p.Foreign->UsedBytes != 0) f["used"] = p.Foreign->UsedBytes;
    if (p.Foreign->TotalBytes != 0) f["total"] = p.Foreign->TotalBytes;
    j["foreign"] = std::move(f);
  }
  if (!p.Games.empty()) {
    OrderedJson games = OrderedJson::array();
    for (const Info& g : p.Games) {
      OrderedJson o = {{"id", g.ID}, {"name", g.Name}, {"process", g.Process}};
      if (g.Steam != 0) o["steam"] = g.Steam;
      if (!g.Epic.empty()) o["epic"] = g.Epic;
      if (!g.Riot.empty()) o["riot"] = g.Riot;
      if (g.Roblox) o["roblox"] = true;
      if (!g.Cover.empty()) o["cover"] = g.Cover;
      if (!g.Hero.empty()) o["hero"] = g.Hero;
      if (!g.Logo.empty()) o["logo"] = g.Logo;
      if (!g.Region.empty()) o["region"] = g.Region;
      if (g.RU) o["ru"] = true;
      games.push_back(std::move(o));
    }
    j["games"] = std::move(games);
  }
  if (!p.GameRegions.empty()) {
    OrderedJson regions = OrderedJson::object();
    for (const auto& [id, r] : p.GameRegions) {
      OrderedJson o = {{"name", r.Name}, {"balancer", r.Balancer}};
      if (!r.RTT.empty()) {
        OrderedJson rtt = OrderedJson::object();
        for (const auto& [k, v] : r.RTT) rtt[k] = v;
        o["rtt"] = std::move(rtt);
      }
      regions[id] = std::move(o);
    }
    j["game_regions"] = std::move(regions);
  }
  return j;
}

ServerProfile ProfileFromJson(const Json& j) {
  ServerProfile p;
  p.State = textOf(j, "state");
  p.Title = textOf(j, "title");
  p.Until = JsonInt(j, "until").value_or(0);
  p.Message = textOf(j, "msg");
  if (const Json* d = member(j, "device"); d && d->is_object())
    p.Device = quv::Device{JsonInt(*d, "used").value_or(0), JsonInt(*d, "limit").value_or(0)};
  if (const Json* n = member(j, "notice"); n && n->is_object())
    p.Notice = quv::Notice{textOf(*n, "id"), textOf(*n, "text"), textOf(*n, "level")};
  p.RefreshHours = JsonInt(j, "refresh_h").value_or(0);
  if (const Json* list = member(j, "entrances"); list && list->is_array())
    for (const Json& e : *list)
      if (e.is_object())
        p.Entrances.push_back({textOf(e, "id"), textOf(e, "tag"), textOf(e, "node"),
                               textOf(e, "path"), JsonBool(e, "up").value_or(false),
                               textOf(e, "detail")});
  if (const Json* f = member(j, "foreign"); f && f->is_object())
    p.Foreign = quv::Foreign{textOf(*f, "kind"), JsonInt(*f, "used").value_or(0),
                             JsonInt(*f, "total").value_or(0)};
  if (const Json* list = member(j, "games"); list && list->is_array())
    for (const Json& g : *list)
      if (g.is_object()) p.Games.push_back(GameFromJson(g));
  if (const Json* regions = member(j, "game_regions"); regions && regions->is_object())
    for (const auto& [id, r] : regions->items()) {
      GameRegion region{textOf(r, "name"), textOf(r, "balancer"), {}};
      if (const Json* rtt = member(r, "rtt"); rtt && rtt->is_object())
        for (const auto& [k, v] : rtt->items())
          if (const auto ms = JsonIntValue(v)) region.RTT[k] = *ms;
      p.GameRegions[id] = std::move(region);
    }
  return p;
}

}  // namespace quv
