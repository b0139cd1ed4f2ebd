/*
 * Checks how the settings record is turned into JSON text and back, kept on disk, and turned into
 * the process list of the user's own games. The codec tests call EncodeSettings and DecodeSettings
 * directly, comparing exact bytes on the way out and whole records on the way in, with damaged
 * input expected to cost as little as possible. The store tests go through LoadSettings, Read and
 * Update on a temporary folder and then look at settings.json itself or load it a second time. The
 * last test needs no file and works on a record built in memory.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <thread>
#include <vector>

#include "base/json.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

// nested(2) gives "[[]]": balanced brackets, so a decoder that stops early does so because of the
// depth and not because of a syntax error.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Must agree with settings_full.json value for value, because the golden test compares the two in
// both directions. Changing a value here means changing that file too.
SettingsRecord fullRecord() {
  SettingsRecord s;
  s.KeepOn = false;
  s.NoGames = true;
  s.LastPage = "https://cinema.example/watch/1?a=1&b=<2>";
  s.Placement = std::array<std::int32_t, 5>{1, 100, -8, 1280, 720};
  s.Reminders = false;
  s.Follows = {42, 7};
  s.AutostartAsked = true;
  s.TrayHintShown = true;
  s.CustomGames = {{"custom-1", "Игра", "C:\\Games\\game.exe"}};
  s.GameRegions = {{"roblox", "eu"}, {"cs2", "asia"}};
  s.Effects = "full";
  s.Resume = ResumeState{"1.0.17", true, "/watch/5", true, 1792555389};
  s.UpdateTried = "1.0.17";
  s.UpdateTriedAt = 1792555000;
  s.ClipboardOff = true;
  s.LastGame = "steam:730";
  s.LastGameAt = 1792550000;
  s.Road = "direct";
  s.Extra = {{"z", "last"}, {"a", "first & <b>"}};
  return s;
}

TEST(SettingsFile, MatchesGoldenFilesByteForByte) {
  const std::string full = test::Slurp(test::TestData("settings_full.json"));
  // An empty expected text would make the comparisons below meaningless, so the test stops here.
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(EncodeSettings(fullRecord()), full);
  EXPECT_EQ(DecodeSettings(full), fullRecord());
  EXPECT_EQ(EncodeSettings({}), test::Slurp(test::TestData("settings_empty.json")));
}

TEST(SettingsFile, OptionalBooleansAreWrittenWhenFalseOthersAreLeftOut) {
  SettingsRecord s;
  s.KeepOn = false;
  s.Reminders = true;
  // emplace() makes the optional present with default members. The expected text shows that "at"
  // is written even when 0, while the other empty members of resume are left out.
  s.Resume.emplace();  // present but empty: only "at"
  EXPECT_EQ(
      EncodeSettings(s),
      "{\n  \"keepOn\": false,\n  \"reminders\": true,\n  \"resume\": {\n    \"at\": 0\n  }\n}");
  EXPECT_EQ(DecodeSettings(R"({"keepOn":false})").KeepOn, false);
  EXPECT_EQ(DecodeSettings(R"({})").KeepOn, std::nullopt);  // absent: keep-on is on
}

TEST(SettingsFile, CustomGamesAfterTheLimitAreNotKept) {
  std::string list;
  for (std::size_t i = 0; i < kMaxCustomGames + 5; ++i)
    list += (i ? "," : "") + std::string(R"({"id":"my-)") + std::to_string(i) +
            R"(","name":"G","exe":"C:\\g.exe"})";
  // The entries are complete and valid, so the count alone causes the cut: the first
  // kMaxCustomGames stay in file order and the five after them are dropped.
  const SettingsRecord s = DecodeSettings(R"({"customGames":[)" + list + "]}");
  ASSERT_EQ(s.CustomGames.size(), kMaxCustomGames);
  EXPECT_EQ(s.CustomGames.front().Id, "my-0");
  EXPECT_EQ(s.CustomGames.back().Id, "my-" + std::to_string(kMaxCustomGames - 1));
  EXPECT_EQ(s.CustomGames.back().Exe, "C:\\g.exe");
}

TEST(SettingsFile, UnknownKeysAreDroppedExtraSurvives) {
  const SettingsRecord s =
      DecodeSettings(R"({"future":{"x":1},"extra":{"k":"v","n":5},"road":"main"})");
  // "n" goes because its value is a number, and the member beside it is unaffected.
  EXPECT_EQ(s.Extra, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(EncodeSettings(s),
            "{\n  \"road\": \"main\",\n  \"extra\": {\n    \"k\": \"v\"\n  }\n}");
}

TEST(SettingsFile, BadInputKeepsWhatCanBeRead) {
  const struct {
    const char* name;
    // Held as std::string with an explicit length where needed: the binary case starts with a zero
    // byte, which would end a C string at length 0 instead of 5.
    std::string text;
    SettingsRecord want;
  } cases[] = {
      {"empty", "", {}},
      {"binary", std::string("\x00\xff\xfe{\x01", 5), {}},
      {"not an object", "[1,2,3]", {}},
      {"truncated keeps earlier members", R"({"noGames":true,"road":"direct","follows":[1,2)",
       [] {
         // "follows" is cut before its closing bracket, so the whole list is dropped, not
         // shortened to 1 and 2.
         SettingsRecord r;
         r.NoGames = true;
         r.Road = "direct";
         return r;
       }()},
      {"wrong types keep their defaults",
       R"({"keepOn":"yes","noGames":1,"lastPage":7,"follows":[1,"2",3.5,4],"gameRegions":{"a":"eu","b":2},
          "customGames":[{"id":"c","name":5,"exe":"x.exe"},"junk"],"resume":[],"updateTriedAt":"9",
          "lastGameAt":1.5,"road":"direct"})",
       [] {
         SettingsRecord r;
         // Lists and maps are filtered element by element: "2" is not converted and 3.5 is not
         // rounded, which leaves 1 and 4.
         r.Follows = {1, 4};
         r.GameRegions = {{"a", "eu"}};
         // A wrong type inside a game blanks that field only, so the entry stays with an empty
         // name, while "junk" is no object and is dropped.
         r.CustomGames = {{"c", "", "x.exe"}};
         r.Road = "direct";
         return r;
       }()},
      {"placement must be five 32-bit integers", R"({"placement":[1,2,3,4],"effects":"full"})",
       [] {
         SettingsRecord r;
         r.Effects = "full";
         return r;
       }()},
      {"placement out of range", R"({"placement":[1,2,3,4,4294967296]})", {}},
      {"broken UTF-8 inside a string", "{\"lastPage\":\"/a\xff\"}",
       [] {
         SettingsRecord r;
         // The single bad byte 0xFF becomes U+FFFD, three bytes in UTF-8, and the rest of the
         // string is kept.
         r.LastPage = "/a\xEF\xBF\xBD";
         return r;
       }()},
      {"a member given again counts as its last value",
       R"({"gameRegions":{"a":"eu","a":5,"b":"asia"},"keepOn":true,"keepOn":"x","road":"main",
          "road":"direct"})",
       [] {
         SettingsRecord r;
         // The last value decides even when its type is wrong: "a" ends as 5 and disappears
         // instead of falling back to "eu", and keepOn likewise ends unset.
         r.GameRegions = {{"b", "asia"}};
         r.Road = "direct";
         return r;
       }()},
      {"a member given again and cut short keeps its complete value",
       R"({"follows":[1],"road":"direct","follows":[2,{"x":[1,)",
       [] {
         SettingsRecord r;
         // The second list never closes, so it does not count as given and the first one stands.
         r.Follows = {1};
         r.Road = "direct";
         return r;
       }()},
      {"a number ended by damage is complete", R"({"lastGameAt":5x,"road":"direct"})",
       [] {
         SettingsRecord r;
         // The x ends the number, so 5 is stored, but reading stops there and the road after it is
         // lost.
         r.LastGameAt = 5;
         return r;
       }()},
      {"a number cut inside is not", R"({"road":"direct","lastGameAt":5.})",
       [] {
         SettingsRecord r;
         // "5." still needs a digit after the point, so no value is stored, not even 5.
         r.Road = "direct";
         return r;
       }()},
      {"nothing but brackets", std::string(100000, '['), {}},
      {"too deep a member keeps the members before it",
       R"({"noGames":true,"extra":{"k":"v"},"future":)" + nested(100000) + R"(,"road":"direct"})",
       [] {
         SettingsRecord r;
         r.NoGames = true;
         r.Extra = {{"k", "v"}};
         return r;
       }()},
      {"nesting at the limit is read past",
       R"({"future":)" + nested(kMaxJsonDepth - 1) + R"(,"road":"direct"})",
       [] {
         // The outer object takes one level itself, so kMaxJsonDepth - 1 arrays inside it reach
         // the limit exactly.
         SettingsRecord r;
         r.Road = "direct";
         return r;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeSettings(c.text), c.want) << c.name;
}

// Roughly 1.4 million elements of the wrong type come before the 7, and both the 7 and the member
// after the list must still be read.
TEST(SettingsFile, ReadsAFourMebibyteFileOfEmptyObjects) {
  std::string text = R"({"keepOn":false,"follows":[)";
  while (text.size() < (4u << 20)) text += "{},";
  text += R"(7],"road":"direct"})";
  const SettingsRecord s = DecodeSettings(text);
  EXPECT_EQ(s.KeepOn, false);
  EXPECT_EQ(s.Follows, std::vector<std::int64_t>{7});
  EXPECT_EQ(s.Road, "direct");
}

TEST(SettingsStore, LoadNeverFailsAndUpdateWritesTheFileWhenItChanges) {
  test::TempDir dir;
  const auto missing = LoadSettings(dir.Path());
  EXPECT_EQ(missing->Read([](const SettingsRecord& s) { return s; }), SettingsRecord{});

  writeFile(dir.File("settings.json"), R"({"lastGame":"steam:1","unknown":true})");
  const auto settings = LoadSettings(dir.Path());
  EXPECT_EQ(settings->Read([](const SettingsRecord& s) { return s.LastGame; }), "steam:1");
  settings->Update([](SettingsRecord&) {});  // no change: rewritten all the same
  // The unknown member vanishes because the file is rewritten from the record, not patched.
  EXPECT_EQ(test::Slurp(dir.File("settings.json")), "{\n  \"lastGame\": \"steam:1\"\n}");
  // Update hands back what the callback returns, so a caller can change a value and learn the
  // result in one step.
  const bool asked = settings->Update([](SettingsRecord& s) {
    s.AutostartAsked = true;
    return s.AutostartAsked;
  });
  EXPECT_TRUE(asked);
  EXPECT_TRUE(
      LoadSettings(dir.Path())->Read([](const SettingsRecord& s) { return s.AutostartAsked; }));

  // Once written, an update that leaves the record as written writes nothing (a page's burst
  // of the same change costs one write); the next real change writes.
  std::filesystem::remove(dir.File("settings.json"));
  // With the file removed, any write would show as the file coming back. The flag is already true
  // on disk, so these three updates must not recreate it.
  for (int i = 0; i < 3; ++i) settings->Update([](SettingsRecord& s) { s.AutostartAsked = true; });
  EXPECT_FALSE(std::filesystem::exists(dir.File("settings.json")));
  settings->Update([](SettingsRecord& s) { s.LastGame = "steam:2"; });
  EXPECT_EQ(LoadSettings(dir.Path())->Read([](const SettingsRecord& s) { return s.LastGame; }),
            "steam:2");
}

// Each thread adds 40 distinct numbers (thread 2 adds 2000 to 2039) and rewrites one region key of
// its own. An update that worked on an outdated copy would leave fewer than 320 follows.
TEST(SettingsStore, ConcurrentUpdatesLoseNothing) {
  test::TempDir dir;
  const auto settings = LoadSettings(dir.Path());
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        settings->Update([&](SettingsRecord& s) {
          s.Follows.push_back(t * 1000 + i);
          s.GameRegions["game" + std::to_string(t)] = std::to_string(i);
        });
        // The result is unused; the call makes reads overlap with the other threads' updates.
        settings->Read([](const SettingsRecord& s) { return s.Follows.size(); });
      }
    });
  for (auto& th : threads) th.join();
  // Loaded anew after the joins, so the file must hold the final record; an older state written
  // last would differ from memory.
  const SettingsRecord onDisk =
      LoadSettings(dir.Path())->Read([](const SettingsRecord& s) { return s; });
  EXPECT_EQ(onDisk.Follows.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(onDisk.GameRegions.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(onDisk, settings->Read([](const SettingsRecord& s) { return s; }));
}

}  // namespace
}  // namespace quv

namespace quv {
namespace {

// The name is what follows the last slash of either kind, less its last extension:
// "D:/x/tool.v2.EXE" gives "tool.v2". Dots in a folder name do not count, so
// "C:\dir.with.dots\run" gives "run".
TEST(CustomGameProcesses, FileNamesWithoutExtensionsInOrder) {
  SettingsRecord r;
  r.CustomGames = {{"1", "A", "C:\\Games\\My Game\\game.exe"},
                   {"2", "B", "D:/x/tool.v2.EXE"},
                   {"3", "C", "plain"},
                   {"4", "D", "C:\\dir.with.dots\\run"}};
  EXPECT_EQ(CustomGameProcesses(r), (std::vector<std::string>{"game", "tool.v2", "plain", "run"}));
  const std::vector<Info> infos = CustomGameInfos(r);
  ASSERT_EQ(infos.size(), 4u);
  // Process holds the shortened name as a list of one, while Exe keeps the path as it was entered.
  EXPECT_EQ(infos[1],
            (Info{.ID = "2", .Name = "B", .Process = {"tool.v2"}, .Exe = "D:/x/tool.v2.EXE"}));
  EXPECT_EQ(infos[3].Process, std::vector<std::string>{"run"});
}

}  // namespace
}  // namespace quv
