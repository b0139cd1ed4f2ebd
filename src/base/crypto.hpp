// SHA-256 and SHA-1 (from the platform: BCrypt on Windows, libcrypto elsewhere) and Base64.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quv {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);

// Only where a protocol fixes it (the WebSocket handshake's accept value); never for security.
using Sha1Digest = std::array<std::uint8_t, 20>;
Sha1Digest Sha1(std::string_view data);

enum class Base64Kind {
  Std,     // RFC 4648 alphabet, padded
  RawStd,  // RFC 4648 alphabet, no padding
  Url,     // URL-safe alphabet, padded
  RawUrl,  // URL-safe alphabet, no padding
};

std::string Base64Encode(std::string_view data, Base64Kind kind = Base64Kind::Std);
// Strict about the alphabet and the padding of the kind; line breaks (\r, \n) are skipped.
// Nothing on any other fault.
std::optional<std::string> Base64Decode(std::string_view text, Base64Kind kind = Base64Kind::Std);

}  // namespace quv
