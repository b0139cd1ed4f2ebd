#include "app/views/navigation.hpp"

#include <gtest/gtest.h>

#include "setup/oursites.hpp"

namespace quv {
namespace {

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    Hosts hosts = PlaceholderHosts();
    hosts.CinemaHosts = {"kino.quv.example", "www.kino.quv.example"};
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
      {"HTTPS://WWW.Kino.Quv.Example/Film/42?t=1", "HTTPS://WWW.Kino.Quv.Example/Film/42?t=1"},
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
  for (const auto& c : cases) EXPECT_EQ(pageFor(c.arg), c.page) << c.arg;
}

TEST_F(Navigation, FirstSegmentIsLowerCasedAndStopsAtQueryOrFragment) {
  EXPECT_EQ(firstSegment("https://kino.quv.example/Watch/1"), "watch");
  EXPECT_EQ(firstSegment("https://kino.quv.example/search?q=a/b"), "search");
  // The path ends at "#", so the slash inside the fragment starts no segment.
  EXPECT_EQ(firstSegment("https://kino.quv.example/#x/y"), "");
  EXPECT_EQ(firstSegment("https://other.example/watch/1"), "");
}

}  // namespace
}  // namespace quv
