// One lock around every schannel call WinHTTP makes in this process, for tests that run many TLS
// connections at once under Wine. Wine 8's schannel keeps its handle table without a lock
// (secur32's schan_alloc_handle, schan_free_handle and schan_get_object): handshakes on several
// threads at once corrupt it now and then, and a context vanishes under a connection (a crash in
// EncryptMessage or QueryContextAttributes) or two connections share a session (GnuTLS errors, a
// double free). Windows' schannel is thread-safe and the program never does this; here
// winhttp.dll's calls into secur32.dll are redirected, so that the test still exercises the
// program's own concurrency in full. Wine loads secur32 into winhttp late (a delay import, not in
// the image's import directory): once WinHTTP has made one TLS connection, the slots it filled
// hold the functions' addresses, and those slots are found in winhttp.dll's image and patched.
#pragma once

// clang-format off
#include <windows.h>
#define SECURITY_WIN32
#include <sspi.h>
// clang-format on


namespace quv::test {

class SchannelLock {
 public:
  // After WinHTTP's first TLS connection in this process: true when its schannel calls now take
  // the lock (under Wine); false where it does not call secur32.dll (Windows), which needs none.
  static bool Install() {
    static const bool installed = patch();
    return installed;
  }

 private:
  struct Held {
    Held() { EnterCriticalSection(&lock()); }
    ~Held() { LeaveCriticalSection(&lock()); }
  };
  static CRITICAL_SECTION& lock() {
    static CRITICAL_SECTION* cs = [] {
      auto* c = new CRITICAL_SECTION;  // never destroyed: WinHTTP closes connections at exit
      InitializeCriticalSection(c);
      return c;
    }();
    return *cs;
  }

  static inline decltype(&AcquireCredentialsHandleW) realAcquire = nullptr;
  static inline decltype(&FreeCredentialsHandle) realFreeCredentials = nullptr;
  static inline decltype(&InitializeSecurityContextW) realInitialize = nullptr;
  static inline decltype(&DeleteSecurityContext) realDelete = nullptr;
  static inline decltype(&QueryContextAttributesW) realQuery = nullptr;
  static inline decltype(&EncryptMessage) realEncrypt = nullptr;
  static inline decltype(&DecryptMessage) realDecrypt = nullptr;
  static inline decltype(&FreeContextBuffer) realFreeBuffer = nullptr;

  static SECURITY_STATUS SEC_ENTRY acquire(LPWSTR principal, LPWSTR package, ULONG use,
                                           PVOID logon, PVOID auth, SEC_GET_KEY_FN getKey,
                                           PVOID arg, PCredHandle cred, PTimeStamp expiry) {
    const Held held;
    return realAcquire(principal, package, use, logon, auth, getKey, arg, cred, expiry);
  }
  static SECURITY_STATUS SEC_ENTRY freeCredentials(PCredHandle cred) {
    const Held held;
    return realFreeCredentials(cred);
  }
  static SECURITY_STATUS SEC_ENTRY initialize(PCredHandle cred, PCtxtHandle ctx, SEC_WCHAR* target,
                                              ULONG req, ULONG reserved1, ULONG rep,
                                              PSecBufferDesc in, ULONG reserved2,
                                              PCtxtHandle out, PSecBufferDesc outDesc,
                                              PULONG attrs, PTimeStamp expiry) {
    const Held held;
    return realInitialize(cred, ctx, target, req, reserved1, rep, in, reserved2, out, outDesc,
                          attrs, expiry);
  }
  static SECURITY_STATUS SEC_ENTRY remove(PCtxtHandle ctx) {
    const Held held;
    return realDelete(ctx);
  }
  static SECURITY_STATUS SEC_ENTRY query(PCtxtHandle ctx, ULONG attribute, PVOID buffer) {
    const Held held;
    return realQuery(ctx, attribute, buffer);
  }
  static SECURITY_STATUS SEC_ENTRY encrypt(PCtxtHandle ctx, ULONG qop, PSecBufferDesc message,
                                           ULONG seq) {
    const Held held;
    return realEncrypt(ctx, qop, message, seq);
  }
  static SECURITY_STATUS SEC_ENTRY decrypt(PCtxtHandle ctx, PSecBufferDesc message, ULONG seq,
                                           PULONG qop) {
    const Held held;
    return realDecrypt(ctx, message, seq, qop);
  }
  static SECURITY_STATUS SEC_ENTRY freeBuffer(PVOID buffer) {
    const Held held;
    return realFreeBuffer(buffer);
  }

  // Every pointer-sized slot of winhttp.dll's writable sections that holds `real` now holds
  // `wrapper`; the number patched.
  template <typename F>
  static int redirect(BYTE* base, HMODULE secur32, const char* name, F& real, F wrapper) {
    real = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(secur32, name)));
    if (!real) return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    int patched = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
      auto* begin = reinterpret_cast<ULONG_PTR*>(base + section->VirtualAddress);
      auto* end = begin + section->Misc.VirtualSize / sizeof(ULONG_PTR);
      for (ULONG_PTR* slot = begin; slot < end; ++slot) {
        if (*slot != reinterpret_cast<ULONG_PTR>(real)) continue;
        DWORD old = 0;
        if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) continue;
        *slot = reinterpret_cast<ULONG_PTR>(wrapper);
        VirtualProtect(slot, sizeof *slot, old, &old);
        ++patched;
      }
    }
    return patched;
  }

  static bool patch() {
    lock();
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(L"winhttp.dll"));
    const HMODULE secur32 = GetModuleHandleW(L"secur32.dll");
    if (!base || !secur32) return false;
    // The calls a TLS connection makes, each filled in by the first one.
    return redirect(base, secur32, "AcquireCredentialsHandleW", realAcquire, &acquire) > 0 &&
           redirect(base, secur32, "InitializeSecurityContextW", realInitialize, &initialize) > 0 &&
           redirect(base, secur32, "QueryContextAttributesW", realQuery, &query) > 0 &&
           redirect(base, secur32, "EncryptMessage", realEncrypt, &encrypt) > 0 &&
           redirect(base, secur32, "DecryptMessage", realDecrypt, &decrypt) > 0 &&
           redirect(base, secur32, "DeleteSecurityContext", realDelete, &remove) > 0 &&
           redirect(base, secur32, "FreeCredentialsHandle", realFreeCredentials,
                    &freeCredentials) > 0 &&
           redirect(base, secur32, "FreeContextBuffer", realFreeBuffer, &freeBuffer) > 0;
  }
};

}  // namespace quv::test
