// The hang report's stack dump against real threads of the test program: each blocked thread is
// stopped, copied and left running, and walked from the copy.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/cleanup.hpp"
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

// A thread that works in the heap all the time: it holds the process heap's lock while it runs
// for a while, gives it up for a few milliseconds and takes it again, until told to stop. It runs
// rather than waits while it holds the lock: Wine stops a waiting thread only once its wait is
// over. Wine does not hand a released lock to the thread waiting for it, so a release of a moment
// would let the worker take it straight back and starve every other thread's allocations (the
// report's own first file name among them).
struct HeapWorker {
  HANDLE thread = nullptr;
  volatile LONG holding = 0;
  volatile LONG stop = 0;
  volatile LONG rounds = 0;
  // Its stack's reservation.
  volatile ULONG_PTR stackLow = 0, stackHigh = 0;
};

[[gnu::noinline]] void spinFor(ULONGLONG ms) {
  for (const ULONGLONG until = GetTickCount64() + ms; GetTickCount64() < until;) YieldProcessor();
}

[[gnu::noinline]] void quvStacksProbeWorksTheHeap(HeapWorker* w) {
  while (!w->stop) {
    HeapLock(GetProcessHeap());
    w->holding = 1;
    spinFor(50);
    w->holding = 0;
    HeapUnlock(GetProcessHeap());
    InterlockedIncrement(&w->rounds);
    Sleep(5);
  }
  InterlockedIncrement(&sideEffect);
}

DWORD WINAPI heapWorker(void* p) {
  auto* w = static_cast<HeapWorker*>(p);
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  w->stackLow = low;
  w->stackHigh = high;
  quvStacksProbeWorksTheHeap(w);
  return 0;
}

struct Report {
  std::string path;
  bool ok = false;
};

DWORD WINAPI reporter(void* p) {
  auto* r = static_cast<Report*>(p);
  r->ok = win::WriteThreadStacks(r->path);
  return 0;
}

// Points the module's import of the function at another one; the import it had, or null.
void* replaceImport(HMODULE module, const char* function, void* with) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* nt =
      reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imports.VirtualAddress && dll->Name; ++dll) {
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (dll->OriginalFirstThunk ? dll->OriginalFirstThunk : dll->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
      DWORD protect = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protect);
      void* had = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(with);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protect, &protect);
      return had;
    }
  }
  return nullptr;
}

using ReadMemoryFn = BOOL(WINAPI*)(HANDLE, LPCVOID, LPVOID, SIZE_T, SIZE_T*);
ReadMemoryFn realReadMemory = nullptr;
const HeapWorker* walkedWorker = nullptr;
volatile LONG readsWhileStopped = 0;

// dbghelp's reads of the worker's stack: counted when the worker is stopped meanwhile, and
// needing the heap's lock first. On Windows the walk of a thread loads symbols and unwind data on
// the way and allocates; Wine's walker does neither (and Wine's allocations do not wait for
// HeapLock), so these reads stand in for that.
BOOL WINAPI readMemoryAfterTheHeap(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size,
                                   SIZE_T* read) {
  const auto at = reinterpret_cast<ULONG_PTR>(address);
  if (const HeapWorker* w = walkedWorker; w && at >= w->stackLow && at < w->stackHigh) {
    const DWORD stopped = SuspendThread(w->thread);
    ResumeThread(w->thread);
    if (stopped > 0 && stopped != static_cast<DWORD>(-1)) InterlockedIncrement(&readsWhileStopped);
    HeapLock(GetProcessHeap());
    HeapUnlock(GetProcessHeap());
  }
  return realReadMemory(process, address, buffer, size, read);
}

// A thread stopped while it holds the heap's lock cannot give it up: a report that walks its stack
// while it is stopped, with a walker that needs that lock, never ends. Its stack is walked only
// once it runs again.
TEST(ThreadStacks, AThreadHoldingTheHeapLockDoesNotStopTheReport) {
  test::TempDir dir;
  // dbghelp's own start-up, before the lock is contended.
  ASSERT_TRUE(win::WriteThreadStacks(dir.File("warm.txt")));
  const HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
  ASSERT_NE(dbghelp, nullptr);
  realReadMemory = reinterpret_cast<ReadMemoryFn>(replaceImport(
      dbghelp, "ReadProcessMemory", reinterpret_cast<void*>(readMemoryAfterTheHeap)));
  ASSERT_NE(realReadMemory, nullptr);
  const Cleanup restore([&] {
    replaceImport(dbghelp, "ReadProcessMemory", reinterpret_cast<void*>(realReadMemory));
  });

  HeapWorker worker;
  DWORD workerId = 0;
  const win::UniqueHandle working(
      CreateThread(nullptr, 0, heapWorker, &worker, CREATE_SUSPENDED, &workerId));
  ASSERT_TRUE(working);
  worker.thread = working.get();
  ResumeThread(working.get());
  const Cleanup stopWorker([&] {
    worker.stop = 1;
    WaitForSingleObject(working.get(), 10'000);
    walkedWorker = nullptr;
  });
  while (!worker.holding) Sleep(1);
  readsWhileStopped = 0;
  walkedWorker = &worker;
  Report report{dir.File("hang.txt")};
  const win::UniqueHandle writer(CreateThread(nullptr, 0, reporter, &report, 0, nullptr));
  ASSERT_TRUE(writer);
  // A report stuck with the worker stopped leaves both for good, the heap's lock with them: end the
  // program with the failure, allocating nothing.
  // Whether the worker still makes rounds then tells a stopped worker from a report stuck
  // elsewhere.
  if (WaitForSingleObject(writer.get(), 60'000) != WAIT_OBJECT_0) {
    const LONG before = worker.rounds;
    Sleep(1'000);
    char stuck[128];
    const int n = std::snprintf(stuck, sizeof stuck,
                                "ThreadStacks: the report did not end after 60 s; the worker %s\n",
                                worker.rounds != before ? "still runs" : "stays stopped");
    DWORD wrote = 0;
    std::fflush(stdout);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), stuck, static_cast<DWORD>(n), &wrote, nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(readsWhileStopped, 0);
  // Left running: it goes on with its rounds.
  const LONG rounds = worker.rounds;
  for (int i = 0; i < 500 && worker.rounds == rounds; ++i) Sleep(10);
  EXPECT_GT(worker.rounds, rounds);
  worker.stop = 1;
  ASSERT_EQ(WaitForSingleObject(working.get(), 10'000), WAIT_OBJECT_0);

  const std::string text = test::Slurp(report.path);
  const auto blocks = threadBlocks(text);
  const ThreadBlock* worked = nullptr;
  for (const ThreadBlock& t : blocks)
    if (t.header == "thread " + std::to_string(workerId)) worked = &t;
  ASSERT_TRUE(worked) << text;
  EXPECT_TRUE(returnsInto(*worked, quvStacksProbeWorksTheHeap)) << text;
  EXPECT_NE(text.find("\nthread " + std::to_string(GetCurrentThreadId()) + "\n"),
            std::string::npos)
      << text;
}

TEST(ThreadStacks, FileThatCannotBeCreated) {
  test::TempDir dir;
  EXPECT_FALSE(win::WriteThreadStacks(JoinPath(dir.File("no-such-folder"), "hang.txt")));
}

}  // namespace
}  // namespace quv
