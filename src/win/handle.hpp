// One owner type for every OS handle the program holds: move-only, closed exactly once, with an
// out-parameter slot for the APIs that hand a handle back through a pointer.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on

#include <utility>

namespace quv::win {

// Traits: `type`, `invalid()` and `close(type)`; `valid(type)` where inequality with invalid()
// is not the test.
template <typename Traits>
class Unique {
 public:
  using type = typename Traits::type;

  Unique() = default;
  explicit Unique(type h) : h_(h) {}
  Unique(Unique&& other) noexcept : h_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  type get() const { return h_; }
  explicit operator bool() const { return isValid(h_); }

  // Gives up ownership without closing.
  type release() { return std::exchange(h_, Traits::invalid()); }
  void reset(type h = Traits::invalid()) {
    const type old = std::exchange(h_, h);
    if (isValid(old)) Traits::close(old);
  }
  // Closes what is held and returns the slot for an API to fill.
  type* put() {
    reset();
    return &h_;
  }

 private:
  static bool isValid(type h) {
    if constexpr (requires { Traits::valid(h); }) {
      return Traits::valid(h);
    } else {
      return h != Traits::invalid();
    }
  }
  type h_ = Traits::invalid();
};

namespace handle_traits {
struct Kernel {  // events, processes, threads, tokens: null when absent
  using type = HANDLE;
  static type invalid() { return nullptr; }
  static void close(type h) { CloseHandle(h); }
};
struct File {  // files, pipes, snapshots: INVALID_HANDLE_VALUE when absent
  using type = HANDLE;
  static type invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void close(type h) { CloseHandle(h); }
};
struct RegKey {
  using type = HKEY;
  static type invalid() { return nullptr; }
  static void close(type h) { RegCloseKey(h); }
};
struct Service {
  using type = SC_HANDLE;
  static type invalid() { return nullptr; }
  static void close(type h) { CloseServiceHandle(h); }
};
struct Internet {
  using type = HINTERNET;
  static type invalid() { return nullptr; }
  static void close(type h) { WinHttpCloseHandle(h); }
};
struct Socket {
  using type = SOCKET;
  static type invalid() { return INVALID_SOCKET; }
  static void close(type h) { closesocket(h); }
};
struct Credentials {
  using type = CredHandle;
  static type invalid() { return {~ULONG_PTR{0}, ~ULONG_PTR{0}}; }
  static bool valid(const type& h) {
    return h.dwLower != ~ULONG_PTR{0} || h.dwUpper != ~ULONG_PTR{0};
  }
  static void close(type h) { FreeCredentialsHandle(&h); }
};
struct SecurityContext {
  using type = CtxtHandle;
  static type invalid() { return {~ULONG_PTR{0}, ~ULONG_PTR{0}}; }
  static bool valid(const type& h) {
    return h.dwLower != ~ULONG_PTR{0} || h.dwUpper != ~ULONG_PTR{0};
  }
  static void close(type h) { DeleteSecurityContext(&h); }
};
struct Local {  // LocalAlloc'd memory handed out by Win32 (security descriptors, messages)
  using type = HLOCAL;
  static type invalid() { return nullptr; }
  static void close(type h) { LocalFree(h); }
};
}  // namespace handle_traits

using UniqueHandle = Unique<handle_traits::Kernel>;
using UniqueFile = Unique<handle_traits::File>;
using UniqueRegKey = Unique<handle_traits::RegKey>;
using UniqueService = Unique<handle_traits::Service>;
using UniqueInternet = Unique<handle_traits::Internet>;
using UniqueSocket = Unique<handle_traits::Socket>;
using UniqueCredentials = Unique<handle_traits::Credentials>;
using UniqueSecurityContext = Unique<handle_traits::SecurityContext>;
using UniqueLocal = Unique<handle_traits::Local>;

}  // namespace quv::win
