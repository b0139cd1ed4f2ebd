#include "setup/probe.hpp"

#include <algorithm>
#include <cctype>

#include "base/cleanup.hpp"
#include "base/text.hpp"

namespace quv {

namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "::ffff:a.b.c.d" (any case, also fully written) → "a.b.c.d"; otherwise empty.
std::string unmapped(std::string_view v6) {
  const std::string lower = AsciiLower(v6);
  for (const std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    if (IsIPv4(rest)) return std::string(rest);
  }
  return "";
}

}  // namespace

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    int value = 0;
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
    if (const auto dot = text.find('.'); dot != std::string_view::npos &&
                                         text.find(':') == std::string_view::npos) {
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
  return gap ? groups < 8 : groups == 8;
}

std::string pickAddress(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses) {
    if (IsIPv4(a)) return a;
    if (std::string v4 = unmapped(a); !v4.empty()) return v4;
  }
  return addresses.empty() ? "" : addresses.front();
}

std::string dialAddress(const std::string& address, int port) {
  const std::string p = std::to_string(port);
  return address.find(':') != std::string::npos ? "[" + address + "]:" + p : address + ":" + p;
}

ProbeResult Probe(Dialer& dialer, const Context& parent, const std::string& host, int port,
                  const std::string& tlsName, Clock::duration timeout) {
  const Context ctx = parent.WithTimeout(timeout);
  const Cleanup release([&ctx] { ctx.Cancel(); });

  std::string address;
  if (IsIPv4(host) || IsIPv6(host)) {
    address = host;  // a literal is dialled as written
  } else {
    auto answers = dialer.Resolve(ctx, host);
    if (!answers || answers->empty() || ctx.Done()) return {};
    address = pickAddress(*answers);
  }

  const auto start = Clock::now();
  auto conn = dialer.Dial(ctx, dialAddress(address, port));
  if (!conn || ctx.Done()) return {};
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  const int ms = static_cast<int>(std::max<std::int64_t>(1, took.count()));

  if (!tlsName.empty() && (!(*conn)->Handshake(ctx, tlsName, {"h2", "http/1.1"}) || ctx.Done()))
    return {};
  return {ms, true};
}

}  // namespace quv
