#include "setup/link.hpp"

#include <gtest/gtest.h>

#include "setup/oursites.hpp"

namespace quv {
namespace {

// H: a host under the service domains; S: a subscription host; F: a stranger's host.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    Hosts h = DefaultHosts();
    h.ServiceDomains = {"quv.test", "quvnet.test", "cinema.test", "app.test"};
    h.SubscriptionHosts = {"sub.quv.test", "s.quv.test", "sub.quvnet.test", "s.quvnet.test"};
    SetOurSites(h);
  }
  void TearDown() override { SetOurSites(DefaultHosts()); }
};

std::string parsed(std::string_view text) {
  const auto link = ParseLink(text);
  return link ? link->URL : "error: " + link.error().Text;
}

TEST_F(Links, ParseLinkForms) {
  const std::string notALink = std::string("error: ") + kNotALink.Text;
  const struct {
    std::string text, want;
  } cases[] = {
      {"https://sub.quv.test/sub/T", "https://sub.quv.test/sub/T"},
      {"  https://sub.quv.test/sub/T.  ", "https://sub.quv.test/sub/T"},
      {"mervo://add?url=https%3A%2F%2Fsub.quv.test%2Fsub%2FT", "https://sub.quv.test/sub/T"},
      {"MERVO://ADD?url=https%3A%2F%2Fsub.quv.test%2Fsub%2FT", "https://sub.quv.test/sub/T"},
      {"mervo://add?x=1", notALink},
      {"mervo://other?url=https%3A%2F%2Fsub.quv.test%2Fsub%2FT", notALink},
      {"http://sub.quv.test/sub/T", std::string("error: ") + kNeedHttps.Text},
      {"https://h.quv.test/sub/", notALink},
      {"https://h.quv.test/sub/T/", "https://h.quv.test/sub/T/"},
      {"https://h.quv.test/other/T", notALink},
      {"https://f.test/x", "https://f.test/x"},
      {"https://f.test/", notALink},
      {"мой ключ: https://f.test/x спасибо", notALink},
      {"мой ключ: https://f.test/get/SUB123 спасибо", "https://f.test/get/SUB123"},
      {"Вот ссылка: https://sub.quv.test/sub/T.", "https://sub.quv.test/sub/T"},
      {"«https://sub.quv.test/sub/T»", "https://sub.quv.test/sub/T"},
      {"https://h.quv.test/i/abc", std::string("error: ") + kInvite.Text},
      {"приходи https://h.quv.test/i/abc !", std::string("error: ") + kInvite.Text},
      {"https://h.quv.test/i/", notALink},
      {"https://f.test/i/abc", "https://f.test/i/abc"},  // a stranger's link is no invite
      {"ftp://sub.quv.test/sub/T", notALink},
      {"  \n ", std::string("error: ") + kEmptyText.Text},
      {"...", std::string("error: ") + kEmptyText.Text},
      {"просто текст", notALink},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

TEST_F(Links, BearerAndCabinet) {
  const auto ours = ParseLink("https://h.quv.test:8443/sub/T%2B1/");
  ASSERT_TRUE(ours.has_value());
  EXPECT_TRUE(ours->IsOurs());
  EXPECT_EQ(ours->Bearer(), "T+1");
  EXPECT_EQ(ours->Cabinet(), "https://h.quv.test:8443/lk/T+1");

  const auto spaced = ParseLink("https://sub.quv.test/sub/a%20b%3Fc");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->Cabinet(), "https://sub.quv.test/lk/a%20b%3Fc");

  const auto foreign = ParseLink("https://f.test/sub/T");
  ASSERT_TRUE(foreign.has_value());
  EXPECT_FALSE(foreign->IsOurs());
  EXPECT_EQ(foreign->Bearer(), "");
  EXPECT_EQ(foreign->Cabinet(), "");
}

TEST_F(Links, ClipboardTakesOnlyBareStrictLinks) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"https://sub.quv.test/sub/Tok-en_1", true},
      {" https://S.QUV.TEST/sub/T\n", true},
      {"https://sub.quv.test:443/sub/T", true},
      {"https://sub.quv.test:8443/sub/T", false},
      {"https://sub.quv.test/sub/T?x=1", false},
      {"https://sub.quv.test/sub/T#f", false},
      {"https://u@sub.quv.test/sub/T", false},
      {"https://sub.quv.test/sub/T more", false},
      {"https://x.sub.quv.test/sub/T", false},  // sub-domains are not subscription hosts
      {"https://h.quv.test/sub/T", false},      // ours, but not a subscription host
      {"https://sub.quv.test/sub/" + std::string(128, 'a'), true},
      {"https://sub.quv.test/sub/" + std::string(129, 'a'), false},
      {"https://sub.quv.test/sub/T/", false},
      {"https://sub.quv.test/sub/a%2Fb", false},
      {"http://sub.quv.test/sub/T", false},
      {"https://sub.quv.test/sub/" + std::string(1025 - 25, 'a'), false},  // 1025 bytes
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipboardLink(c.text).has_value(), c.ok) << c.text;
}

TEST_F(Links, Helpers) {
  EXPECT_TRUE(IsOurHost("QUV.test"));
  EXPECT_TRUE(IsOurHost("a.b.quvnet.test"));
  EXPECT_FALSE(IsOurHost("evilquv.test"));
  EXPECT_FALSE(IsOurHost("quv.test.evil"));

  EXPECT_EQ(mervoInner("mervo://add?u=1&url=vless%3A%2F%2Fk&url=2"), "vless://k");
  EXPECT_EQ(mervoInner("mervo://add?URL=x"), "");
  EXPECT_EQ(mervoInner("mervo://add"), "");

  EXPECT_EQ(embeddedLinks("x HTTPS://a.test/1, и https://b.test/«2» mervo://add?url=q; https://"),
            (std::vector<std::string>{"HTTPS://a.test/1", "https://b.test/", "mervo://add?url=q"}));
}

TEST_F(Links, RedactedShowsNoTokenOfAnyHost) {
  const struct {
    std::string link, want;
  } cases[] = {
      // Ours: the first segment names the kind of link, the token follows it.
      {"https://sub.quv.test/sub/T0k3n", "https://sub.quv.test/sub/***"},
      {"https://sub.quv.test:8443/sub/T0k3n/x", "https://sub.quv.test:8443/sub/***"},
      // A stranger's link may carry its token anywhere: host and port only.
      {"https://p.example/AbCdToken/", "https://p.example/***"},
      {"https://p.example:8443/AbCdToken", "https://p.example:8443/***"},
      {"https://p.example/get/SUB123?token=x", "https://p.example/***"},
  };
  for (const auto& c : cases) {
    const auto link = ParseLink(c.link);
    ASSERT_TRUE(link.has_value()) << c.link;
    EXPECT_EQ(link->Redacted(), c.want) << c.link;
  }
}

}  // namespace
}  // namespace quv
