/*
 * Checks the address helpers and Probe, which resolves a name if it has to, picks one address,
 * connects, and does a TLS handshake when a server name is given. FakeDialer plays the network: a
 * test scripts its names, delays and failures first, then reads back what was resolved, dialled
 * and shaken hands with. A probe that fails at any of these steps gives zero milliseconds and
 * false.
 */
#include "setup/probe.hpp"

#include <gtest/gtest.h>

#include "fake_dialer.hpp"
#include "net/ip.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

using test::FakeDialer;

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
  // IPv4 wins wherever it stands in the list, and the first of several is taken.
  EXPECT_EQ(pickAddress({"2001:db8::1", "192.0.2.7", "192.0.2.8"}), "192.0.2.7");
  // An IPv4-mapped address counts as IPv4 here and comes back in dotted form, although IsIPv6
  // accepts that spelling as well.
  EXPECT_EQ(pickAddress({"2001:db8::1", "::FFFF:192.0.2.9"}), "192.0.2.9");
  EXPECT_EQ(pickAddress({"2001:db8::1", "2001:db8::2"}), "2001:db8::1");
  EXPECT_EQ(dialAddress("2001:db8::1", 443), "[2001:db8::1]:443");
  EXPECT_EQ(dialAddress("192.0.2.1", 8443), "192.0.2.1:8443");
}

TEST(Probe, DialsWhatItShould) {
  FakeDialer d;
  d.Name("dual.example", {"2001:db8::5", "192.0.2.5"});
  // The fake connects at once, yet the time reads 1: a success is kept apart from the 0 that
  // failures carry.
  EXPECT_EQ(Probe(d, Context(), "2001:db8::1", 443, "", 4s), (ProbeResult{1, true}));
  EXPECT_EQ(Probe(d, Context(), "dual.example", 8443, "", 4s), (ProbeResult{1, true}));
  EXPECT_EQ(d.Resolved(), (std::vector<std::string>{"dual.example"}));  // literals never resolved
  EXPECT_EQ(d.Dialled(), (std::vector<std::string>{"[2001:db8::1]:443", "192.0.2.5:8443"}));
  EXPECT_EQ(Probe(d, Context(), "missing.example", 443, "", 4s), (ProbeResult{0, false}));
}

TEST(Probe, TimesTheConnectOnlyAndChecksTls) {
  FakeDialer d;
  d.Otherwise({.connectTime = 30ms});
  const ProbeResult r = Probe(d, Context(), "192.0.2.1", 443, "cdn.example", 4s);
  EXPECT_TRUE(r.ok);
  // Only a lower bound, since the scheduler may add to the 30 ms.
  EXPECT_GE(r.ms, 30);
  const auto handshakes = d.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].serverName, "cdn.example");
  EXPECT_EQ(handshakes[0].alpn, (std::vector<std::string>{"h2", "http/1.1"}));

  d.Otherwise({.tls = FakeDialer::Tls::kNotTls});
  EXPECT_EQ(Probe(d, Context(), "192.0.2.1", 443, "cdn.example", 4s), (ProbeResult{0, false}));
  // With no server name there is no handshake, so this failure comes from the connect alone.
  d.Otherwise({.refuses = true});
  EXPECT_EQ(Probe(d, Context(), "192.0.2.1", 443, "", 4s), (ProbeResult{0, false}));
}

TEST(Probe, SilentTlsServerEndsWithTheTimeout) {
  FakeDialer d;
  // The connect succeeds and the handshake is left without an answer, so the 200 ms must cover
  // that step too. The 3 s below is slack for a busy machine.
  d.Otherwise({.tls = FakeDialer::Tls::kSilent});
  const auto start = Clock::now();
  EXPECT_EQ(Probe(d, Context(), "192.0.2.1", 443, "cdn.example", 200ms), (ProbeResult{0, false}));
  EXPECT_LT(Clock::now() - start, 3s);
  // A connect slower than the time-out fails too, even if it would have succeeded.
  FakeDialer slow;
  slow.Otherwise({.connectTime = 500ms});
  EXPECT_EQ(Probe(slow, Context(), "192.0.2.1", 443, "", 100ms), (ProbeResult{0, false}));
}

}  // namespace
}  // namespace quv
