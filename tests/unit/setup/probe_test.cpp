/*
 * Tests the connection probe against a scripted dialer instead of a network. Probe resolves a host
 * name unless it is an address literal, dials one address and may then shake hands over TLS; the
 * fake records each of these calls and plays the delay or failure its fields ask for. A test sets
 * the fields before it calls Probe, then compares the result and the recorded calls. The address
 * helpers that Probe's dialling relies on are checked on their own first.
 */
#include "setup/probe.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "net/ip.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

// A scripted network: names resolve from a table; dials and handshakes take scripted times.
class FakeDialer final : public Dialer {
 public:
  std::map<std::string, std::vector<std::string>> names;
  // Zero skips the sleep, so the connect then succeeds or is refused at once.
  std::chrono::milliseconds connectTime{0};
  bool refuse = false;
  bool tlsSilent = false;  // accepts TCP, never answers the handshake
  bool tlsFails = false;
  // Filled before the outcome is decided, so failed attempts are listed too.
  std::vector<std::string> resolved, dialled;
  // The server name and the ALPN list of each handshake, in call order.
  std::vector<std::pair<std::string, std::vector<std::string>>> handshakes;

  std::expected<std::vector<std::string>, std::string> Resolve(const Context&,
                                                               const std::string& host) override {
    resolved.push_back(host);
    const auto it = names.find(host);
    if (it == names.end()) return std::unexpected("no such host");
    return it->second;
  }

  std::expected<std::unique_ptr<ProbeConn>, std::string> Dial(
      const Context& ctx, const std::string& address) override {
    dialled.push_back(address);
    // Sleep returns false when the context ends first; this is how a time-out reaches Dial.
    if (connectTime.count() > 0 && !ctx.Sleep(connectTime)) return std::unexpected("timed out");
    if (refuse) return std::unexpected("connection refused");
    // The connection keeps a reference to this dialer, which must outlive it.
    return std::make_unique<Conn>(*this);
  }

 private:
  struct Conn final : ProbeConn {
    explicit Conn(FakeDialer& d) : d(d) {}
    std::expected<void, std::string> Handshake(const Context& ctx, const std::string& name,
                                               const std::vector<std::string>& alpn) override {
      d.handshakes.emplace_back(name, alpn);
      if (d.tlsSilent) {
        // An hour is far beyond the time-outs used here, so the context ending is what wakes this
        // call. The result is ignored because the handshake fails either way.
        ctx.Sleep(1h);
        return std::unexpected("timed out");
      }
      if (d.tlsFails) return std::unexpected("not TLS");
      return {};
    }
    FakeDialer& d;
  };
};

TEST(Probe, AddressesAndLiterals) {
  struct Case {
    const char* text;
    bool v4, v6;
  } cases[] = {
      {"192.0.2.1", true, false},  {"255.255.255.255", true, false}, {"256.1.1.1", false, false},
      {"01.2.3.4", false, false},  {"1.2.3", false, false},           {"1.2.3.4.5", false, false},
      {"::1", false, true},        {"2001:db8::1", false, true},      {"::", false, true},
      {"1::", false, true},        {"::ffff:192.0.2.1", false, true}, {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false}, {"1::2::3", false, false}, {"fe80::1%eth0", false, false},
      {"12345::1", false, false},  {"1:", false, false},              {"example.org", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIPv4(c.text), c.v4) << c.text;
    EXPECT_EQ(IsIPv6(c.text), c.v6) << c.text;
  }
  // The first IPv4 address wins even when IPv6 stands before it. A mapped address is unwrapped to
  // its dotted form, and without either the first entry is taken.
  EXPECT_EQ(pickAddress({"2001:db8::1", "192.0.2.7", "192.0.2.8"}), "192.0.2.7");
  EXPECT_EQ(pickAddress({"2001:db8::1", "::FFFF:192.0.2.9"}), "192.0.2.9");
  EXPECT_EQ(pickAddress({"2001:db8::1", "2001:db8::2"}), "2001:db8::1");
  // The brackets keep the address's own colons apart from the one before the port.
  EXPECT_EQ(dialAddress("2001:db8::1", 443), "[2001:db8::1]:443");
  EXPECT_EQ(dialAddress("192.0.2.1", 8443), "192.0.2.1:8443");
}

TEST(Probe, DialsWhatItShould) {
  FakeDialer d;
  d.names = {{"dual.example", {"2001:db8::5", "192.0.2.5"}}};
  // The fake connects at once, yet 1 ms is expected: a time of 0 stands for failure in these
  // results.
  EXPECT_EQ(Probe(d, Context(), "2001:db8::1", 443, "", 4s), (ProbeResult{1, true}));
  EXPECT_EQ(Probe(d, Context(), "dual.example", 8443, "", 4s), (ProbeResult{1, true}));
  EXPECT_EQ(d.resolved, (std::vector<std::string>{"dual.example"}));  // literals never resolved
  // For dual.example the IPv4 address is dialled although the table lists IPv6 first.
  EXPECT_EQ(d.dialled, (std::vector<std::string>{"[2001:db8::1]:443", "192.0.2.5:8443"}));
  EXPECT_EQ(Probe(d, Context(), "missing.example", 443, "", 4s), (ProbeResult{0, false}));
}

TEST(Probe, TimesTheConnectOnlyAndChecksTls) {
  FakeDialer d;
  d.connectTime = 30ms;
  const ProbeResult r = Probe(d, Context(), "192.0.2.1", 443, "cdn.example", 4s);
  EXPECT_TRUE(r.ok);
  // Only a lower bound, since a sleep may last longer than asked.
  EXPECT_GE(r.ms, 30);
  ASSERT_EQ(d.handshakes.size(), 1u);
  EXPECT_EQ(d.handshakes[0].first, "cdn.example");
  EXPECT_EQ(d.handshakes[0].second, (std::vector<std::string>{"h2", "http/1.1"}));

  // The settings add up on the same dialer. Here the connect still succeeds after 30 ms, but a
  // failed handshake makes the whole result {0, false}.
  d.tlsFails = true;
  EXPECT_EQ(Probe(d, Context(), "192.0.2.1", 443, "cdn.example", 4s), (ProbeResult{0, false}));
  d.refuse = true;
  EXPECT_EQ(Probe(d, Context(), "192.0.2.1", 443, "", 4s), (ProbeResult{0, false}));
}

TEST(Probe, SilentTlsServerEndsWithTheTimeout) {
  FakeDialer d;
  d.tlsSilent = true;
  const auto start = Clock::now();
  // The connect is immediate, so the 200 ms must also cover the handshake. The 3 s bound below
  // leaves room for a slow machine.
  EXPECT_EQ(Probe(d, Context(), "192.0.2.1", 443, "cdn.example", 200ms), (ProbeResult{0, false}));
  EXPECT_LT(Clock::now() - start, 3s);
  // A connect slower than the time-out fails too, even if it would have succeeded.
  FakeDialer slow;
  slow.connectTime = 500ms;
  EXPECT_EQ(Probe(slow, Context(), "192.0.2.1", 443, "", 100ms), (ProbeResult{0, false}));
}

}  // namespace
}  // namespace quv
