// IP literals as text: which text is one, and the IPv4 address inside an IPv4-mapped IPv6 one.
#pragma once

#include <string>
#include <string_view>

namespace quv {

// Dotted IPv4 without leading zeros; IPv6 in its text forms (no brackets, no zone).
bool IsIPv4(std::string_view text);
bool IsIPv6(std::string_view text);
// "::ffff:a.b.c.d" (any case, also fully written out) gives "a.b.c.d"; anything else, empty.
std::string UnmappedIPv4(std::string_view v6);

}  // namespace quv
