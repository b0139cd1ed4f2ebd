// Time to a usable answer over the two roads with the real timers and tasks, over a scripted
// transport: main dead, main slow, main healthy; the default head start of 1 s.
#include <cstdio>

#include "fake_transport.hpp"
#include "setup/roads.hpp"
#include "setup/oursites.hpp"
#include "timing.hpp"

using namespace quv;
using namespace std::chrono_literals;

namespace {

void measure(const char* label, test::FakeReply main) {
  const test::FakeReply direct{.body = R"({"ok":true})", .delay = 30ms};
  auto fake = std::make_shared<test::FakeTransport>([&](const test::SeenRequest& s) {
    return s.url.starts_with("https://" + OurSites().DirectApiHost) ? direct : main;
  });
  bench::Spread times;
  std::string road;
  for (int i = 0; i < 5; ++i) {
    Roads roads;
    RoadsTransport transport(fake, &roads);
    http::Request r;
    r.URL = *ParseUrl("https://api.quv.example/sub/bench");
    const bench::Stopwatch watch;
    const auto resp = transport.RoundTrip(r);
    times.Add(watch.Ms());
    if (!resp) std::printf("%s: %s\n", label, resp.error().c_str());
    road = roads.First();
  }
  std::printf("%-40s %7.1f ms (worst of 5)  road %-6s  %.1f requests per answer\n", label, times.worst,
              road.c_str(), static_cast<double>(fake->Seen().size()) / 5);
}

}  // namespace

int main() {
  std::puts("direct road answers in 30 ms");
  measure("main refused", {.error = "connection refused"});
  measure("main answers after 3 s", {.body = R"({"ok":true})", .delay = 3000ms});
  measure("main answers an HTML page", {.body = "<html>"});
  measure("main healthy (30 ms)", {.body = R"({"ok":true})", .delay = 30ms});
  return 0;
}
