// Time to a usable answer over the two roads, through WinHTTP against the stand-in web server
// (run inside tools/web-standin/harness.py, HTTPS on port 443): a dead main road, one that fails
// its handshake and a healthy one, with the default head start of 1 s. A slow main road is
// measured by bench_roads over a scripted transport.
#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"
#include "setup/client.hpp"
#include "setup/oursites.hpp"
#include "timing.hpp"
#include "win/http_win.hpp"
#include "web_standin.hpp"

using namespace quv;
using namespace std::chrono_literals;

namespace {

using test::Env;

void measure(const char* label, const std::string& mainHost, const std::string& scenario) {
  Hosts hosts = DefaultHosts();
  hosts.ServiceDomains[0] = mainHost;
  hosts.DirectApiHost = "localhost";
  SetOurSites(hosts);
  writeFile(JoinPath("Z:" + Env("QUV_WEB_DIR"), "scenario.json"), scenario);
  const std::string log = JoinPath("Z:" + Env("QUV_WEB_DIR"), "requests.log");
  const auto before = ReadFile(log).value_or("");
  bench::Spread times;
  std::string road;
  for (int i = 0; i < 5; ++i) {
    Roads roads;  // every run starts on main
    Client c{.Identity = {"1.0.16", "bench", "bench", "bench", "10.0"}, .Pause = 1200ms,
             .Roads = &roads};
    const std::string link = "https://" + mainHost + "/sub/bench";
    const bench::Stopwatch watch;
    const auto p = c.Fetch(Context().WithTimeout(60s), link, *ParseUrl(link));
    const double ms = watch.Ms();
    if (!p) {
      std::printf("%-34s failed: %s\n", label, p.error().Text.c_str());
      return;
    }
    times.Add(ms);
    road = roads.First();
  }
  const auto after = ReadFile(log).value_or("");
  long requests = 0;
  for (std::size_t i = before.size(); i < after.size(); ++i) requests += after[i] == '\n';
  std::printf("%-34s %7.1f–%7.1f ms  road %-6s  %.1f requests per fetch\n", label, times.best,
              times.worst, road.c_str(), static_cast<double>(requests) / 5);
}

}  // namespace

int main() {
  if (Env("QUV_WEB_HTTPS_PORT") != "443") {
    std::puts("run inside tools/web-standin/harness.py with HTTPS on port 443");
    return 2;
  }
  win::UseWinHttp();
  test::TrustTestAuthority();
  // 127.0.0.2 is on the loopback but nothing listens there: connection refused at once.
  measure("main refused", "127.0.0.2", "{}");
  // Wine checks no IP names in certificates: the handshake by address fails at once.
  measure("main fails TLS", "127.0.0.1", "{}");
  measure("main healthy", "localhost", "{}");
  return 0;
}
