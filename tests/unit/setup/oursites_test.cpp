/*
 * Checks how the service's host names are read from JSON, refused, put in force and picked up from
 * a hosts.json beside the program. HostsFromJson lays the members of a text over a base set and
 * gives either a new set or an error message. SetOurSites, or a load that succeeds, makes a set
 * the one in force. That set is shared by the whole process, so a test that replaces it puts back
 * the earlier set or the defaults at its end.
 */
#include "setup/oursites.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "net/http.hpp"
#include "setup/link.hpp"
#include "setup/roads.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

TEST(OurSites, MembersOverrideOnlyWhatTheyName) {
  const Hosts base = DefaultHosts();
  const auto h = HostsFromJson(
      R"({"apiHost":"127.0.0.1:8443","cinemaHosts":["c1.test","c2.test"],"unknown":1})", base);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->ApiHost, "127.0.0.1:8443");
  EXPECT_EQ(h->CinemaHosts, (std::array<std::string, 2>{"c1.test", "c2.test"}));
  // Comparing the whole struct shows that every host the text did not name kept its base value,
  // and that the unknown member was passed over instead of failing the read.
  Hosts expected = base;
  expected.ApiHost = h->ApiHost;
  expected.CinemaHosts = h->CinemaHosts;
  EXPECT_EQ(*h, expected);
  EXPECT_EQ(*HostsFromJson("{}", base), base);
}

TEST(OurSites, HostNamesAreReadInLowerCase) {
  // Every comparison is against lower-case names; a capital in the file would otherwise turn the
  // roads and the clipboard pick-up off without a word.
  const auto h = HostsFromJson(R"({
    "serviceDomains":["Quv.TEST","quvnet.test","CINEMA.test","app.test"],
    "subscriptionHosts":["Sub.Quv.Test","s.quv.test","sub.quvnet.test","s.quvnet.test"],
    "apiHost":"API.Quv.Test:8443","directApiHost":"Direct.Quvnet.Test",
    "releaseApiHost":"Rel.Quv.Test","cinemaHosts":["CINEMA.test","WWW.Cinema.Test"],
    "signInHosts":["ID.quv.test","Auth.Cinema.Test"],"resolverHost":"DNS.Resolver.Test",
    "resolverAddress":"2001:DB8::35","checkHost":"Check.Quv.Test",
    "webview2DownloadPage":"https://Example.TEST/Download?Id=AbC"})",
                               DefaultHosts());
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->ServiceDomains,
            (std::array<std::string, 4>{"quv.test", "quvnet.test", "cinema.test", "app.test"}));
  EXPECT_EQ(h->SubscriptionHosts[0], "sub.quv.test");
  EXPECT_EQ(h->ApiHost, "api.quv.test:8443");
  EXPECT_EQ(h->DirectApiHost, "direct.quvnet.test");
  EXPECT_EQ(h->ReleaseApiHost, "rel.quv.test");
  EXPECT_EQ(h->CinemaHosts, (std::array<std::string, 2>{"cinema.test", "www.cinema.test"}));
  EXPECT_EQ(h->SignInHosts, (std::array<std::string, 2>{"id.quv.test", "auth.cinema.test"}));
  EXPECT_EQ(h->ResolverHost, "dns.resolver.test");
  EXPECT_EQ(h->CheckHost, "check.quv.test");
  EXPECT_EQ(h->ResolverAddress, "2001:DB8::35");  // an address, kept as written
  EXPECT_EQ(h->WebView2DownloadPage, "https://Example.TEST/Download?Id=AbC");  // paths keep case

  // ClipboardLink and modeOf take no host set, so the one just read has to be put in force for
  // them to see it.
  const Hosts before = OurSites();
  SetOurSites(*h);
  EXPECT_TRUE(ClipboardLink("https://sub.quv.test/sub/AbCdEf123").has_value());
  http::Request api;
  api.Method = "GET";
  api.URL = *ParseUrl("https://www.quv.test/api/app/v1/profile");
  EXPECT_EQ(modeOf(api), RoadMode::Race);
  SetOurSites(before);
}

TEST(OurSites, RefusesABadFileWhole) {
  const Hosts base = DefaultHosts();
  // A list fails both for a wrong count and for an empty item: ["a",""] has the right two entries,
  // one of them empty. In the third case a good apiHost does not save the file from the short list
  // beside it.
  const struct {
    std::string text, message;
  } cases[] = {
      {"{", "адреса сервиса: файл не читается как объект JSON"},
      {"[]", "адреса сервиса: файл не читается как объект JSON"},
      {R"({"apiHost":"a.test","serviceDomains":["a","b","c"]})",
       "адреса сервиса: в \"serviceDomains\" должно быть 4 непустых строки"},
      {R"({"signInHosts":["a",""]})",
       "адреса сервиса: в \"signInHosts\" должно быть 2 непустых строки"},
      {R"({"checkHost":7})", "адреса сервиса: \"checkHost\" должен быть непустой строкой"},
      {R"({"resolverAddress":""})",
       "адреса сервиса: \"resolverAddress\" должен быть непустой строкой"},
  };
  for (const auto& c : cases) {
    const auto h = HostsFromJson(c.text, base);
    ASSERT_FALSE(h.has_value()) << c.text;
    EXPECT_EQ(h.error(), c.message);
  }
}

TEST(OurSites, LoadChangesTheHostsInForceOnlyWhenGood) {
  test::TempDir dir;
  const Hosts before = OurSites();
  // The apiHost here is good and the list is short. If members were applied as they are read,
  // x.test would be in force and the comparison below would fail.
  writeFile(dir.File("bad.json"), R"({"apiHost":"x.test","subscriptionHosts":["one"]})");
  EXPECT_FALSE(LoadOurSites(dir.File("bad.json")).has_value());
  EXPECT_FALSE(LoadOurSites(dir.File("missing.json")).has_value());
  EXPECT_EQ(OurSites(), before);

  writeFile(dir.File("good.json"), R"({"apiHost":"x.test"})");
  ASSERT_TRUE(LoadOurSites(dir.File("good.json")).has_value());
  EXPECT_EQ(OurSites().ApiHost, "x.test");
  SetOurSites(before);
}

TEST(OurSites, TheCompiledInDeploymentIsAccepted) {
  // A build configured with a hosts file the reader refuses would ship the placeholders.
  const auto compiled = CompiledHosts();
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  // DefaultHosts has no way to report an error, so this equality is what shows that the
  // compiled-in set is really the one it returns.
  EXPECT_EQ(DefaultHosts(), *compiled);
}

TEST(OurSites, AHostsFileBesideTheProgramIsOptional) {
  test::TempDir dir;
  // quv.exe is not created: its path only tells which directory to look in.
  const std::string program = dir.File("quv.exe");
  SetOurSites(DefaultHosts());
  // Three outcomes are told apart: false for no file, true for a file put in force, an error for a
  // file that was refused.
  EXPECT_EQ(LoadHostsBeside(program), false);
  writeFile(dir.File("hosts.json"), R"({"apiHost":"api.stand.test"})");
  EXPECT_EQ(LoadHostsBeside(program), true);
  EXPECT_EQ(OurSites().ApiHost, "api.stand.test");
  writeFile(dir.File("hosts.json"), R"({"apiHost":""})");
  EXPECT_FALSE(LoadHostsBeside(program).has_value());
  EXPECT_EQ(OurSites().ApiHost, "api.stand.test");  // nothing changed
  SetOurSites(DefaultHosts());
}

}  // namespace
}  // namespace quv
