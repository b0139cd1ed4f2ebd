// Reads another process's memory, handles, threads and CPU time from outside, for measurements
// reported in notes (never for assertions):
//
//     proc_probe.exe PID|IMAGE.exe [--every SECONDS --times N]
//
// One JSON line per sample: {"private":B,"workingSet":B,"handles":N,"threads":N,"cpuMs":N}.
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>

#include "win/handle.hpp"

namespace {

using quv::win::UniqueFile;
using quv::win::UniqueHandle;

// Compares without regard to case and gives the first match in snapshot order when several
// processes share the image name.
std::optional<DWORD> pidOf(const std::wstring& image) {
  const UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W p{};
  // The Toolhelp calls fail unless dwSize is set beforehand.
  p.dwSize = sizeof p;
  for (BOOL ok = Process32FirstW(snap.get(), &p); snap && ok; ok = Process32NextW(snap.get(), &p))
    if (_wcsicmp(p.szExeFile, image.c_str()) == 0) return p.th32ProcessID;
  return std::nullopt;
}

int threadsOf(DWORD pid) {
  const UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  int n = 0;
  // The snapshot covers the threads of the whole system whatever process id is passed, hence the
  // filter by owner.
  for (BOOL ok = Thread32First(snap.get(), &t); snap && ok; ok = Thread32Next(snap.get(), &t))
    n += t.th32OwnerProcessID == pid;
  return n;
}

// Wine answers GetProcessHandleCount with 0; its system handle list has the real entries.
struct HandleEntry {
  // Overlaid on the bytes the system call writes, so field order and sizes must stay as they are.
  ULONG OwnerPid;
  BYTE ObjectType, HandleFlags;
  USHORT HandleValue;
  PVOID ObjectPointer;
  ULONG AccessMask;
};
struct HandleList {
  ULONG Count;
  // The first of Count entries that follow one another in the buffer; the array is indexed past
  // its declared size.
  HandleEntry Handle[1];
};

// Counts the entries owned by pid in the system-wide list, or gives -1 when the list cannot be
// had.
long long handlesFromSystemList(DWORD pid) {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  std::string buf(1 << 20, '\0');
  for (int i = 0; i < 8; ++i) {
    ULONG need = 0;
    const LONG status = query(16 /* SystemHandleInformation */, buf.data(),
                              static_cast<ULONG>(buf.size()), &need);
    if (status == 0) {
      const auto* list = reinterpret_cast<const HandleList*>(buf.data());
      long long n = 0;
      for (ULONG k = 0; k < list->Count; ++k) n += list->Handle[k].OwnerPid == pid;
      return n;
    }
    if (status != static_cast<LONG>(0xC0000004)) return -1;  // other than "length mismatch"
    // Grows to whichever is larger: with a 1 MiB buffer and need at 3,000,000 the next size is
    // 3,004,096. The spare 4096 bytes leave room for handles opened between two tries.
    buf.resize(std::max<size_t>(buf.size() * 2, need + 4096));
  }
  return -1;
}

// Prints one line and returns false only if the process cannot be opened. A memory query that
// fails later leaves its zeros in the output.
bool sample(DWORD pid) {
  const UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) {
    std::fprintf(stderr, "cannot open process %lu (error %lu)\n", pid, GetLastError());
    return false;
  }
  PROCESS_MEMORY_COUNTERS_EX mem{};
  // The size tells the call that the longer EX structure is passed behind the cast, so
  // PrivateUsage is filled as well.
  mem.cb = sizeof mem;
  GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem);
  // Wine leaves PrivateUsage 0; the page-file charge is the same private commit.
  const SIZE_T privateBytes = mem.PrivateUsage ? mem.PrivateUsage : mem.PagefileUsage;
  DWORD handles = 0;
  GetProcessHandleCount(process.get(), &handles);
  long long handleCount = handles;
  // If the fallback fails too, the line shows -1 rather than a false 0.
  if (handleCount == 0) handleCount = handlesFromSystemList(pid);
  FILETIME created, exited, kernel, user;
  unsigned long long cpu100ns = 0;
  if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    const auto value = [](const FILETIME& f) {
      // Widened before the shift, as the high half would not fit in 32 bits: high 1 and low 0 give
      // 4,294,967,296 units. A unit is 100 ns, so dividing by 10,000 below gives milliseconds.
      return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    cpu100ns = value(kernel) + value(user);
  }
  std::printf("{\"private\":%llu,\"workingSet\":%llu,\"handles\":%lld,\"threads\":%d,\"cpuMs\":%llu}\n",
              static_cast<unsigned long long>(privateBytes),
              static_cast<unsigned long long>(mem.WorkingSetSize), handleCount, threadsOf(pid),
              cpu100ns / 10'000);
  // Lets a reader behind a pipe or file see each sample at once, not after the whole run.
  std::fflush(stdout);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: proc_probe PID|IMAGE.exe [--every SECONDS --times N]\n");
    return 2;
  }
  double every = 0;
  int times = 1;
  // Options come in pairs of name and value, hence the step of two.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--every") == 0) every = std::wcstod(argv[i + 1], nullptr);
    else if (std::wcscmp(argv[i], L"--times") == 0) times = std::max(1, _wtoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "unknown option\n");
      return 2;
    }
  }
  const std::wstring target = argv[1];
  std::optional<DWORD> pid;
  // A leading digit makes the target a PID; anything else is looked up as an image name. The
  // lookup happens once, so every sample concerns the same PID.
  if (!target.empty() && std::iswdigit(target[0])) pid = static_cast<DWORD>(std::wcstoul(target.c_str(), nullptr, 10));
  else pid = pidOf(target);
  if (!pid) {
    std::fprintf(stderr, "no such process\n");
    return 1;
  }
  for (int i = 0; i < times; ++i) {
    // Waits between samples only: --every 0.5 --times 3 sleeps twice for 500 ms.
    if (i > 0) Sleep(static_cast<DWORD>(every * 1000));
    // A process that can no longer be opened ends the run early with code 1.
    if (!sample(*pid)) return 1;
  }
  return 0;
}
