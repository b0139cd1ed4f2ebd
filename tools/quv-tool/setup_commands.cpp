// The commands over what a user pasted or a server answered; no network, both builds.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/text.hpp"
#include "setup/profile.hpp"
#include "setup/source.hpp"
#include "setup/xrayconfig.hpp"
#include "tool.hpp"

namespace quv::tool {

namespace {

// Parses one text and prints what was understood, as JSON or, for keys-text, as plain lines.
// setupCommand matches the command name before it reads input, so a name it does not know returns
// nullopt and leaves the input for the next command group. The subscription command has options to
// collect first and goes its own way, but ends in profileAnswer just as the profile command does.
// Text that cannot be parsed mostly ends in fail, while targets and clipboard have answers of
// their own for it.
int profileAnswer(const std::expected<ServerProfile, Failure>& profile) {
  if (!profile) return fail(profile.error());
  say(OrderedJson{{"profile", ProfileJson(*profile)},
                  {"xray", configSummary(profile->XrayConfig)}});
  return 0;
}

int subscription(const Args& args) {
  std::string host;
  Headers headers;
  Args rest{args[0]};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--host" || args[i] == "--header") && i + 1 < args.size()) {
      const std::string value = args[++i];
      // The index has already moved on to the value, so the option's name is one place back. A
      // repeated --host replaces the earlier one, while repeated headers are all kept in order.
      if (args[i - 1] == "--host") {
        host = value;
        continue;
      }
      const auto colon = value.find(':');
      if (colon == std::string::npos) return usage();
      // Only the first colon separates, so "A: b:c" becomes the name "A" and the value "b:c".
      headers.emplace_back(value.substr(0, colon), std::string(TrimSpace(value.substr(colon + 1))));
      continue;
    }
    rest.push_back(args[i]);
  }
  if (host.empty()) return usage();
  const auto body = input(rest, 1);
  if (!body) return usage();
  return profileAnswer(ProfileFromSubscription(*body, headers, host));
}

int gamesRoute(const std::string& text) {
  const auto config = xray::Decode(text);
  if (!config) return fail(Failure{config.error()});
  OrderedJson out = OrderedJson::object();
  if (const auto route = xray::FindGamesRoute(*config)) {
    out["route"] = {{"balancer", route->Balancer},
                    {"entrances", route->Entrances},
                    {"fallback", route->Fallback}};
  } else {
    // An explicit null keeps the "route" field present when the configuration has no games route.
    out["route"] = nullptr;
  }
  out["gamesOnly"] = xray::GamesEntrances(*config);  // a std::set: sorted
  out["regions"] = RegionsAvailable(*config);
  say(out);
  return 0;
}

// Expects a name from the list in setupCommand. Whatever matches no branch is handled as clipboard
// at the end, so a name added to that list needs its own branch here.
int run(const std::string& command, const std::string& text) {
  if (command == "key") {
    auto key = ParseKey(TrimSpace(text));
    if (!key) return fail(key.error());
    // The single key is wrapped in a list so that keysJson renders it in the same form as the keys
    // command; the one element is then taken out again.
    ShareKeys one;
    one.Keys.push_back(*key);
    say(OrderedJson{{"key", keysJson(one)["keys"][0]}});
    return 0;
  }
  if (command == "parse") {
    auto source = ParseSource(text);
    if (!source) return fail(source.error());
    if (source->Link) {
      say(OrderedJson{{"link", linkJson(*source->Link)}});
    } else {
      say(keysJson(*source->Keys));
    }
    return 0;
  }
  if (command == "keys" || command == "keys-text") {
    auto keys = ParseKeys(text);
    if (!keys) return fail(keys.error());
    if (command == "keys") {
      say(keysJson(*keys));
    } else {
      std::string lines;
      for (const ShareKey& k : keys->Keys)
        lines += k.RedactedLink() + "#" + escapeFragment(k.Name) + "\n";
      std::fwrite(lines.data(), 1, lines.size(), stdout);
    }
    return 0;
  }
  if (command == "profile") return profileAnswer(ParseServerProfile(text));
  if (command == "config") {
    auto keys = ParseKeys(text);
    if (!keys) return fail(keys.error());
    auto config = xray::Decode(xray::BuildForeignConfig(keys->Keys));
    if (!config) return fail(Failure{config.error()});
    // Must come before Encode, since the encoded text is printed as it is.
    redactLinks(*config);
    const std::string out = xray::Encode(*config).value_or("") + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (command == "targets") {
    const auto targets = xray::ProbeTargets(text);
    if (!targets) {
      // Having no targets is a valid answer here: JSON null with exit code 0, distinct from an
      // empty object.
      say(nullptr);
      return 0;
    }
    OrderedJson out = OrderedJson::object();
    for (const auto& [tag, t] : *targets)
      out[tag] = {{"host", t.Host}, {"port", t.Port}, {"tlsName", t.TLSName}};
    say(out);
    return 0;
  }
  if (command == "games-route") return gamesRoute(text);
  // clipboard
  const auto link = ClipboardLink(text);
  if (!link) {
    say(OrderedJson{{"ok", false}});
    return 1;
  }
  say(OrderedJson{{"link", linkJson(*link)}});
  return 0;
}

}  // namespace

// Reads the first argument unchecked, so the caller must rule out an empty list beforehand, as run
// in main.cpp does.
std::optional<int> setupCommand(const Args& args) {
  const std::string& command = args[0];
  if (command == "subscription") return subscription(args);
  static const char* const kOwn[] = {"key",    "parse",   "keys",        "keys-text", "profile",
                                     "config", "targets", "games-route", "clipboard"};
  if (std::find(std::begin(kOwn), std::end(kOwn), command) == std::end(kOwn)) return std::nullopt;
  const auto text = input(args, 1);
  if (!text) return usage();
  return run(command, *text);
}

}  // namespace quv::tool
