// The hang report's stack dump against real threads of the test program: each blocked thread is
// stopped, walked and left running.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "test_files.hpp"
#include "win/handle.hpp"
#include "win/stacks_win.hpp"

namespace quv {
namespace {

// Known frames to look for: not inlined, and with work after the wait so that the call is no
// tail call that would leave them off the stack. Each says it is inside before it blocks.
volatile LONG sideEffect = 0;

struct Blocked {
  HANDLE inside[2];
  HANDLE release;
  CRITICAL_SECTION held;
  volatile LONG woke;
};

[[gnu::noinline]] void quvStacksProbeWaitsHere(Blocked* b) {
  SetEvent(b->inside[0]);
  WaitForSingleObject(b->release, INFINITE);
  InterlockedIncrement(&b->woke);
}

[[gnu::noinline]] void quvStacksProbeLocksHere(Blocked* b) {
  SetEvent(b->inside[1]);
  EnterCriticalSection(&b->held);
  InterlockedIncrement(&b->woke);
  LeaveCriticalSection(&b->held);
}

[[gnu::noinline]] bool quvStacksProbeWritesHere(const std::string& path) {
  const bool ok = win::WriteThreadStacks(path);
  InterlockedIncrement(&sideEffect);
  return ok;
}

DWORD WINAPI waiter(void* p) {
  quvStacksProbeWaitsHere(static_cast<Blocked*>(p));
  return 0;
}
DWORD WINAPI locker(void* p) {
  quvStacksProbeLocksHere(static_cast<Blocked*>(p));
  return 0;
}

struct ThreadBlock {
  std::string header;
  std::vector<std::string> frames;
};

std::vector<ThreadBlock> threadBlocks(const std::string& text) {
  std::vector<ThreadBlock> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("thread "))
      out.push_back({line, {}});
    else if (!out.empty() && line.starts_with("  #"))
      out.back().frames.push_back(line);
  }
  return out;
}

// A frame returns into the function: its address lies just past a call inside it. The probe
// functions are a few dozen bytes long, and the test program has no symbols that Wine's dbghelp
// reads, so frames are matched by address.
template <typename F>
bool returnsInto(const ThreadBlock& t, F* function) {
  const auto start = reinterpret_cast<std::uintptr_t>(function);
  for (const std::string& f : t.frames) {
    const std::uintptr_t pc = std::stoull(f.substr(f.find("0x")), nullptr, 16);
    if (pc > start && pc < start + 0x80) return true;
  }
  return false;
}

TEST(ThreadStacks, EveryThreadWalkedAndLeftRunning) {
  Blocked b{};
  const win::UniqueHandle inside0(b.inside[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win::UniqueHandle inside1(b.inside[1] = CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win::UniqueHandle release(b.release = CreateEventW(nullptr, TRUE, FALSE, nullptr));
  InitializeCriticalSection(&b.held);
  EnterCriticalSection(&b.held);
  DWORD waiterId = 0, lockerId = 0;
  const win::UniqueHandle t1(CreateThread(nullptr, 0, waiter, &b, 0, &waiterId));
  const win::UniqueHandle t2(CreateThread(nullptr, 0, locker, &b, 0, &lockerId));
  ASSERT_TRUE(t1 && t2);
  ASSERT_EQ(WaitForMultipleObjects(2, b.inside, TRUE, 10'000), WAIT_OBJECT_0);

  test::TempDir dir;
  const std::string path = dir.File("hang-20260101-000000.txt");
  writeFile(path, std::string(100'000, 'x'));  // an old file is replaced, not appended to
  ASSERT_TRUE(quvStacksProbeWritesHere(path));
  const std::string text = test::Slurp(path);
  ASSERT_EQ(text.find("xxxx"), std::string::npos);

  const auto blocks = threadBlocks(text);
  ASSERT_GE(blocks.size(), 3u) << text;
  const ThreadBlock* waiting = nullptr;
  const ThreadBlock* locking = nullptr;
  const ThreadBlock* self = nullptr;
  int walked = 0;
  for (const ThreadBlock& t : blocks) {
    walked += !t.frames.empty();
    if (t.header == "thread " + std::to_string(waiterId)) waiting = &t;
    if (t.header == "thread " + std::to_string(lockerId)) locking = &t;
    if (t.header == "thread " + std::to_string(GetCurrentThreadId()) + " (writing this report)")
      self = &t;
  }
  EXPECT_GE(walked, 3) << text;
  ASSERT_TRUE(waiting && locking && self) << text;
  EXPECT_TRUE(returnsInto(*waiting, quvStacksProbeWaitsHere)) << text;
  EXPECT_TRUE(returnsInto(*locking, quvStacksProbeLocksHere)) << text;
  EXPECT_TRUE(returnsInto(*self, quvStacksProbeWritesHere)) << text;
  // The system's own functions are named.
  EXPECT_NE(text.find("RtlEnterCriticalSection+0x"), std::string::npos) << text;
  // Frames are addresses with a symbol or a module, never empty.
  const std::regex frame(R"(  #\d+ 0x[0-9a-f]+( \S.*)?)");
  for (const ThreadBlock& t : blocks)
    for (const std::string& f : t.frames) EXPECT_TRUE(std::regex_match(f, frame)) << f;

  // Resumed: not suspended any more, and they run on to their end once released.
  for (HANDLE t : {t1.get(), t2.get()}) {
    EXPECT_EQ(SuspendThread(t), 0u);
    ResumeThread(t);
  }
  SetEvent(b.release);
  LeaveCriticalSection(&b.held);
  EXPECT_EQ(WaitForSingleObject(t1.get(), 10'000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t2.get(), 10'000), WAIT_OBJECT_0);
  EXPECT_EQ(b.woke, 2);
  DeleteCriticalSection(&b.held);
}

TEST(ThreadStacks, FileThatCannotBeCreated) {
  test::TempDir dir;
  EXPECT_FALSE(win::WriteThreadStacks(JoinPath(dir.File("no-such-folder"), "hang.txt")));
}

}  // namespace
}  // namespace quv
