/*
 * Measures how long a TCP connection to a host takes. Given a TLS name, it also requires a
 * handshake to succeed. Resolving, connecting and shaking hands draw on one shared time-out.
 */
#include "setup/probe.hpp"

#include <algorithm>
#include <cctype>

#include "base/cleanup.hpp"
#include "base/text.hpp"
#include "net/ip.hpp"

namespace quv {

std::string pickAddress(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses) {
    if (IsIPv4(a)) return a;
    if (std::string v4 = UnmappedIPv4(a); !v4.empty()) return v4;
  }
  return addresses.empty() ? "" : addresses.front();
}

std::string dialAddress(const std::string& address, int port) {
  const std::string p = std::to_string(port);
  // A colon marks an IPv6 address, whose brackets keep the port apart: ::1 and 443 give [::1]:443.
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

  // Resolving is over and the handshake has not begun, so the time covers the TCP connect alone.
  const auto start = Clock::now();
  auto conn = dialer.Dial(ctx, dialAddress(address, port));
  if (!conn || ctx.Done()) return {};
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // At least 1, since 0 ms belongs to failures.
  const int ms = static_cast<int>(std::max<std::int64_t>(1, took.count()));

  if (!tlsName.empty() && (!(*conn)->Handshake(ctx, tlsName, {"h2", "http/1.1"}) || ctx.Done()))
    return {};
  return {ms, true};
}

}  // namespace quv
