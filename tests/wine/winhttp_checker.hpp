// A checker of WinHTTP handle use for the Wine tests: wraps this program's imports of winhttp.dll
// and counts every call that names a handle after its close returned, or a handle another thread
// opened. Wine hands a closed handle's value to the next handle opened, so a late call on it acts
// on somebody else's request without any error; the checker sees it.
#pragma once

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quv::test {

class WinHttpChecker {
 public:
  // Wraps the imports once per process; false when they cannot be found.
  static bool Install() {
    static const bool installed = patchImports();
    return installed;
  }

  // Counts misuse from now on. Requests and their bodies must then be used on the thread that
  // opened them; closing may happen on any thread.
  static void Start() {
    std::lock_guard lock(mu());
    misuse().clear();
    checking() = true;
  }
  // Stops counting; what was seen since Start.
  static std::vector<std::string> Stop() {
    std::lock_guard lock(mu());
    checking() = false;
    return misuse();
  }

 private:
  struct Owner {
    DWORD thread = 0;  // 0: any thread may use it (sessions)
  };

  static std::mutex& mu() {
    static auto* m = new std::mutex;  // never destroyed: WinHTTP closes handles during exit
    return *m;
  }
  static std::map<HINTERNET, Owner>& live() {
    static auto* m = new std::map<HINTERNET, Owner>;
    return *m;
  }
  // Values closed and not handed out again since: a use of one is a use after close.
  static std::set<HINTERNET>& closed() {
    static auto* s = new std::set<HINTERNET>;
    return *s;
  }
  static std::vector<std::string>& misuse() {
    static auto* v = new std::vector<std::string>;
    return *v;
  }
  static bool& checking() {
    static bool on = false;
    return on;
  }

  static void opened(HINTERNET h, DWORD thread) {
    if (!h) return;
    std::lock_guard lock(mu());
    live()[h] = {thread};
    closed().erase(h);
  }
  static void use(HINTERNET h, const char* what) {
    std::lock_guard lock(mu());
    if (!checking()) return;
    const auto it = live().find(h);
    if (it == live().end()) {
      // Handles opened before the checker was installed are not known either way.
      if (closed().contains(h)) misuse().push_back(std::string(what) + " on a closed handle");
    } else if (it->second.thread != 0 && it->second.thread != GetCurrentThreadId()) {
      misuse().push_back(std::string(what) + " on another thread's handle");
    }
  }

  static inline decltype(&WinHttpOpen) realOpen = nullptr;
  static inline decltype(&WinHttpConnect) realConnect = nullptr;
  static inline decltype(&WinHttpOpenRequest) realOpenRequest = nullptr;
  static inline decltype(&WinHttpCloseHandle) realClose = nullptr;
  static inline decltype(&WinHttpSetOption) realSetOption = nullptr;
  static inline decltype(&WinHttpSetTimeouts) realSetTimeouts = nullptr;
  static inline decltype(&WinHttpAddRequestHeaders) realAddHeaders = nullptr;
  static inline decltype(&WinHttpSendRequest) realSend = nullptr;
  static inline decltype(&WinHttpReceiveResponse) realReceive = nullptr;
  static inline decltype(&WinHttpQueryHeaders) realQueryHeaders = nullptr;
  static inline decltype(&WinHttpQueryDataAvailable) realQueryData = nullptr;
  static inline decltype(&WinHttpReadData) realRead = nullptr;

  static HINTERNET WINAPI open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass,
                               DWORD flags) {
    const HINTERNET h = realOpen(agent, access, proxy, bypass, flags);
    opened(h, 0);
    return h;
  }
  static HINTERNET WINAPI connect(HINTERNET session, LPCWSTR server, INTERNET_PORT port,
                                  DWORD reserved) {
    use(session, "WinHttpConnect");
    const HINTERNET h = realConnect(session, server, port, reserved);
    opened(h, GetCurrentThreadId());
    return h;
  }
  static HINTERNET WINAPI openRequest(HINTERNET c, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                      LPCWSTR referrer, LPCWSTR* types, DWORD flags) {
    use(c, "WinHttpOpenRequest");
    const HINTERNET h = realOpenRequest(c, verb, object, version, referrer, types, flags);
    opened(h, GetCurrentThreadId());
    return h;
  }
  static BOOL WINAPI close(HINTERNET h) {
    // Held across the close, so that a handle opened with the same value right after it is not
    // taken for the closed one.
    std::lock_guard lock(mu());
    if (checking() && closed().contains(h) && !live().contains(h))
      misuse().push_back("WinHttpCloseHandle twice");
    const BOOL ok = realClose(h);
    live().erase(h);
    closed().insert(h);
    return ok;
  }
  static BOOL WINAPI setOption(HINTERNET h, DWORD option, LPVOID buffer, DWORD length) {
    use(h, "WinHttpSetOption");
    return realSetOption(h, option, buffer, length);
  }
  static BOOL WINAPI setTimeouts(HINTERNET h, int resolve, int connect, int send, int receive) {
    use(h, "WinHttpSetTimeouts");
    return realSetTimeouts(h, resolve, connect, send, receive);
  }
  static BOOL WINAPI addHeaders(HINTERNET h, LPCWSTR headers, DWORD length, DWORD modifiers) {
    use(h, "WinHttpAddRequestHeaders");
    return realAddHeaders(h, headers, length, modifiers);
  }
  static BOOL WINAPI send(HINTERNET h, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                          DWORD optionalLength, DWORD totalLength, DWORD_PTR context) {
    use(h, "WinHttpSendRequest");
    return realSend(h, headers, headersLength, optional, optionalLength, totalLength, context);
  }
  static BOOL WINAPI receive(HINTERNET h, LPVOID reserved) {
    use(h, "WinHttpReceiveResponse");
    return realReceive(h, reserved);
  }
  static BOOL WINAPI queryHeaders(HINTERNET h, DWORD level, LPCWSTR name, LPVOID buffer,
                                  LPDWORD length, LPDWORD index) {
    use(h, "WinHttpQueryHeaders");
    return realQueryHeaders(h, level, name, buffer, length, index);
  }
  static BOOL WINAPI queryData(HINTERNET h, LPDWORD available) {
    use(h, "WinHttpQueryDataAvailable");
    return realQueryData(h, available);
  }
  static BOOL WINAPI read(HINTERNET h, LPVOID buffer, DWORD want, LPDWORD got) {
    use(h, "WinHttpReadData");
    return realRead(h, buffer, want, got);
  }

  // Points this program's import slots for winhttp.dll at the wrappers above.
  static bool patchImports() {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    int patched = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
      if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "winhttp.dll") != 0) continue;
      if (d->OriginalFirstThunk == 0) return false;
      auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const char* name =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
        patched += patch(slots, name);
      }
    }
    return patched > 0 && realOpen && realConnect && realOpenRequest && realClose;
  }

  template <typename F>
  static bool swap(IMAGE_THUNK_DATA* slot, F& real, F wrapper) {
    real = reinterpret_cast<F>(slot->u1.Function);
    DWORD old = 0;
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old))
      return false;
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(wrapper);
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
    return true;
  }

  static int patch(IMAGE_THUNK_DATA* slot, const char* name) {
    const std::string n = name;
    if (n == "WinHttpOpen") return swap(slot, realOpen, &open);
    if (n == "WinHttpConnect") return swap(slot, realConnect, &connect);
    if (n == "WinHttpOpenRequest") return swap(slot, realOpenRequest, &openRequest);
    if (n == "WinHttpCloseHandle") return swap(slot, realClose, &close);
    if (n == "WinHttpSetOption") return swap(slot, realSetOption, &setOption);
    if (n == "WinHttpSetTimeouts") return swap(slot, realSetTimeouts, &setTimeouts);
    if (n == "WinHttpAddRequestHeaders") return swap(slot, realAddHeaders, &addHeaders);
    if (n == "WinHttpSendRequest") return swap(slot, realSend, &send);
    if (n == "WinHttpReceiveResponse") return swap(slot, realReceive, &receive);
    if (n == "WinHttpQueryHeaders") return swap(slot, realQueryHeaders, &queryHeaders);
    if (n == "WinHttpQueryDataAvailable") return swap(slot, realQueryData, &queryData);
    if (n == "WinHttpReadData") return swap(slot, realRead, &read);
    return 0;
  }
};

}  // namespace quv::test
