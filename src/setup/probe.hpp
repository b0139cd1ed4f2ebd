// How quickly an entrance can be reached: a TCP connect, timed, then for TLS entrances a
// handshake that proves the far end speaks TLS. The operating system's part is a Dialer.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace quv {

// An open connection; destroying it closes it.
class ProbeConn {
 public:
  virtual ~ProbeConn() = default;
  // A client handshake with this server name and ALPN list; the certificate is not checked and
  // nothing is sent after it.
  virtual std::expected<void, std::string> Handshake(const Context& ctx,
                                                     const std::string& serverName,
                                                     const std::vector<std::string>& alpn) = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  // The system resolver's addresses for a host name, as text, in its order.
  virtual std::expected<std::vector<std::string>, std::string> Resolve(const Context& ctx,
                                                                       const std::string& host) = 0;
  // A TCP connection to "a.b.c.d:port" or "[v6]:port".
  virtual std::expected<std::unique_ptr<ProbeConn>, std::string> Dial(
      const Context& ctx, const std::string& address) = 0;
};

struct ProbeResult {
  int ms = 0;
  bool ok = false;
  bool operator==(const ProbeResult&) const = default;
};

// Every failure is {0, false}; the whole probe ends with the time-out.
ProbeResult Probe(Dialer& dialer, const Context& ctx, const std::string& host, int port,
                  const std::string& tlsName, Clock::duration timeout);

// The first IPv4 answer (IPv4-mapped IPv6 counts, written as IPv4), else the first answer.
std::string pickAddress(const std::vector<std::string>& addresses);
std::string dialAddress(const std::string& address, int port);

}  // namespace quv
