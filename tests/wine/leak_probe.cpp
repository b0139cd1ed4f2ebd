// pipe_leak_probe PIPE CALLS: makes CALLS failing calls to the pipe (whose stand-in is set up to
// misbehave) and reports the process's handles and threads before and after. A program of its
// own, so that no test framework thread or handle is counted.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>

#include "process.hpp"
#include "win/pipe_win.hpp"

using namespace std::chrono_literals;

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring pipe = argv[1];
  const int calls = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  const char* ops[] = {"garbage", "half", "close", "silent"};
  int wrong = 0;
  // The real server check runs on every call, so that what it opens is counted too; its verdict
  // is set aside because the misbehaving stand-in is not the registered service.
  const auto check = [](unsigned long pid) {
    quv::win::ServiceServes(pid);
    return true;
  };
  // An endless reply costs 4 MiB through Wine's pipes: one per round is enough.
  const auto round = [&](int n) {
    for (int i = 0; i <= n; ++i) {
      const char* op = i == n ? "endless" : ops[i % std::size(ops)];
      const auto r = quv::win::CallPipe(quv::Context().WithTimeout(100ms), quv::Request{.Op = op},
                                        pipe, check);
      if (r || r.error() != quv::kServiceSilent) ++wrong;
    }
  };
  round(20);  // starts the timer thread and whatever the runtime sets up lazily
  Sleep(200);
  const int handles = quv::test::HandleCount();
  const int threads = quv::test::ThreadCount();
  // Three rounds. What the runtime sets up once on a path the warm-up did not take (a busy
  // pipe's retry, say) appears in whichever round first takes it, now and then the last; a leak
  // grows with every round, so even one handle a round (a round has one endless reply) adds up
  // to three, past the slack.
  constexpr int kOnceHandles = 2, kOnceThreads = 1;
  const auto settle = [&] {
    for (int i = 0; i < 20 && (quv::test::HandleCount() > handles + kOnceHandles ||
                               quv::test::ThreadCount() > threads + kOnceThreads);
         ++i)
      Sleep(100);
  };
  int handlesAfter[3] = {}, threadsAfter[3] = {};
  for (int r = 0; r < 3; ++r) {
    round(calls);
    Sleep(200);
    settle();
    handlesAfter[r] = quv::test::HandleCount();
    threadsAfter[r] = quv::test::ThreadCount();
  }
  std::printf("{\"wrong\":%d,\"handles\":[%d,%d,%d,%d],\"threads\":[%d,%d,%d,%d]}\n", wrong,
              handles, handlesAfter[0], handlesAfter[1], handlesAfter[2], threads, threadsAfter[0],
              threadsAfter[1], threadsAfter[2]);
  const bool steady =
      handlesAfter[2] <= handles + kOnceHandles && threadsAfter[2] <= threads + kOnceThreads;
  return wrong == 0 && handles > 0 && steady ? 0 : 1;
}
