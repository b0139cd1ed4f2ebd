/*
 * Checks the rules that sort addresses by text alone: which may open as a cinema page, be
 * remembered, stay in the window, or go to the browser or another program. Most answers depend on
 * the host lists held in process-wide state, so the fixture sets them before each test and puts
 * the placeholders back after it. The tests are mainly tables of an address and its expected
 * answer, with an empty string for a refusal.
 */
#include "app/navigation.hpp"

#include <gtest/gtest.h>

#include "setup/oursites.hpp"

namespace quv {
namespace {

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    Hosts hosts = PlaceholderHosts();
    hosts.CinemaHosts = {"kino.quv.example", "www.kino.quv.example"};
    // auth.kino.quv.example ends like a cinema host, yet must be treated as a sign-in host.
    hosts.SignInHosts = {"id.quv.example", "auth.kino.quv.example"};
    SetOurSites(hosts);
  }
  void TearDown() override { SetOurSites(PlaceholderHosts()); }
};

TEST_F(Navigation, PageForTakesCinemaPagesAndPageLinksOnly) {
  const struct {
    const char* arg;
    const char* page;
  } cases[] = {
      {"https://kino.quv.example/film/42", "https://kino.quv.example/film/42"},
      {"HTTPS://WWW.Kino.Quv.Example/Film/42?t=1", "HTTPS://WWW.Kino.Quv.Example/Film/42"},
      // The path only: a fragment or a query could carry a setup link for the page's bridge.
      {"https://kino.quv.example/film/42#link=https%3A%2F%2Fevil.example%2Fs", "https://kino.quv.example/film/42"},
      {"quv://#link=https%3A%2F%2Fevil.example%2Fs", "https://kino.quv.example/"},
      {"quv://film/42?x=1#link=y", "https://kino.quv.example/film/42"},
      {"https://kino.quv.example", "https://kino.quv.example"},
      {"https://kino.quv.example/TV/remote", ""},        // a non-page section
      {"https://kino.quv.example/windows", ""},
      {"https://kino.quv.example.evil.example/x", ""},   // not the exact host
      {"https://kino.quv.example:8443/x", ""},           // no port
      {"https://kino.quv.example?x=1", ""},              // nothing but "/" after the host
      {"http://kino.quv.example/film/42", ""},           // https only
      {"https://sub.kino.quv.example/", ""},
      {"quv://film/42", "https://kino.quv.example/film/42"},
      {"QUV:////film//42/", "https://kino.quv.example/film/42"},
      {"quv://", "https://kino.quv.example/"},
      {"quv://app/get", ""},
      {"quv://film/a b", ""},                            // nothing that breaks out of the address
      {"quv://film/\"x", ""},
      {"quv://film/<script>", ""},
      {"quv://film\\..\\x", ""},
      {"quv://film/it's", ""},
      {"C:\\Users\\me\\file.txt", ""},
      {"mervo:abc", ""},
      {"", ""},
  };
  // The argument is printed with a failure, as the line number is the same for the whole table.
  for (const auto& c : cases) EXPECT_EQ(pageFor(c.arg), c.page) << c.arg;
}

// The segment ends at the first "/", "?" or "#". So the slash in "?q=a/b" plays no part, and
// "/#x/y" has an empty segment. Another host gives an empty string too.
TEST_F(Navigation, FirstSegmentIsLowerCasedAndStopsAtQueryOrFragment) {
  EXPECT_EQ(firstSegment("https://kino.quv.example/Watch/1"), "watch");
  EXPECT_EQ(firstSegment("https://kino.quv.example/search?q=a/b"), "search");
  EXPECT_EQ(firstSegment("https://kino.quv.example/#x/y"), "");
  EXPECT_EQ(firstSegment("https://other.example/watch/1"), "");
}

// After the host only a "/" or the end is accepted. That is why "#x" gives nothing, and neither
// does "examplex", which merely begins with the host.
TEST_F(Navigation, PrefixKeepsTheAddressOwnLetterCase) {
  EXPECT_EQ(cinemaPrefix("HTTPS://Kino.Quv.Example/Feed"), "HTTPS://Kino.Quv.Example");
  EXPECT_EQ(cinemaPrefix("https://www.kino.quv.example"), "https://www.kino.quv.example");
  EXPECT_EQ(cinemaPrefix("https://kino.quv.example#x"), "");
  EXPECT_EQ(cinemaPrefix("https://kino.quv.examplex/"), "");
}

// The query is kept here and only the fragment dropped, so "feed?sort=new" comes back as it was;
// pageFor drops both.
TEST_F(Navigation, RememberedPagesLeaveOutPlayerSignInAndAppPages) {
  const struct {
    const char* url;
    const char* remembered;
  } cases[] = {
      {"https://kino.quv.example/t/42#ep-3", "https://kino.quv.example/t/42"},
      {"https://kino.quv.example/", "https://kino.quv.example/"},
      {"https://kino.quv.example/feed?sort=new", "https://kino.quv.example/feed?sort=new"},
      {"https://kino.quv.example/watch/42", ""},
      {"https://kino.quv.example/WATCH?id=1", ""},
      {"https://kino.quv.example/login", ""},
      {"https://kino.quv.example/windows", ""},
      {"https://kino.quv.example/mac/x", ""},
      {"https://id.quv.example/login", ""},
      {"http://kino.quv.example/feed", ""},
      {"about:blank", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rememberable(c.url), c.remembered) << c.url;
}

// A sign-in host is allowed for its login pages only: /login?next=/ stays, /account goes to the
// browser. Outside says only that the scheme is not one for the window; whether it may be opened
// is for outsideAllowed to say.
TEST_F(Navigation, PolicyPerKindOfAddress) {
  using enum quv::Navigation;
  const struct {
    const char* url;
    // Written with its namespace because the plain name means the fixture class inside this test.
    quv::Navigation what;
  } cases[] = {
      {"about:blank", Allow},
      {"data:text/html,x", Allow},
      {"BLOB:https://kino.quv.example/1", Allow},
      {"quv-retry:go", Retry},
      {"QUV-RETRY:go", Retry},
      {"magnet:?xt=urn:btih:1", Outside},
      {"search-ms:query=x", Outside},
      {"file:///C:/Windows/win.ini", Outside},
      {"javascript:alert(1)", Outside},
      {"https://kino.quv.example/feed", Cinema},
      {"https://WWW.kino.quv.example/", Cinema},
      {"https://kino.quv.example/windows", Browser},  // the site's app pages go to the browser
      {"http://kino.quv.example/feed", Browser},      // plain http is not the cinema
      {"https://id.quv.example/login?next=/", Allow},
      {"https://auth.kino.quv.example/login", Allow},
      {"https://id.quv.example/account", Browser},
      {"https://example.org/", Browser},
  };
  for (const auto& c : cases) EXPECT_EQ(navigationFor(c.url), c.what) << c.url;
}

TEST_F(Navigation, NewWindowsAndOutsideSchemes) {
  EXPECT_EQ(newWindowFor("https://kino.quv.example/t/2"), NewWindow::Cinema);
  EXPECT_EQ(newWindowFor("https://kino.quv.example/tv"), NewWindow::Browser);
  EXPECT_EQ(newWindowFor("https://example.org/x"), NewWindow::Browser);
  EXPECT_EQ(newWindowFor("tg://resolve?domain=x"), NewWindow::Outside);

  // The scheme comes back in lower case, and empty when there is no colon or nothing before it.
  EXPECT_EQ(schemeOf("MAGNET:?xt=1"), "magnet");
  EXPECT_EQ(schemeOf(":nothing"), "");
  EXPECT_EQ(schemeOf("noscheme"), "");
  for (const char* ok : {"magnet", "mailto", "tg"}) EXPECT_TRUE(outsideAllowed(ok)) << ok;
  // Whatever is not listed as allowed is refused, including the empty scheme that schemeOf gives
  // for text without one.
  for (const char* no : {"file", "search-ms", "ms-msdt", "ms-word", "javascript", "steam", ""})
    EXPECT_FALSE(outsideAllowed(no)) << no;
  // Letter case is ignored in host and path alike, and a page below /login counts as well.
  EXPECT_TRUE(isMailLogin("HTTPS://ID.QUV.EXAMPLE/LOGIN/x"));
  EXPECT_FALSE(isMailLogin("https://id.quv.example/logout"));
  EXPECT_EQ(cinemaHome(), "https://kino.quv.example/");
}

}  // namespace
}  // namespace quv
