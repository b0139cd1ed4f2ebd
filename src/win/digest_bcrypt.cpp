// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <array>
#include <string_view>

#include "base/crypto.hpp"

namespace quv {

namespace {

// Providers are opened once and kept for the life of the process; the handles are safe to share.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) h = nullptr;
  return h;
}

// The digest of data; all zero when the provider fails.
template <std::size_t N>
std::array<std::uint8_t, N> digestOf(BCRYPT_ALG_HANDLE alg, std::string_view data) {
  std::array<std::uint8_t, N> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!alg || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)))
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

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA256_ALGORITHM);
  return digestOf<32>(alg, data);
}

Sha1Digest Sha1(std::string_view data) {
  static const BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA1_ALGORITHM);
  return digestOf<20>(alg, data);
}

}  // namespace quv
