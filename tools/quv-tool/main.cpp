// quv-tool: the command-line companion over the setup code, for support staff and tests.
// Every answer is one line of JSON on standard output. Secrets (subscription tokens, key
// credentials) are never printed: links are shown redacted, keys by id, name and server.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "setup/keys.hpp"
#include "setup/link.hpp"
#include "setup/oursites.hpp"
#include "setup/profile.hpp"
#include "setup/xrayconfig.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "app/app.hpp"
#include "app/identity.hpp"
#include "setup/client.hpp"
#include "win/http_win.hpp"
#include "win/pipe_win.hpp"
#include "win/probe_win.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"
#endif

namespace quv {
namespace {

constexpr const char* kUsage =
    "usage: quv-tool [--hosts FILE] COMMAND\n"
    "  parse [FILE]       what a pasted text holds: a setup link or share keys\n"
    "  keys [FILE]        the share keys in a text\n"
    "  key LINK           one share key\n"
    "  clipboard [FILE]   the link the clipboard pick-up would take\n"
    "  keys-text [FILE]   the stored form of the keys, one line each, credentials hidden\n"
    "  profile [FILE]     the service's profile answer as the program reads and stores it\n"
    "  subscription --host HOST [--header 'Name: value']... [FILE]\n"
    "                     a foreign subscription body with its response headers\n"
    "  config [FILE]      the configuration built from the keys in a text, links hidden\n"
    "  targets [FILE]     the endpoint of every outbound of a configuration\n"
    "  games-route [FILE] the games routing of a configuration\n"
    "  fetch LINK         (Windows) the setup behind a link, over both roads\n"
    "  probe HOST PORT [TLSNAME] [--timeout SECONDS]\n"
    "                     (Windows) how quickly an entrance answers: {\"ms\":N,\"ok\":…}\n"
    "  call OP [REQUEST-JSON] [--pipe NAME]\n"
    "                     (Windows) one request to the connection service, 25 s at most;\n"
    "                     the reply, or {\"error\":…} with exit code 1\n"
    "FILE defaults to standard input. Exit code: 0 answer, 1 refused, 2 bad usage.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

void say(const OrderedJson& value) {
  const std::string line = WireEncode(value, {.indent = -1, .escapeHtml = false}) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

int fail(const Failure& f) {
  say(OrderedJson{{"error", f.Text}});
  return 1;
}

OrderedJson linkJson(const SubscriptionLink& link) {
  OrderedJson j;
  j["url"] = link.Redacted();
  j["host"] = link.Host();
  j["ours"] = link.IsOurs();
  j["bearer"] = link.Bearer().empty() ? "" : "***";
  j["cabinet"] = link.Cabinet().empty() ? "" : "https://" + link.Parsed().Host + "/lk/***";
  return j;
}

OrderedJson keysJson(const ShareKeys& keys) {
  OrderedJson list = OrderedJson::array();
  for (const ShareKey& k : keys.Keys) {
    OrderedJson j;
    j["id"] = k.ID;
    j["kind"] = KindText(k.Kind);
    j["name"] = k.Name;
    j["host"] = k.Host;
    j["port"] = k.Port;
    j["detail"] = k.Detail;
    j["link"] = k.RedactedLink();
    list.push_back(std::move(j));
  }
  return OrderedJson{{"keys", std::move(list)}, {"skipped", keys.Skipped}};
}

std::optional<std::string> input(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() > at + 1) return std::nullopt;
  if (args.size() == at + 1) return ReadFile(args[at]);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// The configuration text carries key credentials: people see its size and digest.
OrderedJson configSummary(const std::string& config) {
  if (config.empty()) return "";
  return OrderedJson{{"bytes", config.size()}, {"sha256", Sha256Hex(config)}};
}

int profileAnswer(const std::expected<ServerProfile, Failure>& profile) {
  if (!profile) return fail(profile.error());
  say(OrderedJson{{"profile", ProfileJson(*profile)},
                  {"xray", configSummary(profile->XrayConfig)}});
  return 0;
}

// Hides the link of every key outbound of a configuration.
void redactLinks(Json& config) {
  if (!config.contains("outbounds") || !config["outbounds"].is_array()) return;
  for (Json& ob : config["outbounds"]) {
    if (!ob.is_object() || !ob.contains("settings") || !ob["settings"].is_object()) continue;
    Json& settings = ob["settings"];
    if (!settings.contains("link") || !settings["link"].is_string()) continue;
    if (const auto key = ParseKey(settings["link"].get<std::string>())) {
      settings["link"] = key->RedactedLink();
    } else {
      settings["link"] = "***";
    }
  }
}

#ifdef _WIN32
// call OP [REQUEST-JSON] [--pipe NAME]: what support asks for first when the connection will not
// start. Only the reply is printed (it holds no secret); the request, which may carry a
// configuration, is not echoed.
int callService(const std::vector<std::string>& args) {
  std::wstring pipe = win::kServicePipe;
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--pipe" && i + 1 < args.size()) {
      const std::wstring name = win::Wide(args[++i]);
      pipe = name.starts_with(L"\\\\") ? name : L"\\\\.\\pipe\\" + name;
      continue;
    }
    rest.push_back(args[i]);
  }
  if (rest.empty() || rest.size() > 2 || rest[0].empty()) return usage();
  Request request;
  if (rest.size() == 2) {
    auto given = DecodeRequest(rest[1]);
    if (!given) {
      std::fprintf(stderr, "REQUEST-JSON: %s\n", given.error().c_str());
      return 2;
    }
    request = std::move(*given);
  }
  request.Op = rest[0];
  // The service's pipe is answered by the service only; a pipe named on the command line (a
  // stand-in, say) is the user's own choice.
  const Context ctx = Context().WithTimeout(std::chrono::seconds(25));
  const auto reply = _wcsicmp(pipe.c_str(), win::kServicePipe) == 0
                         ? win::Call(ctx, request)
                         : win::CallPipe(ctx, request, pipe, [](unsigned long) { return true; });
  if (!reply) {
    say(OrderedJson{{"error", reply.error()}});
    return 1;
  }
  const std::string line = Encode(*reply);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

// fetch LINK: what the program would fetch when the link is added, road memory starting on
// "main". The install id is read from the program's folder when there is one, never created.
int fetchSetup(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage();
  const auto link = ParseLink(args[1]);
  if (!link) return fail(link.error());
  win::UseWinHttp();
  win::WinSystem sys;
  std::string id = "quv-tool";
  if (const std::string local = sys.Getenv("LOCALAPPDATA"); !local.empty())
    if (const auto stored = ReadFile(JoinPath(JoinPath(local, "Quv"), "install-id"), 64))
      if (!TrimSpace(*stored).empty()) id = std::string(TrimSpace(*stored));
  Roads roads("main");
  Client client{.Identity = {std::string(kVersion), std::string(kBuild), id, deviceModel(sys),
                             osVersion(sys)},
                .Pause = std::chrono::milliseconds(1200),
                .Roads = &roads};
  const auto profile =
      client.Fetch(Context().WithTimeout(std::chrono::seconds(60)), link->URL, link->Parsed());
  if (!profile) return fail(profile.error());
  say(OrderedJson{{"profile", ProfileJson(*profile)},
                  {"xray", configSummary(profile->XrayConfig)},
                  {"road", roads.First()}});
  return 0;
}

// probe HOST PORT [TLSNAME] [--timeout SECONDS]
int probeEntrance(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  double seconds = 4;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--timeout" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtod(args[++i].c_str(), &end);
      if (!end || *end != '\0' || !(seconds > 0 && seconds <= 600)) return usage();
      continue;
    }
    rest.push_back(args[i]);
  }
  if (rest.size() < 2 || rest.size() > 3) return usage();
  char* end = nullptr;
  const long port = std::strtol(rest[1].c_str(), &end, 10);
  if (!end || *end != '\0' || port <= 0 || port > 65535) return usage();
  win::WinDialer dialer;
  const auto timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
  const ProbeResult r = Probe(dialer, Context(), rest[0], static_cast<int>(port),
                              rest.size() == 3 ? rest[2] : "", timeout);
  say(OrderedJson{{"ms", r.ms}, {"ok", r.ok}});
  return r.ok ? 0 : 1;
}
#endif

int run(std::vector<std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--hosts") continue;
    if (i + 1 >= args.size()) return usage();
    if (auto loaded = LoadOurSites(args[i + 1]); !loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 2;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  if (args.empty()) return usage();
  const std::string command = args[0];

  if (command == "key") {
    if (args.size() != 2) return usage();
    auto key = ParseKey(args[1]);
    if (!key) return fail(key.error());
    ShareKeys one;
    one.Keys.push_back(*key);
    say(OrderedJson{{"key", keysJson(one)["keys"][0]}});
    return 0;
  }

#ifdef _WIN32
  if (command == "call") return callService(args);
  if (command == "fetch") return fetchSetup(args);
  if (command == "probe") return probeEntrance(args);
#endif

  if (command == "subscription") {
    std::string host;
    Headers headers;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if ((args[i] == "--host" || args[i] == "--header") && i + 1 < args.size()) {
        const std::string value = args[++i];
        if (args[i - 1] == "--host") {
          host = value;
          continue;
        }
        const auto colon = value.find(':');
        if (colon == std::string::npos) return usage();
        headers.emplace_back(value.substr(0, colon),
                             std::string(TrimSpace(value.substr(colon + 1))));
        continue;
      }
      rest.push_back(args[i]);
    }
    if (host.empty()) return usage();
    rest.insert(rest.begin(), command);
    const auto body = input(rest, 1);
    if (!body) return usage();
    return profileAnswer(ProfileFromSubscription(*body, headers, host));
  }

  const auto text = input(args, 1);
  if (!text) return usage();
  if (command == "parse") {
    auto source = ParseSource(*text);
    if (!source) return fail(source.error());
    if (source->Link) {
      say(OrderedJson{{"link", linkJson(*source->Link)}});
    } else {
      say(keysJson(*source->Keys));
    }
    return 0;
  }
  if (command == "keys" || command == "keys-text") {
    auto keys = ParseKeys(*text);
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
  if (command == "profile") return profileAnswer(ParseServerProfile(*text));
  if (command == "config") {
    auto keys = ParseKeys(*text);
    if (!keys) return fail(keys.error());
    auto config = xray::Decode(xray::BuildForeignConfig(keys->Keys));
    if (!config) return fail(Failure{config.error()});
    redactLinks(*config);
    const std::string out = xray::Encode(*config).value_or("") + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (command == "targets") {
    const auto targets = xray::ProbeTargets(*text);
    if (!targets) {
      say(nullptr);
      return 0;
    }
    OrderedJson out = OrderedJson::object();
    for (const auto& [tag, t] : *targets)
      out[tag] = {{"host", t.Host}, {"port", t.Port}, {"tlsName", t.TLSName}};
    say(out);
    return 0;
  }
  if (command == "games-route") {
    const auto config = xray::Decode(*text);
    if (!config) return fail(Failure{config.error()});
    OrderedJson out = OrderedJson::object();
    if (const auto route = xray::FindGamesRoute(*config)) {
      out["route"] = {{"balancer", route->Balancer},
                      {"entrances", route->Entrances},
                      {"fallback", route->Fallback}};
    } else {
      out["route"] = nullptr;
    }
    out["gamesOnly"] = xray::GamesEntrances(*config);  // a std::set: sorted
    out["regions"] = RegionsAvailable(*config);
    say(out);
    return 0;
  }
  if (command == "clipboard") {
    const auto link = ClipboardLink(*text);
    if (!link) {
      say(OrderedJson{{"ok", false}});
      return 1;
    }
    say(OrderedJson{{"link", linkJson(*link)}});
    return 0;
  }
  return usage();
}

}  // namespace
}  // namespace quv

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes in, bytes out: no CR LF translation; UTF-8 on a console.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quv::win::Narrow(argv[i]));
  return quv::run(std::move(args));
}
#else
int main(int argc, char** argv) {
  return quv::run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
