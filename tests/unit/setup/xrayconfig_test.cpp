/*
 * Checks how xray configurations are built, decoded and queried: the address, port and TLS name at
 * which each outbound is probed, and the entrances that serve games alone. The fixture installs
 * fixed hosts through SetOurSites before each test and puts the defaults back afterwards, since
 * that setting outlives a single test. Whole maps and whole texts are compared, so a surplus entry
 * fails just as a wrong one does.
 */
#include "setup/xrayconfig.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/oursites.hpp"
#include "test_files.hpp"

namespace quv::xray {
namespace {

class XrayConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    Hosts h = DefaultHosts();
    h.ResolverHost = "dns.test";
    h.ResolverAddress = "192.0.2.53";
    h.CheckHost = "check.test";
    SetOurSites(h);
  }
  void TearDown() override { SetOurSites(DefaultHosts()); }

  // The first link names its TLS host with sni. The second has no query, so its TLS name has to
  // come from the address.
  static std::vector<ShareKey> twoKeys() {
    ShareKey a;
    a.ID = "k-111111111111";
    a.Name = "Один <1> & co";
    a.Link = "vless://uuid@a.example:443?type=ws&security=tls&sni=s.example";
    ShareKey b;
    b.ID = "k-222222222222";
    b.Name = "Два";
    b.Link = "trojan://pw@b.example:443";
    return {a, b};
  }
};

TEST_F(XrayConfig, ForeignConfigMatchesGoldenText) {
  const std::string built = BuildForeignConfig(twoKeys());
  EXPECT_EQ(built, test::Slurp(test::TestData("foreign_config.json")));
  EXPECT_TRUE(built.starts_with("{\"dns\":"));
}

TEST_F(XrayConfig, ProbeTargetsOfABuiltConfig) {
  const auto targets = ProbeTargets(BuildForeignConfig(twoKeys()));
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(*targets, (std::map<std::string, ProbeTarget>{
                          {"k-111111111111", {"a.example", 443, "s.example"}},
                          {"k-222222222222", {"b.example", 443, "b.example"}}}));
}

TEST_F(XrayConfig, ProbeTargetsOfAnApiConfig) {
  // Port 443.0 counts as 443, and "REALITY" matches whatever its case. "nl" is dropped because its
  // vnext entry has no address: the flat address beside it is not used instead.
  const auto targets = ProbeTargets(R"({"outbounds":[
    {"tag":"de","protocol":"vless","settings":{"vnext":[{"address":"de.example","port":443.0}]},
     "streamSettings":{"security":"REALITY","realitySettings":{"serverName":"cdn.example"}}},
    {"tag":"nl","protocol":"vless","settings":{"vnext":[{"port":443}],"address":"flat.example","port":1}},
    {"tag":"fi","protocol":"trojan","settings":{"address":"fi.example","port":8443},
     "streamSettings":{"security":"tls","tlsSettings":{}}},
    {"tag":"plain","protocol":"socks","settings":{"address":"p.example","port":1080},
     "streamSettings":{"security":"none"}},
    {"tag":"","protocol":"socks","settings":{"address":"x.example","port":1}},
    {"tag":"bad-link","protocol":"mervo-link","settings":{"link":"nonsense"}},
    {"tag":"plain","protocol":"socks","settings":{"address":"later.example","port":2}}]})");
  ASSERT_TRUE(targets.has_value());
  // Outbounds with an empty tag or an unreadable link are skipped. Empty tlsSettings make the
  // address the TLS name, while no TLS leaves it empty. Of two "plain" outbounds the later wins.
  EXPECT_EQ(*targets,
            (std::map<std::string, ProbeTarget>{{"de", {"de.example", 443, "cdn.example"}},
                                                {"fi", {"fi.example", 8443, "fi.example"}},
                                                {"plain", {"later.example", 2, ""}}}));
  EXPECT_FALSE(ProbeTargets("not json").has_value());
  EXPECT_TRUE(ProbeTargets("{}")->empty());
}

TEST_F(XrayConfig, TlsNameOfLink) {
  // A trojan link means TLS unless it says security=none; a vless link has to ask for it. Without
  // sni the passed address is the name.
  const struct {
    std::string link, want;
  } cases[] = {
      {"vless://u@a.example:443?security=reality&sni=s.example&pbk=K", "s.example"},
      {"vless://u@a.example:443?security=TLS", "a.example"},
      {"vless://u@a.example:443?security=none", ""},
      {"vless://u@a.example:443", ""},
      {"TROJAN://p@a.example:443", "a.example"},
      {"trojan://p@a.example:443?security=none", ""},
      {"%zz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tlsNameOfLink(c.link, "a.example"), c.want) << c.link;
}

TEST_F(XrayConfig, DecodeKeepsNumbersAsWrittenAndEncodeSortsKeys) {
  // Numbers keep their source text, because the 23-digit one fits neither 64 bits nor a double
  // exactly. Text after the closing brace is ignored.
  const auto config = Decode(
      R"( {"z":1.0,"a":[1e3,-0.5,12345678901234567890123],"m":{"b":"<&>","a":18446744073709551615}} trailing)");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(
      Encode(*config),
      R"({"a":[1e3,-0.5,12345678901234567890123],"m":{"a":18446744073709551615,"b":"<&>"},"z":1.0})");
  EXPECT_EQ(Number((*config)["z"]), 1.0);
  EXPECT_EQ(Number((*config)["a"][0]), 1000.0);
  EXPECT_EQ(Number((*config)["m"]["b"]), std::nullopt);
}

TEST_F(XrayConfig, DecodeRefusesWhatIsNoObject) {
  for (const std::string text : {"null", "[1]", "\"s\"", "{", "", "{\"a\":}"})
    EXPECT_EQ(Decode(text).error(), kDecodeFailed) << text;
  // Deep nesting fails cleanly instead of exhausting the stack.
  EXPECT_EQ(Decode(std::string(100000, '[')).error(), kDecodeFailed);
  // These brackets are balanced, so depth alone is the reason for refusal.
  EXPECT_EQ(Decode("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}").error(),
            kDecodeFailed);
}

TEST_F(XrayConfig, GamesRouteAndGamesOnlyEntrances) {
  const auto config = Decode(R"({"routing":{
    "rules":[
      {"ruleTag":"mervo-main","balancerTag":"main"},
      {"ruleTag":"mervo-games-eu","balancerTag":"games"},
      {"ruleTag":"other","balancerTag":"games-asia"}],
    "balancers":[
      {"tag":"main","selector":["de","nl"]},
      {"tag":"games","selector":["g1","de",7,""],"fallbackTag":"nl"},
      {"tag":"games-eu","selector":["g2","nl"]},
      {"tag":"games","selector":["ignored"]}]}})");
  ASSERT_TRUE(config.has_value());
  // The rule "mervo-games-eu" leads to balancer "games". The first balancer with that tag supplies
  // the route, and its selector loses 7 and "", leaving g1 and de.
  const auto route = FindGamesRoute(*config);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(*route, (GamesRoute{"games", {"g1", "de"}, "nl"}));
  // "de" and "nl" also serve the main balancer; the later "games" balancer replaces the first.
  EXPECT_EQ(GamesEntrances(*config), (std::set<std::string>{"g2", "ignored"}));

  // A matching rule gives no route when its balancer selects nothing.
  const auto empty = Decode(R"({"routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"g"}],
    "balancers":[{"tag":"g","selector":[]}]}})");
  EXPECT_FALSE(FindGamesRoute(*empty).has_value());
  EXPECT_FALSE(FindGamesRoute(*Decode("{}")).has_value());
  // Entrances are found by balancer tag, so no rule is needed.
  EXPECT_TRUE(
      GamesEntrances(*Decode(R"({"routing":{"balancers":[{"tag":"games","selector":["x"]}]}})"))
          .contains("x"));
}

}  // namespace
}  // namespace quv::xray
