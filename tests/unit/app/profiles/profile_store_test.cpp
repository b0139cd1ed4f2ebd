#include "app/profiles/profile_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "fake_secrets.hpp"
#include "fake_time.hpp"
#include "fake_transport.hpp"
#include "setup/oursites.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeTransport;
using test::SeenRequest;

constexpr const char* kLink = "https://api.quv.example/sub/tok123";
constexpr const char* kOtherLink = "https://api.quv.example/sub/tok456";
constexpr const char* kForeignLink = "https://panel.other.example.org/sub/x";
// The number 1.50 is deliberate: parsing and writing the JSON again would normally give 1.5, so an
// equal file shows that the text was copied and not rebuilt.
constexpr const char* kConfig = R"({"outbounds":[{"tag":"de","protocol":"vless"}],"n":1.50})";
constexpr const char* kKeys = "vless://0b7e9d1c-2f4a-4c3e-9a8b-1d2e3f4a5b6c@de.example.net:443"
                              "?security=tls&type=tcp#Berlin";

// The configuration is spliced in as raw JSON, so it has to be valid JSON itself. An empty one
// leaves the "xray" field out altogether, which stands for a service that sends no configuration.
std::string envelope(std::string_view title, std::string_view config, int refreshHours = 6) {
  std::string body = R"({"ok":true,"state":"active","title":")" + std::string(title) +
                     R"(","refresh_h":)" + std::to_string(refreshHours) +
                     R"(,"entrances":[{"id":"de","tag":"DE","node":"de","path":"https"}])";
  if (!config.empty()) body += R"(,"xray":)" + std::string(config);
  return body + "}";
}

// Everything a profile needs around it. Profiles from open() use the client by pointer and count
// into `changes` through a captured `this`, so a Store has to outlive them: declare it first. The
// transport looks up `answer` at each request, so a test can change the reply after the store is
// open.
struct Store {
  test::TempDir dir;
  test::FakeSecrets secrets;
  test::ManualTime time;
  std::function<FakeReply(const SeenRequest&)> answer = [](const SeenRequest&) {
    return FakeReply{.body = envelope("Семья", kConfig)};
  };
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(
      [this](const SeenRequest& r) { return answer(r); });
  // This has to stay below `transport`: members are initialised in the order of declaration, and
  // the client would otherwise take a pointer that is not set yet.
  Client client{.Identity = {}, .Pause = 0ms, .Transport = transport};
  int changes = 0;

  Store() { SetOurSites(DefaultHosts()); }

  // Each call makes a new Profile over the same folder and secrets. A second call therefore acts
  // as a restart of the program and shows what really reached the disk.
  std::unique_ptr<Profile> open() {
    auto p = NewProfile(dir.Path(), secrets, &client, time);
    p->OnChange = [this] { ++changes; };
    return p;
  }
  std::string file(std::string_view name) const { return test::Slurp(dir.File(name)); }
  bool exists(std::string_view name) const {
    return std::filesystem::exists(PathFromUtf8(dir.File(name)));
  }
};

TEST(ProfileStore, AddingALinkStoresTheSecretTheConfigurationAndTheProfile) {
  Store s;
  auto p = s.open();
  // Pinned before the add, so that the empty pin checked below shows that a new setup drops the
  // old choice.
  p->SetPinned("old");
  ASSERT_TRUE(p->Add(Context(), std::string("  ") + kLink + "\n").has_value());

  // The spaces and the line break around the pasted link are gone.
  EXPECT_EQ(s.secrets.Read(kLinkSecret), kLink);
  EXPECT_EQ(s.file("config.json"), kConfig);  // exactly as the service wrote it
  ASSERT_TRUE(p->Server().has_value());
  EXPECT_EQ(p->Server()->Title, "Семья");
  // The profile in memory does not carry the configuration; callers get it from Config().
  EXPECT_TRUE(p->Server()->XrayConfig.empty());
  EXPECT_EQ(p->Pinned(), "");
  EXPECT_TRUE(p->HasLink());
  EXPECT_FALSE(p->IsKeys());
  EXPECT_FALSE(p->IsStale());
  EXPECT_TRUE(p->IsCurrent(kLink));
  EXPECT_FALSE(p->IsCurrent(kOtherLink));
  EXPECT_EQ(p->CabinetURL(), "https://api.quv.example/lk/tok123");
  EXPECT_GE(s.changes, 1);

  // Neither the configuration nor the link's token may leak into profile.json: the first belongs
  // in config.json, the second only in the secrets.
  const std::string meta = s.file("profile.json");
  EXPECT_EQ(meta.find("outbounds"), std::string::npos);
  EXPECT_EQ(meta.find("tok123"), std::string::npos);
  EXPECT_NE(meta.find("\"refreshedAt\": 1800000000"), std::string::npos) << meta;

  // A second start reads the same store back.
  auto again = s.open();
  EXPECT_EQ(again->Server(), p->Server());
  EXPECT_FALSE(again->IsStale());
  EXPECT_EQ(again->Config(), kConfig);
}

TEST(ProfileStore, PastedKeysAreStoredAsTextAndNeverRefreshed) {
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kKeys).has_value());
  const std::optional<std::string> secret = s.secrets.Read(kLinkSecret);
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->rfind("vless://", 0), 0u);
  EXPECT_TRUE(p->IsKeys());
  EXPECT_FALSE(p->Config().empty());
  EXPECT_EQ(p->Server()->Title, "Berlin");  // one key: its own name
  EXPECT_EQ(p->CabinetURL(), "");

  // Keys have no refresh period: even after 1000 hours they are not stale, and Refresh reports
  // success (an empty text) without sending a request.
  s.time.Advance(1000h);
  EXPECT_FALSE(p->IsStale());
  EXPECT_EQ(p->Refresh(Context()), "");
  EXPECT_TRUE(s.transport->Seen().empty());
}

TEST(ProfileStore, AFailedAddKeepsTheStoreAsItWas) {
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());
  // Kept for comparison: after all the failures below, profile.json has to be the same text,
  // including its refresh time.
  const std::string meta = s.file("profile.json");

  // The fetch fails: its failure comes back unchanged.
  s.answer = [](const SeenRequest&) { return FakeReply{.status = 429}; };
  auto failed = p->Add(Context(), kOtherLink);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kTooManyTries);
  // The text is not a setup at all.
  EXPECT_EQ(p->Add(Context(), "   ").error().Kind, FailureKind::EmptyText);
  // The secret cannot be stored: the fetched profile is not applied.
  s.answer = [](const SeenRequest&) { return FakeReply{.body = envelope("Другая", "{}")}; };
  // The fetch succeeds here and only the storing fails, so the new title and configuration are
  // already at hand and still must not be applied.
  s.secrets.failWrites = true;
  EXPECT_EQ(p->Add(Context(), kOtherLink).error(), kNotSaved);
  s.secrets.failWrites = false;
  // The configuration cannot be written (held open by another program): the new link is not
  // kept beside the old configuration either.
  {
    // The block lasts until the closing brace. Both kinds of setup are tried under it, since each
    // would replace the secret as well as the file; the secret checked afterwards must still be
    // the first link.
    test::WriteBlock block(s.dir.File("config.json"));
    EXPECT_EQ(p->Add(Context(), kOtherLink).error(), kNotSaved);
    EXPECT_EQ(p->Add(Context(), kKeys).error(), kNotSaved);
  }

  EXPECT_EQ(s.secrets.Read(kLinkSecret), kLink);
  EXPECT_EQ(s.file("config.json"), kConfig);
  EXPECT_EQ(p->Config(), kConfig);
  EXPECT_EQ(s.file("profile.json"), meta);
  EXPECT_EQ(p->Server()->Title, "Семья");
  EXPECT_FALSE(p->IsStale());

  // The same on a first add: no setup at all afterwards.
  Store first;
  auto q = first.open();
  // Here the block stays for the rest of the test. There is no earlier setup to fall back on, so
  // the link must not stay in the secrets, where it would make HasLink() true with no
  // configuration beside it.
  test::WriteBlock block(first.dir.File("config.json"));
  EXPECT_EQ(q->Add(Context(), kLink).error(), kNotSaved);
  EXPECT_FALSE(q->HasLink());
  EXPECT_FALSE(q->Server().has_value());
  EXPECT_EQ(q->Config(), "");
  EXPECT_FALSE(first.exists("profile.json"));
}

TEST(ProfileStore, DamagedFilesReadAsAnEmptyStoreAndLoseNothingElse) {
  const std::string good =
      R"({"profile":{"title":"Семья","entrances":null},"refreshedAt":1799990000,"pinned":"de"})";
  struct Case {
    const char* name;
    std::string meta;
  } cases[] = {
      {"not JSON", "это не json"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"an array", "[1,2]"},
      {"profile of the wrong type", R"({"profile":5})"},
      {"refreshedAt of the wrong type", R"({"profile":{"title":"x"},"refreshedAt":"soon"})"},
      {"pinned of the wrong type", R"({"pinned":["de"]})"},
      {"binary", std::string("\0\xff\xfe{", 4)},
      // Larger than any answer could make it: not read at all (a 60 MiB one took 1.6 s and
      // about 1 GB at start).
      {"over 8 MiB", R"({"profile":{"title":"Семья","x":")" + std::string(8u << 20, 'a') +
                         R"("},"pinned":"de"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    writeFile(s.dir.File("profile.json"), c.meta);
    writeFile(s.dir.File("config.json"), kConfig);
    ASSERT_TRUE(s.secrets.Write(kLinkSecret, kLink).has_value());
    auto p = s.open();
    EXPECT_FALSE(p->Server().has_value());
    EXPECT_EQ(p->Pinned(), "");
    EXPECT_TRUE(p->IsStale());  // a link without a profile is fetched at the next chance
    EXPECT_EQ(p->Config(), kConfig);
    EXPECT_TRUE(p->HasLink());
  }
  // The good record reads whole.
  Store s;
  writeFile(s.dir.File("profile.json"), good);
  auto p = s.open();
  ASSERT_TRUE(p->Server().has_value());
  EXPECT_EQ(p->Server()->Title, "Семья");
  EXPECT_EQ(p->Pinned(), "de");
}

TEST(ProfileStore, StalenessFollowsTheRefreshPeriod) {
  Store s;
  auto p = s.open();
  EXPECT_FALSE(p->IsStale());  // no setup: nothing to refresh
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());

  // The envelope's default period is 6 hours. An age of exactly 6 hours is still fresh; one second
  // more is stale.
  s.time.Advance(6h);
  EXPECT_FALSE(p->IsStale());
  s.time.Advance(1s);
  EXPECT_TRUE(p->IsStale());

  ASSERT_EQ(p->Refresh(Context()), "");
  EXPECT_FALSE(p->IsStale());
  // The mark is kept in memory only, which is why a store opened anew does not see it.
  p->MarkStale();
  EXPECT_TRUE(p->IsStale());
  EXPECT_EQ(s.open()->IsStale(), false);  // the file still holds the last time

  // A period of 0 hours counts as one.
  s.answer = [](const SeenRequest&) { return FakeReply{.body = envelope("Семья", kConfig, 0)}; };
  // With 0 taken as it stands, the profile would be stale at once. Counted as one hour, it is
  // fresh at 59 minutes and stale at 61.
  ASSERT_EQ(p->Refresh(Context()), "");
  s.time.Advance(59min);
  EXPECT_FALSE(p->IsStale());
  s.time.Advance(2min);
  EXPECT_TRUE(p->IsStale());

  // Stamped by a clock that ran ahead: refreshed at the next chance, not years later.
  ASSERT_EQ(p->Refresh(Context()), "");
  // The stamp now lies a year in the future, so the age is negative. Compared with the period
  // alone, it would look fresh until the clock caught up.
  s.time.SetNow(s.time.Now() - 24h * 365);
  EXPECT_TRUE(p->IsStale());
}

TEST(ProfileStore, RefreshKeepsTheOldSetupWhenItFailsAndRunsOnlyOnce) {
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());

  s.answer = [](const SeenRequest&) { return FakeReply{.status = 429}; };
  EXPECT_EQ(p->Refresh(Context()), kTooManyTries.Text);
  EXPECT_EQ(p->Config(), kConfig);
  EXPECT_FALSE(p->Refreshing());

  // A second refresh while one runs returns at once without fetching.
  Signal inside, release;
  // The first refresh is held inside its fetch, so the second call is certain to meet a running
  // one. The wait ends after 20 s, so a broken test fails and does not hang.
  s.answer = [&](const SeenRequest&) {
    inside.Fire();
    release.WaitFor(20s);
    return FakeReply{.body = envelope("Семья", "")};
  };
  std::thread first([&] { EXPECT_EQ(p->Refresh(Context()), ""); });
  const bool entered = inside.WaitFor(20s);
  // Not an ASSERT yet: returning here would destroy a thread that has not been joined, which ends
  // the whole program. The ASSERT comes after the join.
  EXPECT_TRUE(entered) << "the first refresh never fetched";
  EXPECT_TRUE(p->Refreshing());
  // Counted while the first request is held, so an unchanged count shows that the second call sent
  // none.
  const std::size_t seen = s.transport->Seen().size();
  EXPECT_EQ(p->Refresh(Context()), "");
  EXPECT_EQ(s.transport->Seen().size(), seen);
  release.Fire();
  first.join();
  ASSERT_TRUE(entered);

  // That profile carried no configuration: the old one is gone, not left to run.
  EXPECT_FALSE(s.exists("config.json"));
  EXPECT_EQ(p->Config(), "");
  EXPECT_TRUE(p->Server().has_value());
}

// A configuration that could not be written is not stamped fresh: the old one would otherwise run
// on for the whole refresh period.
TEST(ProfileStore, ARefreshWhoseConfigurationIsNotWrittenStaysStale) {
  constexpr const char* kNewer = R"({"outbounds":[],"n":2})";
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());
  // Seven hours is past the 6 hour period, so the profile is stale before the refresh and stays so
  // only if the failed one leaves the refresh time alone.
  s.time.Advance(7h);
  const std::string meta = s.file("profile.json");
  s.answer = [&](const SeenRequest&) { return FakeReply{.body = envelope("Новая", kNewer)}; };
  {
    test::WriteBlock block(s.dir.File("config.json"));
    EXPECT_EQ(p->Refresh(Context()), kNotSaved.Text);
  }
  EXPECT_TRUE(p->IsStale());
  EXPECT_EQ(p->Config(), kConfig);
  EXPECT_EQ(s.file("config.json"), kConfig);
  EXPECT_EQ(p->Server()->Title, "Семья");
  EXPECT_EQ(s.file("profile.json"), meta);
  EXPECT_FALSE(p->Refreshing());

  // Tried again, it applies.
  EXPECT_EQ(p->Refresh(Context()), "");
  EXPECT_FALSE(p->IsStale());
  EXPECT_EQ(s.file("config.json"), kNewer);
  EXPECT_EQ(p->Server()->Title, "Новая");
}

TEST(ProfileStore, RememberTakesOnlyANewLinkOfOurs) {
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());
  p->SetPinned("de");
  // OnChange calls so far; a Remember that is turned down must not add to them.
  const int before = s.changes;

  p->Remember(kLink);          // already stored
  p->Remember(kForeignLink);   // not ours
  p->Remember("не ссылка");
  EXPECT_EQ(s.changes, before);
  EXPECT_EQ(p->Config(), kConfig);
  EXPECT_EQ(p->Pinned(), "de");

  // A link that cannot be stored changes nothing: the setup in place stays whole.
  s.secrets.failWrites = true;
  p->Remember(kOtherLink);
  s.secrets.failWrites = false;
  EXPECT_EQ(s.changes, before);
  EXPECT_EQ(s.secrets.Read(kLinkSecret), kLink);
  EXPECT_EQ(s.file("config.json"), kConfig);
  EXPECT_EQ(p->Pinned(), "de");

  // Accepting a new link drops everything that belonged to the old one: the configuration, the
  // profile and the pin. The link then stands without a profile, which counts as stale, so the
  // fetching is left to the next refresh.
  p->Remember(kOtherLink);
  EXPECT_EQ(s.secrets.Read(kLinkSecret), kOtherLink);
  EXPECT_FALSE(s.exists("config.json"));
  EXPECT_FALSE(p->Server().has_value());
  EXPECT_EQ(p->Pinned(), "");
  EXPECT_TRUE(p->IsStale());
  EXPECT_GT(s.changes, before);
  EXPECT_TRUE(s.transport->Seen().size() == 1u);  // nothing fetched by Remember
}

TEST(ProfileStore, ForgetRemovesEverything) {
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());
  p->SetPinned("de");
  p->Forget();
  EXPECT_FALSE(p->HasLink());
  EXPECT_FALSE(s.exists("config.json"));
  EXPECT_FALSE(p->Server().has_value());
  EXPECT_EQ(p->Pinned(), "");
  // A new store over the same folder shows that the profile is gone from the disk too. It is not
  // stale, because without a link there is nothing to fetch.
  auto again = s.open();
  EXPECT_FALSE(again->Server().has_value());
  EXPECT_FALSE(again->IsStale());
}

TEST(ProfileStore, LosingTheSecretsLeavesTheProfileButNoLink) {
  Store s;
  auto p = s.open();
  ASSERT_TRUE(p->Add(Context(), kLink).has_value());
  // Removed behind the back of the open profile: HasLink() has to notice, so it cannot rely on
  // what was there at opening. Without a link the profile is never stale, and Refresh returns an
  // empty text, not a failure.
  s.secrets.Remove(kLinkSecret);
  EXPECT_FALSE(p->HasLink());
  EXPECT_TRUE(p->Server().has_value());
  EXPECT_FALSE(p->IsStale());
  EXPECT_EQ(p->Refresh(Context()), "");
  EXPECT_EQ(p->CabinetURL(), "");
}

}  // namespace
}  // namespace quv
