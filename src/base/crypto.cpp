// Base64 is written here rather than taken from the platform: neither CryptBinaryToString nor
// libcrypto's EVP block coder covers the URL-safe and unpadded forms that share keys use, and the
// code is short and tested against the RFC 4648 vectors.
#include <array>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace quv {

namespace {

// Turns bytes into Base64 text and back, and formats a SHA-256 digest as text. The encoder indexes
// an alphabet directly, while the decoder looks characters up in a reversed table of the same
// alphabet. The kind selects both the alphabet and the padding rule on either side.
constexpr char stdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isUrl(Base64Kind k) {
  return k == Base64Kind::Url || k == Base64Kind::RawUrl;
}
bool isPadded(Base64Kind k) {
  return k == Base64Kind::Std || k == Base64Kind::Url;
}

std::array<int, 256> reverse(const char* alphabet) {
  std::array<int, 256> table;
  // -1 marks bytes outside the alphabet; 0 could not, being the value of 'A'.
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

}  // namespace

std::string Base64Encode(std::string_view data, Base64Kind kind) {
  const char* alphabet = isUrl(kind) ? urlAlphabet : stdAlphabet;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from sign-extending over their neighbours
  // in v.
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k]));
  };
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes are left: "M" (77) gives sextets 19 and 16, so "TQ", then "==" when padded.
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (isPadded(kind)) out.append(3 - rest, '=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Kind kind) {
  // Each table is built once, on the first call, and shared by later ones.
  static const std::array<int, 256> stdTable = reverse(stdAlphabet);
  static const std::array<int, 256> urlTable = reverse(urlAlphabet);
  const std::array<int, 256>& table = isUrl(kind) ? urlTable : stdTable;

  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  for (const char ch : text) {
    if (ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      // Padding may only follow two or three sextets of an unfinished group.
      if (!isPadded(kind) || have < 2) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    const int v = table[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  // A lone sextet has 6 bits, too few for a byte.
  if (have == 1) return std::nullopt;
  // An unfinished group must be filled to exactly four: "TQ==" passes, "TQ" and "TQ=" do not.
  if (isPadded(kind) && have > 0 && have + padding != 4) return std::nullopt;
  if (isPadded(kind) && have == 0 && padding > 0) return std::nullopt;
  // Two sextets hold 12 bits, three hold 18; the shifts drop the low 4 or 2 that fill no byte.
  if (have == 2) {
    out += static_cast<char>(acc >> 4 & 0xFF);
  } else if (have == 3) {
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  const Sha256Digest d = Sha256(data);
  return HexLower(d.data(), d.size());
}

}  // namespace quv
