// fetch and probe: what the program would see over the network from this computer.
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "app/identity.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "quv_version.hpp"
#include "setup/client.hpp"
#include "setup/profile.hpp"
#include "tool.hpp"
#include "win/http_win.hpp"
#include "win/probe_win.hpp"
#include "win/system_win.hpp"

namespace quv::tool {

Identity toolIdentity(platform::System& sys, const std::string& dir) {
  return StoredIdentity(sys, dir, std::string(kVersion), std::string(kBuild), "quv-tool");
}

namespace {

// fetch [FILE]: what the program would fetch when the link is added, the road memory starting on
// "main". The install id is the program's when it has one; the tool never makes one.
int fetch(const Args& args) {
  const auto text = input(args, 1);
  if (!text) return usage();
  const auto link = ParseLink(*text);
  if (!link) return fail(link.error());
  win::UseWinHttp();
  win::WinSystem sys;
  Roads roads("main");
  Client client{.Identity = toolIdentity(sys, DataDir(sys)),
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
int probe(const Args& args) {
  Args rest;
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
  const auto timeout =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const ProbeResult r = Probe(dialer, Context(), rest[0], static_cast<int>(port),
                              rest.size() == 3 ? rest[2] : "", timeout);
  say(OrderedJson{{"ms", r.ms}, {"ok", r.ok}});
  return r.ok ? 0 : 1;
}

}  // namespace

std::optional<int> networkCommand(const Args& args) {
  if (args[0] == "fetch") return fetch(args);
  if (args[0] == "probe") return probe(args);
  return std::nullopt;
}

}  // namespace quv::tool
