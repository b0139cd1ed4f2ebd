#include "setup/keys.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/link.hpp"
#include "setup/source.hpp"

namespace quv {
namespace {

std::string keyError(std::string_view link) {
  const auto k = ParseKey(link);
  return k ? "ok: " + k->Detail : k.error().Text;
}

TEST(Keys, FindsKeysInProseWithTheirNames) {
  const auto keys = ParseKeys(
      "Подключайся по ключу:\r\n"
      "vless://"
      "uuid@a.example:443?type=ws&security=tls#%D0%9C%D0%BE%D0%B9%20%D0%BA%D0%BB%D1%8E%D1%87)");
  ASSERT_TRUE(keys.has_value()) << keys.error().Text;
  ASSERT_EQ(keys->Keys.size(), 1u);
  const ShareKey& k = keys->Keys[0];
  EXPECT_EQ(k.Name, "Мой ключ");
  EXPECT_EQ(k.Host, "a.example");
  EXPECT_EQ(k.Port, 443);
  EXPECT_EQ(k.Detail, "VLESS · WS · TLS");
  EXPECT_EQ(k.Link, "vless://uuid@a.example:443?type=ws&security=tls");
  EXPECT_EQ(k.ID, "k-bdd26fde2f36");  // SHA-256 of "vless|a.example|443|uuid|Мой ключ"

  const auto two =
      ParseKeys("vless://u@a.example:443#first name here vless://u@b.example:443#second");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->Keys.size(), 2u);
  EXPECT_EQ(two->Keys[0].Name, "first name here");
  EXPECT_EQ(two->Keys[1].Name, "second");
}

TEST(Keys, DetailsAndRefusals) {
  const struct {
    std::string link, want;
  } cases[] = {
      {"trojan://a.example:443", kKeyIncomplete.Text},
      {"trojan://pw@a.example:443", "ok: Trojan · TLS"},
      {"vless://u@a.example:443?type=grpc&security=reality&pbk=KEY", "ok: VLESS · gRPC · REALITY"},
      {"vless://u@a.example:443?type=grpc&security=reality", kKeyIncomplete.Text},
      {"vless://u@a.example:443?type=QUIC", UnsupportedKey("VLESS · quic").Text},
      {"vmess://u@a.example:443?type=h2", UnsupportedKey("VMess · h2").Text},
      {"HYSTERIA2://pw@a.example:443", UnsupportedKey("hysteria2").Text},
      {"gopher://a.example:70", kNotAKey.Text},
      {"no scheme here", kNotAKey.Text},
      {"vless://u@a.example", kKeyIncomplete.Text},
      {"vless://u@a.example:0", kKeyIncomplete.Text},
      {"vless://u@a.example:65536", kKeyIncomplete.Text},
      {"vless://u@:443", kKeyIncomplete.Text},
      {"vless://id@:8080", kKeyIncomplete.Text},
      {"vless://u@[2001:db8::1]:443?type=xhttp", "ok: VLESS · XHTTP"},
      {"vless://u@a.example:443?type=kcp&security=none", "ok: VLESS · mKCP"},
      {"ss://aes-256-gcm:secret@a.example:8388", "ok: Shadowsocks"},
      {"ss://rc4-md5:secret@a.example:8388", UnsupportedKey("Shadowsocks · rc4-md5").Text},
      {"ss://aes-256-gcm:@a.example:8388", kKeyIncomplete.Text},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@a.example:8388?plugin=obfs", kPluginRefused.Text},
      {"ss://!!!@a.example:8388", kKeyIncomplete.Text},
      {"socks5://a.example:1080", "ok: SOCKS"},
      // A server that came out of Base64 with ">" in it could never be read back when stored.
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0QGE+ZXhhbXBsZTo4Mzg4", kNotAKey.Text},
  };
  for (const auto& c : cases) EXPECT_EQ(keyError(c.link), c.want) << c.link;
}

TEST(Keys, LinksAreNormalised) {
  const struct {
    std::string in, link;
  } cases[] = {
      {"ss://aes-256-gcm:secret@a.example:8388#n", "ss://aes-256-gcm:secret@a.example:8388"},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0QGEuZXhhbXBsZTo4Mzg4#n",
       "ss://YWVzLTI1Ni1nY206c2VjcmV0@a.example:8388"},
      {"SOCKS5://user:pass@a.example:1080", "socks://dXNlcjpwYXNz@a.example:1080"},
      {"Vless://u@a.example:443", "vless://u@a.example:443"},
  };
  for (const auto& c : cases) {
    const auto k = ParseKey(c.in);
    ASSERT_TRUE(k.has_value()) << c.in << ": " << k.error().Text;
    EXPECT_EQ(k->Link, c.link);
  }
}

TEST(Keys, VmessRecordBecomesALink) {
  const auto k = ParseKey(
      "vmess://"
      "eyJ2IjogIjIiLCAicHMiOiAi0JjQvNGPIiwgImFkZCI6ICJhLmV4YW1wbGUiLCAicG9ydCI6IDQ0MywgImlkIjogInV1"
      "aWQiLCAibmV0IjogIndzIiwgInBhdGgiOiAiL3AgYSIsICJob3N0IjogImguZXhhbXBsZSIsICJ0bHMiOiAidGxzIiwg"
      "InNuaSI6ICJzLmV4YW1wbGUifQ==");
  ASSERT_TRUE(k.has_value()) << k.error().Text;
  EXPECT_EQ(k->Link,
            "vmess://uuid@a.example:443?type=ws&encryption=auto&security=tls&path=%2Fp%20a&host=h."
            "example&sni=s.example");
  EXPECT_EQ(k->Name, "Имя");
  EXPECT_EQ(k->Detail, "VMess · WS · TLS");

  const auto grpc = vmessLink(nlohmann::json{
      {"add", "2001:db8::1"}, {"port", "8443"}, {"id", "u u"}, {"net", "grpc"}, {"type", "multi"}});
  ASSERT_TRUE(grpc.has_value());
  EXPECT_EQ(
      grpc->Link,
      "vmess://"
      "u%20u@[2001:db8::1]:8443?type=grpc&encryption=auto&security=none&serviceName=&mode=multi");
  EXPECT_EQ(vmessLink(nlohmann::json{{"add", "a"}, {"port", "x"}, {"id", "u"}}).error(),
            kKeyIncomplete);
  EXPECT_EQ(vmessLink(nlohmann::json{{"add", "a"}, {"port", 1}, {"id", "u"}, {"net", "quic"}})
                .error(),
            UnsupportedKey("VMess · quic"));
}

TEST(Keys, ListRules) {
  // The same key twice is taken once and not counted as skipped; unusable links are counted.
  const auto dup = ParseKeys("vless://u@a.example:1 vless://u@a.example:1 hy2://x@b.example:2");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->Keys.size(), 1u);
  EXPECT_EQ(dup->Skipped, 1);

  // A URL-safe Base64 list without padding.
  const auto wrapped = ParseKeys(
      "dmxlc3M6Ly91QGEuZXhhbXBsZTo0NDM_dHlwZT13cyNvbmUKdHJvamFuOi8vcEBiLmV4YW1wbGU6NDQzI3R3bw");
  ASSERT_TRUE(wrapped.has_value());
  ASSERT_EQ(wrapped->Keys.size(), 2u);
  EXPECT_EQ(wrapped->Keys[1].Name, "two");

  // Glued to a letter, a link is no key link.
  EXPECT_EQ(ParseKeys("xvless://u@a.example:1").error(), kNoKeys);
  EXPECT_EQ(ParseKeys("  ").error(), kEmptyText);
  EXPECT_EQ(ParseKeys("hysteria2://x@a.example:1").error(), UnsupportedKey("hysteria2"));

  std::string many;
  for (int i = 1; i <= 201; ++i) many += "trojan://p@h" + std::to_string(i) + ".example:443\n";
  const auto capped = ParseKeys(many);
  ASSERT_TRUE(capped.has_value());
  ASSERT_EQ(capped->Keys.size(), kMaxKeys);
  EXPECT_EQ(capped->Keys.back().Host, "h200.example");
}

TEST(Keys, LinksStartOnlyAtASchemeOfTheirOwn) {
  const struct {
    std::string text;
    std::vector<std::string> links;
  } cases[] = {
      {"Say VLESS://u@a.example:1 now", {"VLESS://u@a.example:1"}},
      {"xvless://u@a:1 a.vless://u@a:1 a+vless://u@a:1 -vless://u@a:1 7trojan://p@b:2", {}},
      {"(vless://u@a.example:1)", {"vless://u@a.example:1"}},
      {"vless:// trojan://p@b:2", {"trojan://p@b:2"}},
      {"https://a.example/x naive+https://u@n:1", {"naive+https://u@n:1"}},
      {"xss://a ss://YQ@s:1 ssr://x@r:1 socks5://s:1",
       {"ss://YQ@s:1", "ssr://x@r:1", "socks5://s:1"}},
      {"hy2://x@h:1#the name hysteria2://y@h:2", {"hy2://x@h:1#the name", "hysteria2://y@h:2"}},
      {"://vless://u@a:1", {"vless://u@a:1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyLinks(c.text), c.links) << c.text;
}

TEST(Keys, NamesAndIds) {
  const auto plain = ParseKey("trojan://pw@a.example:443");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Name, "a.example:443");
  EXPECT_EQ(plain->ID, "k-b35ba44ad159");
  EXPECT_NE(ParseKey("trojan://pw@a.example:443#other")->ID, plain->ID);
}

TEST(Keys, TextRoundTrips) {
  const auto keys = ParseKeys(
      "vless://u@a.example:443?type=ws#Имя с пробелом & знаки\n"
      "ss://aes-256-gcm:secret@b.example:8388#(в скобках)\n"
      "socks://c.example:1080");
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->Keys.size(), 3u);
  const std::string text = keys->Text();
  EXPECT_EQ(text.find('\n', text.rfind('\n') + 1), std::string::npos);
  EXPECT_EQ(
      keys->Keys[0].ShareText(),
      "vless://u@a.example:443?type=ws#%D0%98%D0%BC%D1%8F%20%D1%81%20%D0%BF%D1%80%D0%BE%D0%B1%D0%"
      "B5%D0%BB%D0%BE%D0%BC%20&%20%D0%B7%D0%BD%D0%B0%D0%BA%D0%B8");
  EXPECT_EQ(ParseKeys(text), keys);
}

TEST(Keys, Helpers) {
  EXPECT_EQ(decodeBase64Text("Zm9v\nYmFy"), "foobar");
  EXPECT_EQ(decodeBase64Text("Zm9vYg"), "foob");
  EXPECT_EQ(decodeBase64Text("-_8"), std::nullopt);  // not UTF-8
  EXPECT_EQ(decodeBase64Text("Zm9vY"), std::nullopt);
  EXPECT_EQ(decodeBase64Text("Zm9v!"), std::nullopt);
  EXPECT_EQ(decodeBase64Text(" \n"), std::nullopt);

  EXPECT_EQ(trimSentence("vless://u@a:1)."), "vless://u@a:1");
  EXPECT_EQ(trimSentence("vless://u@a:1#name (x) ) tail"), "vless://u@a:1#name (x)");
  EXPECT_EQ(trimSentence("vless://u@a:1#«цитата» конец»"), "vless://u@a:1#«цитата» конец");
  // Brackets pair by kind: "[" is no partner for ")".
  EXPECT_EQ(trimSentence("vless://u@a:1#name [x) y"), "vless://u@a:1#name [x");
  EXPECT_EQ(trimSentence("vless://u@a:1#a (b [c] d) e"), "vless://u@a:1#a (b [c] d) e");

  EXPECT_EQ(rawUser("vless://us%40er@host:1/p@x"), "us%40er");
  EXPECT_EQ(rawUser("vless://host:1"), "");
  EXPECT_EQ(escapeFragment("a b/é~"), "a%20b/%C3%A9~");
  EXPECT_EQ(keyStartAt("say vless://", 4), 5u);
  EXPECT_EQ(keyStartAt("a.vless://", 2), 0u);
  EXPECT_EQ(keyStartAt("socks5://", 0), 6u);
  EXPECT_EQ(keyStartAt("say VLESS://", 4), 5u);
}

TEST(Source, LinkOrKeys) {
  const auto keys = ParseSource("mervo://add?url=vless%3A%2F%2Fu%40a.example%3A443%23n");
  ASSERT_TRUE(keys.has_value());
  ASSERT_TRUE(keys->Keys.has_value());
  EXPECT_EQ(keys->Keys->Keys[0].Name, "n");

  const auto pasted = ParseSource("trojan://pw@a.example:443");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_TRUE(pasted->Keys.has_value());
  EXPECT_FALSE(pasted->Link.has_value());

  EXPECT_EQ(ParseSource("просто текст").error(), kNotALink);
  EXPECT_EQ(ParseSource("hysteria2://x@a.example:1").error(), UnsupportedKey("hysteria2"));
  EXPECT_EQ(ParseSource("").error(), kEmptyText);
}

}  // namespace
}  // namespace quv

namespace quv {
namespace {

TEST(SetupInput, NoiseNeverCrashes) {
  // 2 MiB of deterministic noise: NULs, broken UTF-8, scheme fragments and brackets.
  std::string noise;
  std::uint32_t state = 12345;
  const std::string_view pieces[] = {"vless://",
                                     "ss://",
                                     "@",
                                     "#",
                                     ":",
                                     "%",
                                     "%zz",
                                     "\xff",
                                     "«",
                                     ")",
                                     "\n",
                                     " ",
                                     "https://",
                                     "mervo://add?url=",
                                     std::string_view("\0", 1)};
  while (noise.size() < 2u << 20) {
    state = state * 1103515245u + 12345u;
    if (state % 3 == 0) {
      noise += pieces[(state >> 8) % std::size(pieces)];
    } else {
      noise += static_cast<char>(state >> 16);
    }
  }
  const auto keys = ParseKeys(noise);
  if (keys) {
    EXPECT_LE(keys->Keys.size(), kMaxKeys);
  }
  // A name with a long run of spaces is read in one pass (a rescan per space would never end).
  const auto spaced = ParseKeys("vless://u@a.example:1#a" + std::string(1u << 20, ' ') + "b");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->Keys[0].Name.size(), (1u << 20) + 2);

  // Whatever noise holds, the answer is the key reader's when keys were found, and otherwise one
  // of the fixed failures: never a text of its own.
  const auto source = ParseSource(noise);
  if (source && source->Keys) {
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*source->Keys, *keys);
  } else if (!source) {
    EXPECT_NE(source.error().Kind, FailureKind::Message) << source.error().Text;
  }
  EXPECT_FALSE(ClipboardLink(noise).has_value());
}

}  // namespace
}  // namespace quv
