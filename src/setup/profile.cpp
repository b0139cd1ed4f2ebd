/*
 * Turns three kinds of input into one ServerProfile: the service's JSON answer, a foreign
 * subscription with its headers, and a stored copy. ParseServerProfile and ReadStoredProfile
 * stream through a JsonReader, where a member's callback has to consume its value whether or not
 * it is wanted, and both share gameMember. The answer's readers filter and normalise what they
 * take, while the stored readers restore what ProfileJson wrote and keep bounds on the lists.
 * ProfileFromSubscription combines ParseKeys and ParseSubscriptionMeta in ProfileFromKeys, which
 * has the configuration built from the keys. ProfileJson does not write XrayConfig, so a stored
 * profile comes back without it.
 */
#include "setup/profile.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <map>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "setup/patterns.hpp"
#include "setup/xrayconfig.hpp"

namespace quv {

namespace {

// Converting a double outside the range of int64 is undefined behaviour, so the ends are cut off
// before the cast. 9.2e18 lies a little below 2^63 (about 9.223e18), so whatever passes both
// checks fits. NaN and the infinities give 0, 1e300 gives INT64_MAX, and -2.9 gives -2.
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
  // A sum overflows only when both operands have the same sign, so the sign of a alone tells which
  // end was passed.
  return a < 0 ? INT64_MIN : INT64_MAX;
}

// Counts characters, not bytes: a name of four Cyrillic letters is 4 here though it takes 8 bytes.
// DecodeRune moves pos forward, which is why the loop itself advances only n.
std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) DecodeRune(s, pos);
  return n;
}

bool isRegion(const std::string& id) {
  return id == "eu" || id == "asia";
}

}  // namespace

// The tree counterpart of gameMember: it reads the same members but applies none of the limits on
// sizes, art paths or regions that the streaming readers do. Elements of "process" that are not
// strings are passed over.
Info GameFromJson(const Json& g) {
  Info info;
  info.ID = JsonText(g, "id");
  info.Name = JsonText(g, "name");
  if (const Json* list = JsonMember(g, "process"); list && list->is_array())
    for (const Json& p : *list)
      if (p.is_string()) info.Process.push_back(p.get<std::string>());
  info.Steam = JsonInt(g, "steam").value_or(0);
  info.Epic = JsonText(g, "epic");
  info.Riot = JsonText(g, "riot");
  info.Roblox = JsonBool(g, "roblox").value_or(false);
  info.Cover = JsonText(g, "cover");
  info.Hero = JsonText(g, "hero");
  info.Logo = JsonText(g, "logo");
  info.Region = JsonText(g, "region");
  info.RU = JsonBool(g, "ru").value_or(false);
  return info;
}

// An Until of zero or less means that no end is known, and ParseServerProfile stores 0 for a
// missing or negative one.
std::optional<std::chrono::system_clock::time_point> ServerProfile::UntilTime() const {
  if (Until <= 0) return std::nullopt;
  // The clock counts in units finer than seconds; a far end from outside must not overflow it.
  constexpr std::int64_t kLast =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
          .count();
  // With a clock that counts nanoseconds kLast is about 9.2e9 seconds, so an Until of INT64_MAX
  // becomes a date in the year 2262 instead of wrapping into the past.
  return std::chrono::system_clock::time_point(std::chrono::seconds(std::min(Until, kLast)));
}

// Takes a number or a string that holds one, so 5 and "5" read alike. Each branch consumes the
// value, which keeps the reader in step for the next member.
double number(JsonReader& raw) {
  switch (raw.Peek()) {
    case JsonReader::Type::Number: return raw.Double().value_or(0);
    case JsonReader::Type::String: {
      const std::string s = raw.String().value_or("");
      double v = 0;
      // from_chars skips no leading space and stops at the first character it cannot use, so the
      // comparison with the end refuses "12h", and " 12" fails outright. It does accept "inf" and
      // "nan", hence the isfinite check.
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size() && std::isfinite(v)) return v;
      return 0;
    }
    default: raw.Skip(); return 0;
  }
}

std::string artPath(std::string_view path) {
  // The pattern admits dots inside the file name, so "/s/games/x/a..png" would match it; the
  // search for ".." refuses such a path first. An empty result stands for no picture.
  if (path.find("..") != std::string_view::npos || !IsArtPath(path)) return "";
  return std::string(path);
}

namespace {

// The readers of the answer's parts. Each reads one value whatever its type: a value of another
// type reads as missing. A member given twice counts as its last value, as in a tree of the
// document.

std::optional<quv::Device> apiDevice(JsonReader& r) {
  bool hasUsed = false, hasLimit = false;
  double used = 0, limit = 0;
  const bool object = r.Object([&](std::string_view key) {
    if (key == "used") {
      hasUsed = true;
      used = number(r);
    } else if (key == "limit") {
      hasLimit = true;
      limit = number(r);
    } else {
      r.Skip();
    }
  });
  // Both members have to be present, but a value of the wrong type still counts as present and
  // reads as 0. {"used":"2","limit":3.9} gives 2 and 3, while {"used":2} gives no device at all.
  if (!object || !hasUsed || !hasLimit) return std::nullopt;
  return quv::Device{truncated(used), truncated(limit)};
}

std::optional<quv::Notice> apiNotice(JsonReader& r) {
  quv::Notice notice;
  const bool object = r.Object([&](std::string_view key) {
    if (key == "id")
      notice.ID = r.String().value_or("");
    else if (key == "text")
      notice.Text = r.String().value_or("");
    else if (key == "level")
      notice.Level = r.String().value_or("");
    else
      r.Skip();
  });
  // The text is the one member a notice cannot do without; an empty ID is let through.
  if (!object || notice.Text.empty()) return std::nullopt;
  if (notice.Level != "warn") notice.Level = "info";
  return notice;
}

std::vector<Entrance> apiEntrances(JsonReader& r) {
  std::vector<Entrance> out;
  r.Array([&] {
    // Elements past the limit still have to be consumed so that the reader reaches the end of the
    // array. Only kept elements count, so dropped ones do not use up places.
    if (out.size() == kMaxEntrances) return r.Skip();
    Entrance en;
    const bool object = r.Object([&](std::string_view key) {
      if (key == "id") {
        en.ID = r.String().value_or("");
      } else if (key == "tag") {
        en.Tag = r.String().value_or("");
      } else if (key == "node") {
        en.Node = r.String().value_or("");
      } else if (key == "path") {
        en.Path = r.String().value_or("");
      } else if (key == "up") {
        const auto up = r.Bool();
        en.Up = !(up && !*up);  // only false itself turns it off
      } else {
        r.Skip();
      }
    });
    // Returning here drops this element alone: the reader is already past it, and the array goes
    // on with the next.
    if (!object || en.ID.empty()) return;
    if (en.Tag.empty()) en.Tag = en.ID;
    // Later code can rely on Path being one of four values. NodeName, for instance, compares it
    // with "relay".
    if (en.Path != "https" && en.Path != "relay" && en.Path != "direct") en.Path = "unknown";
    out.push_back(std::move(en));
  });
  return out;
}

// One member of a "games" element, in the answer and in the stored form alike.
void gameMember(JsonReader& r, std::string_view key, Info& info) {
  if (key == "id") {
    info.ID = r.String().value_or("");
  } else if (key == "name") {
    info.Name = r.String().value_or("");
  } else if (key == "process") {
    // A repeated "process" member has to replace the earlier list, not add to it.
    info.Process.clear();
    r.Array([&] {
      if (info.Process.size() == kMaxGameProcesses) return r.Skip();
      auto name = r.String();
      // Names that are empty or too long are left out whole, never shortened, since a cut name
      // would be a different process name. They do not count toward kMaxGameProcesses.
      if (name && !name->empty() && name->size() <= kMaxProcessName)
        info.Process.push_back(std::move(*name));
    });
  } else if (key == "steam") {
    info.Steam = r.Int().value_or(0);
  } else if (key == "epic") {
    info.Epic = r.String().value_or("");
  } else if (key == "riot") {
    info.Riot = r.String().value_or("");
  } else if (key == "roblox") {
    info.Roblox = r.Bool().value_or(false);
  } else if (key == "cover") {
    info.Cover = r.String().value_or("");
  } else if (key == "hero") {
    info.Hero = r.String().value_or("");
  } else if (key == "logo") {
    info.Logo = r.String().value_or("");
  } else if (key == "region") {
    info.Region = r.String().value_or("");
  } else if (key == "ru") {
    info.RU = r.Bool().value_or(false);
  } else {
    r.Skip();
  }
}

// One element of "games", or nothing when the catalog's rules drop it.
std::optional<Info> apiGame(JsonReader& r) {
  Info info;
  const bool object = r.Object([&](std::string_view key) { gameMember(r, key, info); });
  // An unusable id or name costs the whole game, while the faulty optional members below are only
  // emptied. The sizes here are in bytes, unlike the region name in apiRegions, which is measured
  // in characters.
  if (!object || info.ID.empty() || info.Name.empty() || info.ID.size() > kMaxGameID ||
      info.Name.size() > kMaxGameName)
    return std::nullopt;
  if (info.Epic.size() > kMaxLauncherName) info.Epic.clear();
  if (info.Riot.size() > kMaxLauncherName) info.Riot.clear();
  info.Cover = artPath(info.Cover);
  info.Hero = artPath(info.Hero);
  info.Logo = artPath(info.Logo);
  if (!isRegion(info.Region)) info.Region.clear();
  return info;
}

std::vector<Info> apiGames(JsonReader& r) {
  std::vector<Info> out;
  r.Array([&] {
    if (out.size() == kMaxGames) return r.Skip();
    if (auto game = apiGame(r)) out.push_back(std::move(*game));
  });
  return out;
}

std::map<std::string, GameRegion> apiRegions(JsonReader& r) {
  std::map<std::string, GameRegion> out;
  r.Object([&](std::string_view key) {
    const std::string id(key);  // the key's text does not outlive the reading of the value
    if (!isRegion(id)) return r.Skip();
    GameRegion region;
    const bool object = r.Object([&](std::string_view k) {
      if (k == "name") {
        region.Name = r.String().value_or("");
      } else if (k == "balancer") {
        region.Balancer = r.String().value_or("");
      } else if (k == "rtt") {
        // Clears what an earlier "rtt" of the same region left, so that the last one counts.
        region.RTT.clear();
        r.Object([&](std::string_view probe) {
          if (!IsProbeKey(probe)) return r.Skip();
          std::string point(probe);
          const auto ms = r.Int();
          // Only 0 to 999 is accepted. A value outside that range also erases an earlier one under
          // the same key: {"a":40,"a":1500} leaves no entry for "a", as the last value decides.
          if (ms && *ms >= 0 && *ms <= 999)
            region.RTT.insert_or_assign(std::move(point), *ms);
          else
            region.RTT.erase(point);
        });
      } else {
        r.Skip();
      }
    });
    // The balancer's name must match the region's own id, "games-eu" for "eu"; RegionsAvailable
    // looks for the same tags in the configuration. If a region is given twice and the second is
    // bad, the first is erased too.
    if (object && region.Balancer == "games-" + id && !region.Name.empty() &&
        runeCount(region.Name) <= kMaxRegionName)
      out.insert_or_assign(id, std::move(region));
    else
      out.erase(id);
  });
  return out;
}

}  // namespace

// One pass over the answer without a tree: the members used are read as they come, everything else
// is checked and passed over, and the configuration is taken as the span of its text. Until the
// end is reached nothing is decided, since a damage anywhere refuses the whole answer.
std::expected<ServerProfile, Failure> ParseServerProfile(std::string_view body) {
  // Kept optional to tell a missing member from a given one. For ok, missing, wrongly typed and
  // false all end in refusal; for state, only a missing or wrongly typed one does.
  std::optional<bool> ok;
  std::optional<std::string> state;
  std::string msg, title;
  double until = 0, refresh = 0;
  ServerProfile p;
  std::string_view xray;
  JsonReader r(body);
  const bool object = r.Object([&](std::string_view key) {
    if (key == "ok") {
      ok = r.Bool();
    } else if (key == "state") {
      state = r.String();
    } else if (key == "title") {
      title = r.String().value_or("");
    } else if (key == "msg") {
      msg = r.String().value_or("");
    } else if (key == "until") {
      until = number(r);
    } else if (key == "refresh_h") {
      refresh = number(r);
    } else if (key == "device") {
      p.Device = apiDevice(r);
    } else if (key == "notice") {
      p.Notice = apiNotice(r);
    } else if (key == "entrances") {
      p.Entrances = apiEntrances(r);
    } else if (key == "games") {
      p.Games = apiGames(r);
    } else if (key == "game_regions") {
      p.GameRegions = apiRegions(r);
    } else if (key == "xray") {
      xray = r.Raw();
    } else {
      r.Skip();
    }
  });
  // The whole body must have been read before any member is judged, so a damaged answer cannot
  // pass off its msg as the service's own refusal.
  if (!object || !r.Finish()) return std::unexpected(Failure{kNoSetupHere});
  // A refusal shows the service's own words when it sent some, and the general failure otherwise.
  if (!ok.value_or(false)) return std::unexpected(msg.empty() ? kNoSetupHere : Failure(msg));
  if (!state) return std::unexpected(Failure{kNoSetupHere});

  // A state this program does not know is no error: it becomes "unknown", and the rest of the
  // profile is still used.
  p.State = (*state == "trial" || *state == "active" || *state == "nofree" || *state == "expired" ||
             *state == "disabled")
                ? *state
                : "unknown";
  p.Title = title.empty() ? std::string(kDefaultTitle) : std::move(title);
  p.Until = std::max<std::int64_t>(0, truncated(until));
  p.Message = std::move(msg);
  // The floor of one hour also covers a missing or unreadable "refresh_h", which arrives here as
  // 0.
  p.RefreshHours = std::max<std::int64_t>(1, truncated(refresh));
  // Only an object is taken as a configuration; null or a string leaves XrayConfig unset. The text
  // is copied because xray is merely a view and the profile must own its data.
  if (xray.starts_with('{')) p.XrayConfig = std::string(xray);
  return p;
}

SubscriptionMeta ParseSubscriptionMeta(const Headers& headers) {
  std::map<std::string, std::string> first;
  // Header names are compared in lower case, so the lookups below must use lower-case names.
  // emplace does not overwrite, so the first of several headers with the same name wins.
  for (const auto& [name, value] : headers) first.emplace(AsciiLower(name), value);
  const auto header = [&](const char* name) {
    const auto it = first.find(name);
    return it == first.end() ? std::string() : it->second;
  };
  SubscriptionMeta meta;
  const std::string title(TrimSpace(header("profile-title")));
  if (!title.empty()) {
    if (AsciiLower(title).starts_with("base64:")) {
      // The 7 is the length of "base64:", which is accepted in any letter case. Text that does not
      // decode leaves the title empty, and ProfileFromKeys then keeps its own choice.
      meta.Title = decodeBase64Text(std::string_view(title).substr(7)).value_or("");
    } else {
      meta.Title = UnescapeLoose(title);
    }
  }
  std::map<std::string, std::int64_t> info;
  // The header is held in a named string because rest and the pieces cut from it are views into
  // it.
  const std::string userinfo = header("subscription-userinfo");
  std::string_view rest = userinfo;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = TrimSpace(piece.substr(eq + 1));
    // Drops a fraction before parsing: "1024.7" reads as 1024, where the check for a complete
    // number below would otherwise refuse it. ".5" leaves nothing and is skipped.
    value = value.substr(0, value.find('.'));
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) continue;
    info[AsciiLower(TrimSpace(piece.substr(0, eq)))] = v;
  }
  // Indexing the map yields 0 for a name that was not sent, so a missing and a zero "expire" or
  // "total" both leave the field unset. "upload=10; download=20; total=100; expire=0" gives Used
  // 30, Total 100 and no Expire.
  if (info["expire"] > 0) meta.Expire = info["expire"];
  if (info["total"] > 0) meta.Total = info["total"];
  meta.Used = saturatedSum(info["upload"], info["download"]);
  const std::string interval(TrimSpace(header("profile-update-interval")));
  std::int64_t hours = 0;
  const auto [end, ec] = std::from_chars(interval.data(), interval.data() + interval.size(), hours);
  // Only a complete positive number is taken; "12h" and "0" leave RefreshHours as it was.
  if (ec == std::errc() && end == interval.data() + interval.size() && hours > 0)
    meta.RefreshHours = hours;
  return meta;
}

// The title is settled by overwriting, weakest first: the fallback, then the name of the only key
// when the kind is "keys", then a title from the headers.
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
  // The values are positional and have to follow the order of Entrance's members. Keys carry no
  // report on their path or health, so each starts as "unknown" and up.
  for (const ShareKey& k : keys)
    p.Entrances.push_back({k.ID, k.Name, k.Host, "unknown", true, k.Detail});
  p.XrayConfig = xray::BuildForeignConfig(keys);
  p.State = "active";
  // Between one hour and one week: a header asking for 1000 hours gives 168. With no usable
  // interval the 12 set above applies.
  p.RefreshHours = std::clamp<std::int64_t>(refresh, 1, 168);
  return p;
}

std::expected<ServerProfile, Failure> ProfileFromSubscription(std::string_view body,
                                                              const Headers& headers,
                                                              std::string_view host) {
  // The size is checked before ParseKeys so that an oversized body costs no parsing.
  if (body.size() > kMaxSubscriptionBody) return std::unexpected(Failure{kNoKeys});
  auto keys = ParseKeys(body);
  if (!keys) return std::unexpected(keys.error());
  return ProfileFromKeys(keys->Keys, keys->Skipped, "subscription", ParseSubscriptionMeta(headers),
                         host);
}

// Splits a tag into a flag and a plain name. A flag is two regional-indicator letters in a row:
// "🇩🇪 Берлин · игры ②" gives the flag 🇩🇪; the name loses " ②", then " · игры", then its leading
// space, and ends as "Берлин".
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
        // Reached by the first letter of a pair, or by the second once a flag is taken. Later
        // flags and lone letters therefore go neither into Flag nor into Name.
        previous = previous == 0 ? r : 0;
      }
      continue;
    }
    // Any other character breaks a pair, so two indicator letters with text between them make no
    // flag.
    previous = 0;
    // Copies the character's bytes as they stand in the tag, without encoding it anew.
    out.Name.append(tag.substr(start, pos - start));
  }
  // The number goes first because the games mark is matched only at the very end of the text. In
  // the reverse order "· игры ②" would keep its mark.
  if (const auto at = TrailingCircledNumber(out.Name); at != std::string::npos) out.Name.resize(at);
  if (const auto at = TrailingGamesMark(out.Name); at != std::string::npos) out.Name.resize(at);
  out.Name = std::string(TrimSpace(out.Name));
  return out;
}

// Finds a label for a node from the entrances that lead to it, leaving out relays. The first
// ordinary entrance wins; one with an id such as "dehy-2" is used only when there is no other.
// With "dehy-1" listed before "de-1", the tag of "de-1" is taken.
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
  // A tag may hold only a flag or a number; without a name there is no label.
  if (label.Name.empty()) return std::nullopt;
  return label;
}

std::set<std::string> RegionsAvailable(const Json& config) {
  // Without a games route there is nothing to choose, not even "auto". With one, "auto" and "ru"
  // are always offered, and "eu" and "asia" only when the configuration has their balancer.
  if (!xray::FindGamesRoute(config)) return {};
  std::set<std::string> out{"auto", "ru"};
  if (const Json* routing = JsonMember(config, "routing"))
    if (const Json* balancers = JsonMember(*routing, "balancers");
        balancers && balancers->is_array())
      for (const Json& b : *balancers) {
        const std::string tag = JsonText(b, "tag");
        if (tag == "games-eu") out.insert("eu");
        if (tag == "games-asia") out.insert("asia");
      }
  return out;
}

// Writes the form ReadStoredProfile reads, so a member renamed here must be renamed there too.
// Most empty or zero members are left out, and the reader then keeps the field's default.
OrderedJson ProfileJson(const ServerProfile& p) {
  OrderedJson j = OrderedJson::object();
  j["state"] = p.State;
  j["title"] = p.Title;
  if (p.Until != 0) j["until"] = p.Until;
  if (!p.Message.empty()) j["msg"] = p.Message;
  // Written even when both numbers are 0, because the object's presence is what tells a known
  // device count from none.
  if (p.Device) j["device"] = {{"used", p.Device->Used}, {"limit", p.Device->Limit}};
  if (p.Notice)
    j["notice"] = {{"id", p.Notice->ID}, {"text", p.Notice->Text}, {"level", p.Notice->Level}};
  j["refresh_h"] = p.RefreshHours;
  if (p.Entrances.empty()) {
    // An empty list is written as null, not as []. ReadStoredProfile clears the list before
    // reading the value, so null comes back as no entrances.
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

namespace {

// The stored form's readers: the members ProfileJson writes, a value of the wrong type read as
// missing and a member given twice as its last value, as a tree of the file would read; its
// lists bounded as the answer's are, so a damaged or planted file costs no more than an answer.
constexpr std::size_t kMaxStoredRegions = 16;
// The bound on different probe keys in one region. The stored reader does not test keys with
// IsProbeKey, so their number is limited here.
constexpr std::size_t kMaxStoredProbes = 64;

// Restores the members without the answer's rules: an empty id is accepted and Path is not
// checked. An "up" that is not a boolean reads as false here, while apiEntrances takes it as true.
std::optional<Entrance> storedEntrance(JsonReader& r) {
  Entrance e;
  const bool object = r.Object([&](std::string_view key) {
    if (key == "id") e.ID = r.String().value_or("");
    else if (key == "tag") e.Tag = r.String().value_or("");
    else if (key == "node") e.Node = r.String().value_or("");
    else if (key == "path") e.Path = r.String().value_or("");
    else if (key == "up") e.Up = r.Bool().value_or(false);
    else if (key == "detail") e.Detail = r.String().value_or("");
    else r.Skip();
  });
  if (!object) return std::nullopt;
  return e;
}

std::optional<Info> storedGame(JsonReader& r) {
  Info g;
  // gameMember still limits the process names, but the checks of apiGame on ids, names, art paths
  // and regions are not repeated.
  if (!r.Object([&](std::string_view key) { gameMember(r, key, g); })) return std::nullopt;
  return g;
}

GameRegion storedRegion(JsonReader& r) {
  GameRegion region;
  r.Object([&](std::string_view key) {
    if (key == "name") {
      region.Name = r.String().value_or("");
    } else if (key == "balancer") {
      region.Balancer = r.String().value_or("");
    } else if (key == "rtt") {
      region.RTT.clear();
      r.Object([&](std::string_view probe) {
        std::string point(probe);  // the key does not outlive the reading of the value
        const auto ms = r.Int();
        // A value that is no integer erases an earlier one under the same key. Once the limit is
        // reached new keys are ignored, but a key already held can still be updated, so the last
        // value counts there as well.
        if (!ms) region.RTT.erase(point);
        else if (region.RTT.size() < kMaxStoredProbes || region.RTT.contains(point))
          region.RTT.insert_or_assign(std::move(point), *ms);
      });
    } else {
      r.Skip();
    }
  });
  return region;
}

}  // namespace

// Gives nothing only when the value is not an object; faulty members fall back one by one. The
// caller owns the reader and has to check for itself whatever follows this value.
std::optional<ServerProfile> ReadStoredProfile(JsonReader& r) {
  ServerProfile p;
  const bool object = r.Object([&](std::string_view key) {
    if (key == "state") {
      p.State = r.String().value_or("");
    } else if (key == "title") {
      p.Title = r.String().value_or("");
    } else if (key == "until") {
      p.Until = r.Int().value_or(0);
    } else if (key == "msg") {
      p.Message = r.String().value_or("");
    } else if (key == "device") {
      // The reset here, like those of the notice, the entrances and the other compound members
      // below, makes a repeated member replace the earlier one even when its last value has the
      // wrong type.
      p.Device.reset();
      std::int64_t used = 0, limit = 0;
      if (r.Object([&](std::string_view k) {
            if (k == "used") used = r.Int().value_or(0);
            else if (k == "limit") limit = r.Int().value_or(0);
            else r.Skip();
          }))
        p.Device = quv::Device{used, limit};
    } else if (key == "notice") {
      p.Notice.reset();
      quv::Notice n;
      if (r.Object([&](std::string_view k) {
            if (k == "id") n.ID = r.String().value_or("");
            else if (k == "text") n.Text = r.String().value_or("");
            else if (k == "level") n.Level = r.String().value_or("");
            else r.Skip();
          }))
        p.Notice = std::move(n);
    } else if (key == "refresh_h") {
      // No floor is applied here: a wrongly typed value gives 0, so the minimum of one hour set by
      // ParseServerProfile does not hold for every stored profile.
      p.RefreshHours = r.Int().value_or(0);
    } else if (key == "entrances") {
      p.Entrances.clear();
      r.Array([&] {
        if (p.Entrances.size() == kMaxEntrances) return r.Skip();
        if (auto e = storedEntrance(r)) p.Entrances.push_back(std::move(*e));
      });
    } else if (key == "foreign") {
      p.Foreign.reset();
      quv::Foreign f;
      if (r.Object([&](std::string_view k) {
            if (k == "kind") f.Kind = r.String().value_or("");
            else if (k == "used") f.UsedBytes = r.Int().value_or(0);
            else if (k == "total") f.TotalBytes = r.Int().value_or(0);
            else r.Skip();
          }))
        p.Foreign = std::move(f);
    } else if (key == "games") {
      p.Games.clear();
      r.Array([&] {
        if (p.Games.size() == kMaxGames) return r.Skip();
        if (auto g = storedGame(r)) p.Games.push_back(std::move(*g));
      });
    } else if (key == "game_regions") {
      p.GameRegions.clear();
      r.Object([&](std::string_view id) {
        // The id is copied first because the key's text does not outlive the reading of the region
        // that follows.
        std::string name(id);
        // At the limit a region already held may still be replaced, while a new one is skipped;
        // its value has to be consumed all the same.
        if (p.GameRegions.size() == kMaxStoredRegions && !p.GameRegions.contains(name))
          return r.Skip();
        p.GameRegions.insert_or_assign(std::move(name), storedRegion(r));
      });
    } else {
      r.Skip();
    }
  });
  if (!object) return std::nullopt;
  return p;
}

}  // namespace quv
