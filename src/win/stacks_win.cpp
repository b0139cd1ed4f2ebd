// Hang reports: every thread of the process is stopped in turn, walked with dbghelp and resumed.
// clang-format off
#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>
// clang-format on

#include "win/stacks_win.hpp"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/cleanup.hpp"
#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {
namespace {

constexpr int kMaxFrames = 64;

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

// Walks from the context; allocates nothing of its own, because the walked thread may be stopped
// inside the heap.
void walkLocked(HANDLE process, HANDLE thread, CONTEXT context, Frames& out) {
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  while (out.count < kMaxFrames &&
         StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, nullptr,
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

// The stack of another thread of this process, taken while it is suspended; null, or why it
// could not be had.
const char* otherThreadLocked(HANDLE process, DWORD id, Frames& frames) {
  const UniqueHandle thread(OpenThread(
      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id));
  if (!thread) return "cannot open the thread";
  if (SuspendThread(thread.get()) == static_cast<DWORD>(-1)) return "cannot suspend the thread";
  const Cleanup resume([&] { ResumeThread(thread.get()); });
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  if (!GetThreadContext(thread.get(), &context)) return "no context";
  walkLocked(process, thread.get(), context, frames);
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
  std::lock_guard lock(dbghelpMutex());
  symbolsLocked(process);
  for (const DWORD id : ids) {
    Frames frames;
    const char* trouble = nullptr;
    text += "\nthread " + std::to_string(id) + (id == self ? " (writing this report)" : "") + "\n";
    if (id == self) {
      CONTEXT context{};
      RtlCaptureContext(&context);
      walkLocked(process, GetCurrentThread(), context, frames);
    } else {
      trouble = otherThreadLocked(process, id, frames);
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
