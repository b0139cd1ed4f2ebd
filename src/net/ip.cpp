/*
 * Address text is consumed from the front: a view is shortened piece by piece, and the answer
 * depends on the count of parts or groups when it runs out. The IPv6 check hands a dotted tail to
 * the IPv4 check. The mapped form is recognised by its prefix alone, and what follows must then
 * pass the IPv4 check.
 */
#include "net/ip.hpp"

#include <cctype>

#include "base/text.hpp"

namespace quv {

namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    int value = 0;
    // Up to four digits are taken, so an overlong part shows as n == 4 and fails below, and value
    // cannot pass 9999.
    while (n < text.size() && n < 4 && std::isdigit(static_cast<unsigned char>(text[n]))) {
      value = value * 10 + (text[n] - '0');
      ++n;
    }
    if (n == 0 || n > 3 || value > 255 || (n > 1 && text[0] == '0')) return false;
    ++parts;
    text.remove_prefix(n);
    if (text.empty()) return parts == 4;
    if (text[0] != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

bool IsIPv6(std::string_view text) {
  if (text.size() < 2) return false;
  int groups = 0;
  bool gap = false;
  if (text.starts_with("::")) {
    gap = true;
    text.remove_prefix(2);
    if (text.empty()) return true;
  }
  while (!text.empty()) {
    // An IPv4 tail counts for two groups.
    if (const auto dot = text.find('.');
        dot != std::string_view::npos && text.find(':') == std::string_view::npos) {
      if (!IsIPv4(text)) return false;
      groups += 2;
      break;
    }
    std::size_t n = 0;
    while (n < text.size() && n < 5 && isHex(text[n])) ++n;
    if (n == 0 || n > 4) return false;
    ++groups;
    text.remove_prefix(n);
    if (text.empty()) break;
    if (text[0] != ':') return false;
    text.remove_prefix(1);
    if (!text.empty() && text[0] == ':') {
      if (gap) return false;
      gap = true;
      text.remove_prefix(1);
      if (text.empty()) break;
    } else if (text.empty()) {
      return false;  // a trailing single colon
    }
  }
  // A "::" stands for at least one group, so at most seven may be written beside it.
  return gap ? groups < 8 : groups == 8;
}

std::string UnmappedIPv4(std::string_view v6) {
  const std::string lower = AsciiLower(v6);
  for (const std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    // A tail in hex groups, as in "::ffff:102:304", fails here and gives the empty result.
    if (IsIPv4(rest)) return std::string(rest);
  }
  return "";
}

}  // namespace quv
