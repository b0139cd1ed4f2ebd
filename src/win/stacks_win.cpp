// Hang reports: every thread of the process is stopped in turn just long enough to copy its
// registers and the top of its stack, then resumed; the copy is walked with dbghelp afterwards.
// A stopped thread may hold the heap's lock or the loader's, and walking loads symbols and
// allocates: nothing that could wait on such a lock runs while a thread is stopped.
// clang-format off
#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>
// clang-format on

#include "win/stacks_win.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/cleanup.hpp"
#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {
namespace {

constexpr int kMaxFrames = 64;
// The part of a stack copied from the stack pointer up: 64 frames of any program fit.
constexpr std::size_t kStackCopy = 256 * 1024;

// dbghelp is single-threaded: every call into it goes through this lock.
std::mutex& dbghelpMutex() {
  static std::mutex mu;
  return mu;
}

// Symbols of every module loaded now; later modules are loaded on demand by dbghelp.
void symbolsLocked(HANDLE process) {
  static bool ready = false;
  if (ready) return;
  SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
  ready = SymInitialize(process, nullptr, TRUE) != FALSE;
}

struct Frames {
  std::array<DWORD64, kMaxFrames> pc{};
  int count = 0;
};

// A stopped thread's stack as it was: bytes from start on, in a buffer made before any thread
// was stopped.
struct StackCopy {
  const std::byte* bytes = nullptr;
  DWORD64 start = 0;
  std::size_t size = 0;
};

// The copy the walk under way reads from; set and read under dbghelpMutex (StackWalk64's read
// routine has no argument of its own).
const StackCopy* walkedCopy = nullptr;

// Reads of the walked stack come from its copy; the rest (modules' unwind data, memory outside
// the copy) from the process, which is running again by then.
BOOL CALLBACK readMemory(HANDLE process, DWORD64 address, PVOID buffer, DWORD size, LPDWORD read) {
  if (read) *read = 0;
  const StackCopy* copy = walkedCopy;
  const DWORD64 end = copy ? copy->start + copy->size : 0;
  const bool inCopy = copy && address >= copy->start && address <= end && size <= end - address;
  if (inCopy) {
    std::memcpy(buffer, copy->bytes + (address - copy->start), size);
    if (read) *read = size;
    return TRUE;
  }
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), buffer, size, &got))
    return FALSE;
  if (read) *read = static_cast<DWORD>(got);
  // Whatever of the range lies in the copy is taken from it: the live stack has moved on.
  if (copy && size > 0 && address < end && address + size > copy->start) {
    const DWORD64 from = address > copy->start ? address : copy->start;
    const DWORD64 to = address + size < end ? address + size : end;
    std::memcpy(static_cast<std::byte*>(buffer) + (from - address),
                copy->bytes + (from - copy->start), to - from);
  }
  return TRUE;
}

// Walks from the context, reading the stack from the copy when there is one.
void walkLocked(HANDLE process, HANDLE thread, CONTEXT context, const StackCopy* copy,
                Frames& out) {
  walkedCopy = copy;
  const Cleanup done([] { walkedCopy = nullptr; });
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  while (out.count < kMaxFrames &&
         StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, readMemory,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
    if (frame.AddrPC.Offset == 0) break;
    out.pc[out.count++] = frame.AddrPC.Offset;
  }
}

std::string hex(DWORD64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// "symbol+0x12 (module)", else "module+0x1234", else the bare address.
std::string frameTextLocked(HANDLE process, DWORD64 pc) {
  std::string module;
  DWORD64 moduleBase = 0;
  HMODULE handle = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(pc), &handle)) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(handle, path, MAX_PATH);
    std::wstring_view name(path, n);
    if (const auto slash = name.find_last_of(L"\\/"); slash != name.npos) name.remove_prefix(slash + 1);
    module = Narrow(name);
    moduleBase = reinterpret_cast<DWORD64>(handle);
  }
  alignas(SYMBOL_INFOW) std::array<std::byte, sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)> buf{};
  auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buf.data());
  symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
  symbol->MaxNameLen = 256;
  DWORD64 displacement = 0;
  std::string text = hex(pc) + " ";
  if (SymFromAddrW(process, pc, &displacement, symbol) && symbol->NameLen > 0) {
    text += Narrow(std::wstring_view(symbol->Name, symbol->NameLen)) + "+" + hex(displacement);
    if (!module.empty()) text += " (" + module + ")";
  } else if (!module.empty()) {
    text += module + "+" + hex(pc - moduleBase);
  } else {
    text.pop_back();
  }
  return text;
}

std::vector<DWORD> threadsOfThisProcess() {
  std::vector<DWORD> ids;
  const UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return ids;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  const DWORD pid = GetCurrentProcessId();
  for (BOOL ok = Thread32First(snap.get(), &t); ok; ok = Thread32Next(snap.get(), &t))
    if (t.th32OwnerProcessID == pid) ids.push_back(t.th32ThreadID);
  return ids;
}

// ThreadBasicInformation's record: only the thread environment block's address is read.
struct ThreadBasics {
  LONG exitStatus;
  PVOID teb;
  HANDLE processId, threadId;
  KAFFINITY affinity;
  LONG priority, basePriority;
};
using QueryThreadFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// ntdll's thread query, looked up once before any thread is stopped (the lookup takes the
// loader's lock).
QueryThreadFn queryThread() {
  static const QueryThreadFn fn = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<QueryThreadFn>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")))
                 : nullptr;
  }();
  return fn;
}

// The thread's environment block, which begins with its stack limits; null when unknown. Read
// its fields only while the thread is stopped: the block goes with the thread.
const NT_TIB* tibOf(HANDLE thread) {
  const QueryThreadFn query = queryThread();
  ThreadBasics basics{};
  if (!query || query(thread, 0 /* ThreadBasicInformation */, &basics, sizeof basics, nullptr) < 0)
    return nullptr;
  return static_cast<const NT_TIB*>(basics.teb);
}

// Another thread of this process: stopped, its context and the top of its stack copied into
// buffer, resumed. Between the stop and the resume nothing allocates, loads or locks: only the
// context call and plain copies of this process's memory. Null, or why it could not be had.
const char* copyThread(HANDLE thread, CONTEXT& context, std::vector<std::byte>& buffer,
                       StackCopy& copy) {
  const NT_TIB* tib = tibOf(thread);
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return "cannot suspend the thread";
  const Cleanup resume([&] { ResumeThread(thread); });
  context = CONTEXT{};
  context.ContextFlags = CONTEXT_FULL;
  if (!GetThreadContext(thread, &context)) return "no context";
  // The committed stack runs from its limit, which moves down as it grows, to its base. A
  // stack pointer elsewhere (a stack of the thread's own making) leaves nothing copied: the walk
  // then reads the live stack.
  const auto base = reinterpret_cast<DWORD64>(tib ? tib->StackBase : nullptr);
  const auto limit = reinterpret_cast<DWORD64>(tib ? tib->StackLimit : nullptr);
  const DWORD64 sp = context.Rsp;
  if (tib && sp >= limit && sp < base) {
    const std::size_t size = static_cast<std::size_t>(std::min<DWORD64>(base - sp, buffer.size()));
    std::memcpy(buffer.data(), reinterpret_cast<const void*>(sp), size);
    copy = {buffer.data(), sp, size};
  }
  return nullptr;
}

// Another thread: copied while stopped, walked once it runs again.
const char* otherThreadLocked(HANDLE process, DWORD id, std::vector<std::byte>& buffer,
                              Frames& frames) {
  const UniqueHandle thread(OpenThread(
      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id));
  if (!thread) return "cannot open the thread";
  CONTEXT context;
  StackCopy copy;
  if (const char* trouble = copyThread(thread.get(), context, buffer, copy)) return trouble;
  walkLocked(process, thread.get(), context, copy.size > 0 ? &copy : nullptr, frames);
  return nullptr;
}

}  // namespace

bool WriteThreadStacks(const std::string& path) {
  const UniqueFile file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;

  const HANDLE process = GetCurrentProcess();
  const DWORD self = GetCurrentThreadId();
  const std::vector<DWORD> ids = threadsOfThisProcess();
  std::string text = "process " + std::to_string(GetCurrentProcessId()) + ", " +
                     std::to_string(ids.size()) + " threads\n";
  // Made before any thread stops, reused for each.
  std::vector<std::byte> buffer(kStackCopy);
  queryThread();
  std::lock_guard lock(dbghelpMutex());
  symbolsLocked(process);
  for (const DWORD id : ids) {
    Frames frames;
    const char* trouble = nullptr;
    text += "\nthread " + std::to_string(id) + (id == self ? " (writing this report)" : "") + "\n";
    if (id == self) {
      CONTEXT context{};
      RtlCaptureContext(&context);
      walkLocked(process, GetCurrentThread(), context, nullptr, frames);
    } else {
      trouble = otherThreadLocked(process, id, buffer, frames);
    }
    if (trouble) text += std::string("  (") + trouble + ")\n";
    for (int i = 0; i < frames.count; ++i)
      text += "  #" + std::to_string(i) + " " + frameTextLocked(process, frames.pc[i]) + "\n";
    if (frames.count == kMaxFrames) text += "  ...\n";
  }
  DWORD wrote = 0;
  return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
         wrote == text.size();
}

}  // namespace quv::win
