// Time of one pipe call whose reply is 1, 2 and 4 MiB long, its line feed last, read through the
// call's 4 KiB buffer, against the stand-in service. Linear reading doubles the time with the
// size; scanning the whole reply again after every piece would quadruple it.
//
//   WINEPREFIX=$PWD/build/wineprefix scripts/wine-run build/windows/bin/bench_pipe_reply_win.exe
#include <cstdio>

#include "standin_process.hpp"
#include "timing.hpp"
#include "win/pipe_win.hpp"

using namespace quv;
using namespace std::chrono_literals;

int main() {
  test::StandIn service(R"({"ops": {
    "1MiB": {"reply": {"ok": true}, "size": 1048575},
    "2MiB": {"reply": {"ok": true}, "size": 2097151},
    "4MiB": {"reply": {"ok": true}, "size": 4194303}
  }})");
  double previous = 0;
  for (const char* op : {"1MiB", "2MiB", "4MiB"}) {
    bench::Spread times;
    for (int i = 0; i < 5; ++i) {
      const bench::Stopwatch watch;
      const auto r = win::CallPipe(Context().WithTimeout(60s), Request{.Op = op}, service.Pipe(),
                                   service.Check());
      const double ms = watch.Ms();
      if (!r) {
        std::printf("%s: %s\n", op, r.error().c_str());
        return 1;
      }
      times.Add(ms);
    }
    const double best = times.best;
    std::printf("%-5s reply: %7.1f ms (best of 5)", op, best);
    if (previous > 0) std::printf(", %.2fx the half size", best / previous);
    std::printf("\n");
    previous = best;
  }
  return 0;
}
