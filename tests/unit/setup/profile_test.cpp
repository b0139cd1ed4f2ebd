/*
 * Checks how a server's profile answer, a foreign subscription or a list of keys becomes a
 * ServerProfile, and how that profile is stored and read back. ParseServerProfile refuses an
 * answer as a whole for few reasons, such as bad JSON, a false "ok" or no state; elsewhere a bad
 * member is dropped or gets a default and the rest stands. The Xray configuration is carried as
 * the exact text received and is left out of the stored form. Limits on counts, lengths and
 * nesting are tested at the boundary and just past it.
 */
#include "setup/profile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "setup/xrayconfig.hpp"

namespace quv {
namespace {

// Folds a result into one string, "ok" or the error's text, so that each refusal is one
// comparison.
std::string fail(std::string_view body) {
  const auto p = ParseServerProfile(body);
  return p ? "ok" : p.error().Text;
}

TEST(ServerProfileApi, ReadsARealisticDocument) {
  // The uneven spacing, 443.0 and 1e3 are there on purpose: parsing and writing the configuration
  // again would change them, and the byte comparison below would notice.
  const std::string xray =
      R"({ "outbounds" : [ {"tag":"de","settings":{"port": 443.0, "mux": 1e3}} ],
    "routing":{"rules":[{"ruleTag":"mervo-games","balancerTag":"games"}],
               "balancers":[{"tag":"games","selector":["de"]},{"tag":"games-eu","selector":["de"]}]} })";
  const std::string body = R"({"ok":true,"state":"active","title":"Семья","until":"1790000000",
    "msg":"","refresh_h":6.9,"device":{"used":2,"limit":5},
    "notice":{"id":"n1","text":"Скоро конец","level":"urgent"},
    "entrances":[{"id":"de","tag":"🇩🇪 Германия ①","node":"de","path":"https","up":true},
                 {"tag":"no id"},
                 {"id":"dehy-1","node":"de","path":"HTTPS","up":null},
                 {"id":"nl","node":"nl","path":"relay","up":false}],
    "games":[{"id":"cs2","name":"Counter-Strike 2","process":["cs2.exe","","p)q"],"steam":730,
              "cover":"/s/games/cs2/cover.webp","hero":"/s/games/cs2/../x.png","logo":"/s/games/cs2/l.gif",
              "region":"eu","ru":true},
             {"id":"x)y" ,"name":""},
             {"id":"r","name":"Roblox","process":["RobloxPlayerBeta.exe"],"roblox":true,"region":"us"}],
    "game_regions":{"eu":{"name":"Европа","balancer":"games-eu","rtt":{"fra":23,"Ams":5,"waw":1000}},
                    "asia":{"name":"Азия","balancer":"games-eu"},
                    "us":{"name":"США","balancer":"games-us"}},
    "xray":   )" + xray + R"(  })";
  const auto p = ParseServerProfile(body);
  ASSERT_TRUE(p.has_value()) << p.error().Text;
  EXPECT_EQ(p->State, "active");
  EXPECT_EQ(p->Title, "Семья");
  EXPECT_EQ(p->Until, 1790000000);
  // 6.9 is cut to 6, not rounded to 7.
  EXPECT_EQ(p->RefreshHours, 6);
  EXPECT_EQ(p->Device, (Device{2, 5}));
  // "urgent" is not a known level, so the notice is kept with the level "info".
  EXPECT_EQ(p->Notice, (Notice{"n1", "Скоро конец", "info"}));
  // Four were given; the one without an id is dropped.
  ASSERT_EQ(p->Entrances.size(), 3u);
  EXPECT_EQ(p->Entrances[0], (Entrance{"de", "🇩🇪 Германия ①", "de", "https", true, ""}));
  // With no tag the id stands in for it. Paths are matched by case, so "HTTPS" is unknown, and
  // "up":null still counts as up.
  EXPECT_EQ(p->Entrances[1], (Entrance{"dehy-1", "dehy-1", "de", "unknown", true, ""}));
  EXPECT_FALSE(p->Entrances[2].Up);
  // The game with an empty name is dropped, while one with a bad picture or region stays and loses
  // just that field.
  ASSERT_EQ(p->Games.size(), 2u);
  EXPECT_EQ(p->Games[0].Process, (std::vector<std::string>{"cs2.exe", "p)q"}));
  EXPECT_EQ(p->Games[0].Steam, 730);
  EXPECT_EQ(p->Games[0].Cover, "/s/games/cs2/cover.webp");
  // The hero path climbs with ".." and the logo is a .gif; both come back empty, while the plain
  // .webp cover is kept.
  EXPECT_EQ(p->Games[0].Hero, "");
  EXPECT_EQ(p->Games[0].Logo, "");
  EXPECT_EQ(p->Games[0].Region, "eu");
  EXPECT_EQ(p->Games[1].Region, "");
  // "asia" goes because it names the balancer games-eu and not its own games-asia. "us" goes too,
  // although its balancer follows that pattern.
  ASSERT_EQ(p->GameRegions.size(), 1u);
  // "Ams" is dropped for its capital letter and "waw" for its value of 1000, which leaves "fra".
  EXPECT_EQ(p->GameRegions.at("eu").RTT, (std::map<std::string, std::int64_t>{{"fra", 23}}));
  EXPECT_EQ(p->XrayConfig, xray);  // byte for byte

  const auto config = xray::Decode(p->XrayConfig);
  ASSERT_TRUE(config.has_value());
  // "eu" is there because the configuration has a games-eu balancer; it has none for Asia, so
  // "asia" is absent.
  EXPECT_EQ(RegionsAvailable(*config), (std::set<std::string>{"auto", "ru", "eu"}));
  const auto label = NodeName("de", p->Entrances);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(label->Flag, "🇩🇪");
  EXPECT_EQ(label->Name, "Германия");
}

TEST(ServerProfileApi, AnswerRules) {
  // The server's own message is shown when a refusal brings one; otherwise the general text is
  // used.
  EXPECT_EQ(fail(R"({"ok":false,"msg":"Подписка закончилась"})"), "Подписка закончилась");
  EXPECT_EQ(fail(R"({"ok":false})"), kNoSetupHere.Text);
  EXPECT_EQ(fail(R"({"state":"active"})"), kNoSetupHere.Text);  // "ok" missing
  // "ok" has to be the JSON value true; the string "true" does not count.
  EXPECT_EQ(fail(R"({"ok":"true","state":"active"})"), kNoSetupHere.Text);
  EXPECT_EQ(fail(R"({"ok":true})"), kNoSetupHere.Text);  // no state
  EXPECT_EQ(fail(R"({"ok":true,"state":7})"), kNoSetupHere.Text);
  EXPECT_EQ(fail("null"), kNoSetupHere.Text);
  EXPECT_EQ(fail("<html>"), kNoSetupHere.Text);
  // A state that is a string but not a known one is accepted as "unknown", unlike a missing or
  // numeric state, which refuses the answer.
  EXPECT_EQ(ParseServerProfile(R"({"ok":true,"state":"vip"})")->State, "unknown");

  // Numbers may come as strings, so "6" reads as 6. A refresh of 0 or of the wrong type becomes 1
  // hour, and an end that is negative or unreadable becomes 0, which means no end.
  const struct {
    std::string member;
    std::int64_t refresh, until;
  } numbers[] = {
      {R"("refresh_h":0)", 1, 0},
      {R"("refresh_h":"6")", 6, 0},
      {R"("refresh_h":[6])", 1, 0},
      {R"("until":-5)", 1, 0},
      {R"("until":"1700000000")", 1, 1700000000},
      {R"("until":"soon")", 1, 0},
  };
  for (const auto& n : numbers) {
    const auto p = ParseServerProfile(R"({"ok":true,"state":"trial",)" + n.member + "}");
    ASSERT_TRUE(p.has_value()) << n.member;
    EXPECT_EQ(p->RefreshHours, n.refresh) << n.member;
    EXPECT_EQ(p->Until, n.until) << n.member;
  }
  // Each optional member here has a wrong or incomplete shape: a device without its limit, a
  // notice without text, an object where a list belongs. None of them refuses the answer.
  const auto bare = ParseServerProfile(R"({"ok":true,"state":"trial","device":{"used":1},
    "notice":{"text":""},"entrances":{},"games":"x","xray":"{\"a\":1}","title":""})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Title, kDefaultTitle);
  EXPECT_FALSE(bare->Device.has_value());
  EXPECT_FALSE(bare->Notice.has_value());
  EXPECT_TRUE(bare->Entrances.empty());
  EXPECT_EQ(bare->XrayConfig, "");  // a quoted string is no configuration
  EXPECT_FALSE(bare->UntilTime().has_value());
}

TEST(ServerProfileApi, GameLimits) {
  std::string games;
  // Makes g0 to g200, one more than the limit of 200, so the last game kept must be g199.
  for (int i = 0; i < 201; ++i) games += R"({"id":"g)" + std::to_string(i) + R"(","name":"G"},)";
  games += R"({"id":")" + std::string(41, 'x') + R"(","name":"long"})";
  const auto p = ParseServerProfile(R"({"ok":true,"state":"active","games":[)" + games + "]}");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Games.size(), 200u);
  EXPECT_EQ(p->Games.back().ID, "g199");

  // The limit of 20 on a region's name counts characters, not bytes. The Cyrillic name has exactly
  // 20 characters, and a limit in bytes would have refused it, since each of its letters takes
  // two.
  const auto regions = ParseServerProfile(
      R"({"ok":true,"state":"active","game_regions":{"eu":{"name":")" +
      std::string(21 * 2, 'x').substr(0, 21) +
      R"(","balancer":"games-eu"},"asia":{"name":"Азия азия азия азия!","balancer":"games-asia"}}})");
  ASSERT_TRUE(regions.has_value());
  EXPECT_FALSE(regions->GameRegions.contains("eu"));   // 21 characters
  EXPECT_TRUE(regions->GameRegions.contains("asia"));  // 20 characters, 37 bytes
}

TEST(ServerProfileApi, GameListsAndLauncherNamesAreBounded) {
  // Gives p0.exe, p1.exe and so on, so that a cut list can be compared name by name.
  const auto names = [](std::size_t count, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < from + count; ++i)
      out.push_back("p" + std::to_string(i) + ".exe");
    return out;
  };
  const auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "\"" : ",\"") + item + "\"";
    return "[" + out + "]";
  };
  const std::string longest(kMaxLauncherName, 'x');
  // In the third case substr(1) takes the opening bracket off the generated list, so its names
  // continue an array that already holds an overlong name, an empty one and a number. If those
  // three used up places, the result would be three names short of the limit. The x added after
  // the longest launcher name puts it one character past the limit.
  const struct {
    const char* what;
    std::string members;  // of the one game, after its id and name
    std::vector<std::string> process;
    std::string epic, riot;
  } cases[] = {
      {"process names up to the limit are kept", R"("process":)" + list(names(kMaxGameProcesses)),
       names(kMaxGameProcesses), "", ""},
      {"the list is cut after the limit", R"("process":)" + list(names(kMaxGameProcesses + 50)),
       names(kMaxGameProcesses), "", ""},
      {"names dropped for their length do not count",
       R"("process":[")" + std::string(kMaxProcessName + 1, 'x') + R"(","",7,)" +
           list(names(kMaxGameProcesses + 1)).substr(1),
       names(kMaxGameProcesses), "", ""},
      {"launcher names at the limit are kept",
       R"("epic":")" + longest + R"(","riot":")" + longest + R"(")",
       {},
       longest,
       longest},
      {"longer launcher names are dropped, the game stays",
       R"("epic":")" + longest + R"(x","riot":")" + longest + R"(x","process":["a.exe"])",
       {"a.exe"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    const auto p = ParseServerProfile(
        R"({"ok":true,"state":"active","games":[{"id":"g","name":"G",)" + c.members + "}]}");
    ASSERT_TRUE(p.has_value()) << c.what;
    ASSERT_EQ(p->Games.size(), 1u) << c.what;
    EXPECT_EQ(p->Games[0].Process, c.process) << c.what;
    EXPECT_EQ(p->Games[0].Epic, c.epic) << c.what;
    EXPECT_EQ(p->Games[0].Riot, c.riot) << c.what;
  }
}

TEST(ServerProfileApi, EntrancesAreCutAfterTheLimitInTheirOrder) {
  std::string list;
  // Forty entries too many; what is kept must be the front of the list, from e0 on, without gaps.
  for (std::size_t i = 0; i < kMaxEntrances + 40; ++i)
    list += (i ? ",{\"id\":\"e" : "{\"id\":\"e") + std::to_string(i) + "\"}";
  const auto p = ParseServerProfile(R"({"ok":true,"state":"active","entrances":[)" + list + "]}");
  ASSERT_TRUE(p.has_value());
  // This has to stop the test on a wrong size, because front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(p->Entrances.size(), kMaxEntrances);
  EXPECT_EQ(p->Entrances.front().ID, "e0");
  EXPECT_EQ(p->Entrances.back().ID, "e" + std::to_string(kMaxEntrances - 1));
}

TEST(ServerProfileApi, AMemberGivenAgainCountsAsItsLastValue) {
  // Most pairs put a good value first and a bad one second. The bad one must win: the title falls
  // back to the default instead of "A", the games list is empty, the device is gone. "ok" goes the
  // other way, from false to true, and lets the answer through.
  const auto p = ParseServerProfile(R"({"ok":false,"ok":true,"state":"active","title":"A","title":7,
    "games":[{"id":"a","name":"A"}],"games":"x","device":{"used":1,"limit":2},"device":{"used":1},
    "xray":{"a":1},"xray":"s","entrances":[{"id":"e","up":false,"up":1}],
    "game_regions":{"eu":{"name":"E","balancer":"games-eu","rtt":{"fra":1,"fra":"2","ams":3}},
                    "asia":{"name":"A","balancer":"games-asia"},"asia":[]}})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Title, kDefaultTitle);
  EXPECT_TRUE(p->Games.empty());
  EXPECT_FALSE(p->Device.has_value());
  EXPECT_EQ(p->XrayConfig, "");
  ASSERT_EQ(p->Entrances.size(), 1u);
  // The last value is 1, not false, so the entrance is up.
  EXPECT_TRUE(p->Entrances[0].Up);
  ASSERT_EQ(p->GameRegions.size(), 1u);
  // "fra" ends as the string "2" and is dropped: round-trip times must be numbers, though
  // refresh_h may be a string.
  EXPECT_EQ(p->GameRegions.at("eu").RTT, (std::map<std::string, std::int64_t>{{"ams", 3}}));

  // The reverse order, bad and then good, shows that the last value decides and that an earlier
  // bad one does not spoil it. It also puts "xray" ahead of "ok", so the order of members does not
  // matter.
  const auto again =
      ParseServerProfile(R"({"xray":"s","ok":true,"state":"active","xray":{"a":1}})");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->XrayConfig, R"({"a":1})");
  EXPECT_EQ(fail(R"({"ok":true,"state":"active","state":null})"), kNoSetupHere.Text);
  // The last "ok" is false, so the answer is a refusal and its message is the error.
  EXPECT_EQ(fail(R"({"ok":true,"msg":"x","ok":false,"state":"active"})"), "x");
}

TEST(ServerProfileApi, AByteOrderMarkDoesNotLoseTheConfiguration) {
  // The configuration is kept as a piece of the received text, so the three bytes of the mark must
  // not shift where that piece begins or ends.
  const auto p = ParseServerProfile(
      "\xEF\xBB\xBF"
      R"({"ok":true,"state":"active","xray":{"a":1}})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->XrayConfig, R"({"a":1})");
}

TEST(SubscriptionMetaHeaders, ReadsTitleTrafficExpiryAndInterval) {
  // Header names match in any case and spaces around a value are ignored. Of two headers with the
  // same name the first counts, the opposite of a repeated JSON member.
  const auto meta = ParseSubscriptionMeta(
      {{"Profile-Title", " base64:0JzQvtGPINC/0L7QtNC/0LjRgdC60LA= "},
       {"Subscription-Userinfo", "upload=1; download=2.7; total=10; expire=0"},
       {"profile-update-interval", " 24 "},
       {"profile-title", "ignored second value"}});
  EXPECT_EQ(meta.Title, "Моя подписка");
  // 1 and 2.7 give 3: the fraction is dropped, not rounded up to 4.
  EXPECT_EQ(meta.Used, 3);
  EXPECT_EQ(meta.Total, 10);
  // expire=0 stands for no end, so the field stays empty and does not become 1970.
  EXPECT_FALSE(meta.Expire.has_value());
  EXPECT_EQ(meta.RefreshHours, 24);
  EXPECT_EQ(ParseSubscriptionMeta({{"profile-title", "%D0%9C%D0%BE%D1%8F"}}).Title, "Моя");
  // A title marked as base64 that cannot be decoded is left empty, so the raw text is not shown.
  EXPECT_EQ(ParseSubscriptionMeta({{"profile-title", "base64:!!"}}).Title, "");
  EXPECT_EQ(ParseSubscriptionMeta({{"subscription-userinfo", "expire=1790000000"}}).Expire,
            1790000000);
}

TEST(SubscriptionMetaHeaders, TrafficSumsSaturate) {
  // Signed overflow is undefined in C++, so a sum past either end has to stop at INT64_MAX or
  // INT64_MIN. A single number too large for 64 bits is left out, and in the last case only the 3
  // remains.
  const struct {
    const char* userinfo;
    std::int64_t used;
  } cases[] = {
      {"upload=9223372036854775807; download=1", INT64_MAX},
      {"upload=9223372036854775807; download=9223372036854775807", INT64_MAX},
      {"upload=-9223372036854775808; download=-1", INT64_MIN},
      {"upload=5; download=-7", -2},
      {"upload=99999999999999999999; download=3", 3},  // beyond 64 bits: not a number
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseSubscriptionMeta({{"subscription-userinfo", c.userinfo}}).Used, c.used)
        << c.userinfo;
}

TEST(ForeignProfiles, FromKeysAndSubscriptions) {
  const auto keys = ParseKeys("vless://u@a.example:443?type=ws#Один\ntrojan://p@b.example:443#Два");
  ASSERT_TRUE(keys.has_value());
  // With two keys the title passed in is used; a single key, as below, lends its own name.
  const ServerProfile two = ProfileFromKeys(keys->Keys, 0, "keys", std::nullopt, kDefaultTitle);
  EXPECT_EQ(two.Title, kDefaultTitle);
  EXPECT_EQ(two.State, "active");
  EXPECT_EQ(two.RefreshHours, 12);
  EXPECT_EQ(two.Foreign, (Foreign{"keys", 0, 0}));
  ASSERT_EQ(two.Entrances.size(), 2u);
  // A key names no node, so the host from its link fills that field, and the protocol and
  // transport make up the last one.
  EXPECT_EQ(two.Entrances[0],
            (Entrance{keys->Keys[0].ID, "Один", "a.example", "unknown", true, "VLESS · WS"}));
  EXPECT_EQ(two.XrayConfig, xray::BuildForeignConfig(keys->Keys));
  const ServerProfile one =
      ProfileFromKeys({keys->Keys[1]}, 0, "keys", std::nullopt, kDefaultTitle);
  EXPECT_EQ(one.Title, "Два");

  // No profile-title header came, so the title is the name passed last. The key's own name is not
  // used even though it is the only key.
  const auto sub = ProfileFromSubscription(
      "vless://u@a.example:443#Один",
      {{"profile-update-interval", "500"}, {"subscription-userinfo", "total=9"}}, "f.example");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->Title, "f.example");
  // The 500 hours asked for are cut to 168, one week.
  EXPECT_EQ(sub->RefreshHours, 168);
  EXPECT_EQ(sub->Foreign, (Foreign{"subscription", 0, 9}));
  // One byte past the limit is enough to give the same error as a body without keys.
  EXPECT_EQ(
      ProfileFromSubscription(std::string(kMaxSubscriptionBody + 1, 'a'), {}, "f").error(),
      kNoKeys);
}

TEST(Tags, SplitTagAndNodeName) {
  // A circled digit at the end is cut, but in the second case the part after the dot goes and the
  // digit before it stays. Of two flags the first is kept and both leave the name. A single
  // regional letter is no flag, yet it is removed from the name as well.
  const struct {
    std::string tag, flag, name;
  } cases[] = {
      {"🇩🇪 Германия ②", "🇩🇪", "Германия"}, {"🇫🇮 Финляндия ③ · игры", "🇫🇮", "Финляндия ③"},
      {"Нидерланды", "", "Нидерланды"},    {"🇩🇪🇫🇷 Два флага", "🇩🇪", "Два флага"},
      {"🇩 одна буква", "", "одна буква"},
  };
  for (const auto& c : cases) {
    const NodeLabel l = SplitTag(c.tag);
    EXPECT_EQ(l.Flag, c.flag) << c.tag;
    EXPECT_EQ(l.Name, c.name) << c.tag;
  }
  // Three entrances share the node "de". dehy-1 comes first and relay-de also lacks "hy", yet the
  // name has to come from de2, the last of them.
  const std::vector<Entrance> entrances = {{"dehy-1", "🇩🇪 hy", "de", "https", true, ""},
                                           {"relay-de", "🇩🇪 relay", "de", "relay", true, ""},
                                           {"de2", "🇩🇪 Германия", "de", "direct", true, ""},
                                           {"fihy-1", "①", "fi", "https", true, ""}};
  EXPECT_EQ(NodeName("de", entrances)->Name, "Германия");  // a non-"hy" id is preferred
  EXPECT_FALSE(NodeName("fi", entrances).has_value());     // its name is empty
  EXPECT_FALSE(NodeName("", entrances).has_value());
  EXPECT_FALSE(NodeName("se", entrances).has_value());
}

TEST(StoredProfile, RoundTripsWithItsOmissionRules) {
  ServerProfile empty;
  empty.State = "active";
  empty.Title = "T";
  // Fields without a value are left out, while the refresh time is written regardless and an empty
  // list of entrances is written as null.
  EXPECT_EQ(WireEncode(ProfileJson(empty)),
            R"({"state":"active","title":"T","refresh_h":1,"entrances":null})");
  const auto p =
      ParseServerProfile(R"({"ok":true,"state":"active","until":5,"entrances":[{"id":"a"}],
    "games":[{"id":"g","name":"G"}],"game_regions":{"eu":{"name":"E","balancer":"games-eu"}},"xray":{}})");
  ASSERT_TRUE(p.has_value());
  const std::string stored = WireEncode(ProfileJson(*p));
  EXPECT_EQ(stored.find("xray"), std::string::npos);
  // An empty process list is still written, as [], unlike the other empty fields of a game.
  EXPECT_NE(stored.find(R"("games":[{"id":"g","name":"G","process":[]}])"), std::string::npos);
  JsonReader r(stored);
  std::optional<ServerProfile> back = ReadStoredProfile(r);
  ASSERT_TRUE(back && r.Finish());
  // The stored text has no configuration, so it is put back by hand before the whole profiles are
  // compared.
  back->XrayConfig = p->XrayConfig;
  EXPECT_EQ(*back, *p);
}

// A stored profile is bounded as an answer is: a planted or damaged file of a few MiB keeps no
// more than an answer could bring. Wrong types read as missing; a member given twice, as its
// last value.
TEST(StoredProfile, ListsAreBoundedAndWrongTypesReadAsMissing) {
  // A thousand of each is well past every limit, so each size checked below comes from the
  // reader's own cut.
  std::string entrances, games, processes, regions;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    entrances += (i ? "," : "") + std::string(R"({"id":"e)") + n + R"("})";
    games += (i ? "," : "") + std::string(R"({"id":"g)") + n + R"(","name":"G"})";
    processes += (i ? "," : "") + std::string(R"("p)") + n + "\"";
    regions += (i ? "," : "") + std::string(R"("r)") + n + R"(":{"name":"R"})";
  }
  // Game x goes first because it carries the long process list, and the cut on games must not
  // remove it. The 7 among the entrances, the number as title and the second "device" are the
  // wrong types.
  const std::string text = R"({"state":"active","title":5,"until":1.5,"entrances":[)" + entrances +
                           R"(,7],"games":[{"id":"x","name":"X","process":[)" + processes + "]}," +
                           games + R"(],"game_regions":{)" + regions +
                           R"(},"device":{"used":1,"limit":2},"device":[],"state":"trial"})";
  JsonReader r(text);
  const std::optional<ServerProfile> p = ReadStoredProfile(r);
  ASSERT_TRUE(p && r.Finish());
  EXPECT_EQ(p->State, "trial");
  // A missing title stays empty here; the default title is given when an answer is parsed, not
  // when a stored profile is read.
  EXPECT_EQ(p->Title, "");
  EXPECT_EQ(p->Until, 0);
  EXPECT_FALSE(p->Device.has_value());
  EXPECT_EQ(p->Entrances.size(), kMaxEntrances);
  ASSERT_EQ(p->Games.size(), kMaxGames);
  EXPECT_EQ(p->Games[0].Process.size(), kMaxGameProcesses);
  EXPECT_EQ(p->GameRegions.size(), 16u);

  JsonReader notObject("[1]");
  EXPECT_FALSE(ReadStoredProfile(notObject).has_value());
}

TEST(ServerProfileApi, NestingBeyondTheLimitIsRefusedWhole) {
  // Balanced brackets, one level of nesting for each pair.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string head = R"({"ok":true,"state":"active",)";
  // The object around each member is a level too, so kMaxJsonDepth brackets inside it make one too
  // many. A reader that called itself for each of the 100000 levels could run out of stack.
  for (const std::string& body : {
           std::string(100000, '['),
           head + R"("extra":)" + nested(100000) + "}",
           head + R"("games":)" + nested(100000) + "}",
           head + R"("xray":{"a":)" + nested(100000) + "}}",  // left out of the tree, still read
           head + R"("extra":)" + nested(kMaxJsonDepth) + "}",
       })
    EXPECT_EQ(fail(body), kNoSetupHere.Text) << body.substr(0, 60);

  // Both members reach the limit exactly. The outer object and the configuration's own object are
  // two levels, and the brackets add kMaxJsonDepth - 2; "extra" sits in the outer object alone and
  // so may have kMaxJsonDepth - 1.
  const std::string xray = R"({"a":)" + nested(kMaxJsonDepth - 2) + "}";
  const auto p = ParseServerProfile(head + R"("extra":)" + nested(kMaxJsonDepth - 1) +
                                    R"(,"xray":)" + xray + "}");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->XrayConfig, xray);
}

TEST(ServerProfileApi, ReadsAFourMebibyteAnswerOfEmptyObjects) {
  // About 1.4 million empty objects stand before the one real game. Having no id they are dropped,
  // and they must not use up the places for games, or "g" would be cut.
  std::string body = R"({"ok":true,"state":"active","title":"Большой","games":[)";
  while (body.size() < (4u << 20)) body += "{},";
  body += R"({"id":"g","name":"G"}],"entrances":[{"id":"de"}],"xray":{"outbounds":[{},[]]}})";
  const auto p = ParseServerProfile(body);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Title, "Большой");
  ASSERT_EQ(p->Games.size(), 1u);
  EXPECT_EQ(p->Games[0].ID, "g");
  ASSERT_EQ(p->Entrances.size(), 1u);
  EXPECT_EQ(p->XrayConfig, R"({"outbounds":[{},[]]})");
}

TEST(ServerProfileApi, FarFutureEndsStayInTheClocksRange) {
  using namespace std::chrono;
  // A system_clock that counts nanoseconds in 64 bits ends about 292 years after 1970, so turning
  // these seconds into a time point unchecked would overflow and could land in the past. Even the
  // smallest value lies more than 3000 years ahead.
  for (const char* until : {"9000000000000000000", "1e300", "\"99999999999\""}) {
    const auto p =
        ParseServerProfile(std::string(R"({"ok":true,"state":"active","until":)") + until + "}");
    ASSERT_TRUE(p.has_value()) << until;
    ASSERT_TRUE(p->UntilTime().has_value()) << until;
    EXPECT_GT(*p->UntilTime(), system_clock::now() + years(200)) << until;
  }
  const ServerProfile keys = ProfileFromKeys(
      {}, 0, "subscription",
      ParseSubscriptionMeta({{"subscription-userinfo", "expire=9223372036854775807"}}), "f");
  // The number itself is kept whole; the limit is applied when UntilTime turns it into a time.
  EXPECT_EQ(keys.Until, INT64_MAX);
  // An empty optional compares less than any value, so this fails as well if no end is given.
  EXPECT_GT(keys.UntilTime(), system_clock::now() + years(200));
}

}  // namespace
}  // namespace quv
