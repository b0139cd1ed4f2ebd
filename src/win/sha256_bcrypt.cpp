// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "base/crypto.hpp"

namespace quv {

namespace {

BCRYPT_ALG_HANDLE sha256Provider() {
  // Opened once and kept for the life of the process; the handle is safe to share.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      h = nullptr;
    return h;
  }();
  return provider;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!sha256Provider() ||
      !BCRYPT_SUCCESS(BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    return digest;
  auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  for (std::size_t left = data.size(); left > 0;) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(left, 1u << 30));
    BCryptHashData(hash, p, chunk, 0);
    p += chunk;
    left -= chunk;
  }
  BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  return digest;
}

}  // namespace quv
