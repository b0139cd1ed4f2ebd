// http_leak_probe: 100 concurrent races over WinHTTP against the stand-in web server, each
// cancelled by its caller's deadline while the main road waits on a slow answer; reports the
// process's handles (sockets included) and threads before and after. A program of its own, so
// that no test framework thread or handle is counted.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/tasks.hpp"
#include "process.hpp"
#include "schannel_lock.hpp"
#include "setup/oursites.hpp"
#include "setup/roads.hpp"
#include "web_standin.hpp"
#include "win/http_win.hpp"

using namespace quv;
using namespace std::chrono_literals;

int main() {
  if (test::Env("QUV_WEB_HTTPS_PORT") != "443") {
    std::puts("{\"skipped\":\"roads need the HTTPS port 443\"}");
    return 0;
  }
  win::UseWinHttp();
  test::TrustTestAuthority();
  Hosts hosts = DefaultHosts();
  hosts.ServiceDomains[0] = "localhost";
  SetOurSites(hosts);
  // What was printed survives a crash.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  writeFile(test::WebFile("scenario.json"),
            R"({"rules": [{"host": "localhost", "path": "/sub/warm", "json": {"ok": true}},
                          {"host": "localhost", "delayMs": 5000, "json": {"ok": true}}]})");
  Roads roads;
  // Keep-alive off: pooled connections would come and go and blur the count.
  RoadsTransport transport(win::NewWinHttpTransport({.KeepAlive = false}), &roads);
  int answered = 0;
  std::mutex mu;
  // n races, all under way at once and each cut by its deadline while the answer is awaited.
  // Their starts are 5 ms apart, so that few handshakes wait on each other (a warm one takes
  // about 5 ms, and the schannel lock below makes them take turns); the last starts after 0.5 s,
  // before the first one's deadline: all hundred are alive together, then cut one by one.
  const auto races = [&](int n, const char* path = "/sub/leak",
                         std::chrono::milliseconds deadline = 1000ms) {
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i)
      callers.emplace_back([&, i] {
        std::this_thread::sleep_for(i * 5ms);
        http::Request r;
        r.URL = *ParseUrl(std::string("https://localhost") + path);
        r.Ctx = Context().WithTimeout(deadline);
        const bool ok = transport.RoundTrip(r).has_value();
        std::lock_guard lock(mu);
        answered += ok;
      });
    for (std::thread& t : callers) t.join();
    WaitTasksIdle(10s);
  };
  // Task threads are kept for reuse: grow them past any round's need first, so that a round
  // adds none.
  Signal release;
  for (int i = 0; i < 150; ++i) Go([release] { release.WaitFor(10s); });
  Sleep(500);
  release.Fire();
  WaitTasksIdle(10s);
  // One answered request first. Under Wine a process's first TLS connection sets the TLS stack
  // up (about 160 ms on two cores): every connection begun meanwhile waits on that, over a
  // second when a hundred begin together, and would be cut in its handshake rather than, as
  // meant, while the answer is awaited.
  races(1, "/sub/warm", 20s);
  const int warm = std::exchange(answered, 0);
  // Now that WinHTTP has called every schannel function it uses (its connection closed too).
  const bool locked = test::SchannelLock::Install();
  races(10);  // the timer thread and the runtime's other lazy parts
  Sleep(300);
  // Wine keeps a few objects for each thread that has made a request, and task threads are
  // reused in no fixed order: the first rounds add handles until every task thread has its own
  // (measured: +94, +44, +1, +0, +1, +0). Past that, a leak of one handle per request adds a
  // hundred a round.
  const int handles = test::HandleCount();
  const int threads = test::ThreadCount();
  for (int i = 0; i < 3; ++i) races(100);
  Sleep(300);
  const int handles1 = test::HandleCount();
  const int threads1 = test::ThreadCount();
  races(100);
  // A thread may still be on its way out, and Wine's thread pool, where WinHTTP does its
  // asynchronous work, keeps an idle worker for 5 s: a moment to go, not a pass.
  for (const auto until = Clock::now() + 10s;
       Clock::now() < until && (test::ThreadCount() > threads1 || test::HandleCount() > handles1);)
    Sleep(100);
  const int handles2 = test::HandleCount();
  const int threads2 = test::ThreadCount();
  std::printf(
      "{\"schannelLock\":%s,\"warm\":%d,\"answered\":%d,\"tasks\":%d,\"handles\":[%d,%d,%d],\"threads\":[%d,%d,%d]}\n",
      locked ? "true" : "false", warm, answered, RunningTasks(), handles, handles1, handles2, threads, threads1, threads2);
  const bool steady = handles2 <= handles1 + 5 && threads2 <= threads1 + 5;
  return warm == 1 && RunningTasks() == 0 && handles > 0 && steady ? 0 : 1;
}
