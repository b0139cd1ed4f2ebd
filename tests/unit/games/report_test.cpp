/*
 * Pins the exact text that DetectionJson gives for a list of found games and the id of the one
 * being played. One table test builds sample finds, leaves the fields it does not name empty, and
 * runs each row through the call. The compact dump is compared with a literal string, so key
 * order, escaping and left-out keys all count.
 */
#include "games/report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quv::games {
namespace {

TEST(DetectionJson, KeepsOrderLeavesOutEmptyArtAndShowsOneWayToLaunch) {
  struct Case {
    const char* name;
    std::vector<Found> found;
    std::string playing;
    std::string want;
  };
  const Found steam{.ID = "cs",
                    .Source = "steam",
                    .Header = R"(C:\Steam\appcache\librarycache\730_header.jpg)",
                    .Logo = R"(C:\Steam\appcache\librarycache\730\logo.png)",
                    .Launch = {.URL = "steam://rungameid/730"}};
  const Found riot{.ID = "val",
                   .Source = "riot",
                   .Launch = {.Exe = R"(C:\Riot\RiotClientServices.exe)",
                              .Args = {"--launch-product=valorant", "--launch-patchline=live"}}};
  // Its launch has no arguments, yet the output still carries "args":[], whereas an empty art
  // field drops its key.
  const Found custom{.ID = "my", .Source = "custom", .Launch = {.Exe = R"(D:\Games\My.exe)"}};
  // The second row passes ids my, cs, val. Sorting by id or by source would change that order and
  // fail the row.
  const Case cases[] = {
      {"nothing found", {}, "", R"({"found":[],"playing":""})"},
      {"catalog order kept, art only when set, url or exe with args",
       {custom, steam, riot},
       "val",
       R"({"found":[)"
       R"({"id":"my","source":"custom","launch":{"exe":"D:\\Games\\My.exe","args":[]}},)"
       R"({"id":"cs","source":"steam","header":"C:\\Steam\\appcache\\librarycache\\730_header.jpg",)"
       R"("logo":"C:\\Steam\\appcache\\librarycache\\730\\logo.png",)"
       R"("launch":{"url":"steam://rungameid/730"}},)"
       R"({"id":"val","source":"riot","launch":{"exe":"C:\\Riot\\RiotClientServices.exe",)"
       R"("args":["--launch-product=valorant","--launch-patchline=live"]}}],"playing":"val"})"},
      {"every art kind in its place",
       {{.ID = "g",
         .Source = "steam",
         .Header = "h",
         .Hero = "e",
         .Cover = "c",
         .Logo = "l",
         .Launch = {.URL = "steam://rungameid/1"}}},
       "",
       R"({"found":[{"id":"g","source":"steam","header":"h","hero":"e","cover":"c","logo":"l",)"
       R"("launch":{"url":"steam://rungameid/1"}}],"playing":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectionJson(c.found, c.playing).dump(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quv::games
