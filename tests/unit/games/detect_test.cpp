#include "games/detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "fake_file_owners.hpp"
#include "fake_time.hpp"
#include "games/detect_internal.hpp"
#include "test_files.hpp"

namespace quv::games {
namespace {

using namespace internal;
namespace fs = std::filesystem;

constexpr std::uintmax_t kMiB = 1 << 20;

// A file with its folders; the bytes as given.
std::string put(const std::string& path, std::string_view bytes = "x") {
  std::error_code ec;
  fs::create_directories(PathFromUtf8(path).parent_path(), ec);
  std::ofstream(PathFromUtf8(path), std::ios::binary).write(bytes.data(),
                                                           static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file of the size without writing it (sparse where the file system allows).
std::string sized(const std::string& path, std::uintmax_t size) {
  put(path, "");
  fs::resize_file(PathFromUtf8(path), size);
  return path;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out = JoinPath(out, part);
  return out;
}

// A path written into a VDF or JSON text: backslashes doubled.
std::string escaped(std::string path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A path as a launcher may write it, with forward slashes.
std::string forward(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string dump(const VdfMap& map) {
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out += ",";
    out += key + ":" + (value.Text() ? *value.Text() : dump(*value.Map()));
  }
  return out + "}";
}

Info steamGame(std::string id, std::int64_t app) { return {.ID = std::move(id), .Steam = app}; }

// A name the system holds but no UTF-8 text writes: a byte that is not UTF-8 natively, an
// unpaired surrogate on Windows.
fs::path withoutUtf8(const std::string& dir, std::string_view ascii) {
#ifdef _WIN32
  std::wstring name(ascii.begin(), ascii.end());
  name += static_cast<wchar_t>(0xD800);
#else
  std::string name(ascii);
  name += '\xff';
#endif
  return PathFromUtf8(dir) / name;
}

TEST(LauncherPaths, NetworkAndDevicePathsAreRefused) {
  const struct {
    std::string in;
    bool local;
  } cases[] = {
      {R"(D:\SteamLibrary)", true},
      {"D:/SteamLibrary", true},
      {R"(\Games\Steam)", true},  // the current drive's root
      {"/home/q/.steam", true},
      {R"(C:\x\\host\share)", true},  // two separators further on are no host
      {R"(\?\x)", true},
      {R"(\\host\share\Steam)", false},
      {"//host/share/Steam", false},
      {R"(\/host\share)", false},
      {R"(/\host\share)", false},
      {R"(\\?\UNC\host\share)", false},
      {R"(\\?\C:\Games)", false},
      {R"(\\.\pipe\steam)", false},
      {R"(\\.\C:\Games)", false},
      {R"(\??\UNC\host\share)", false},
      {R"(/??/C:/Games)", false},
      {"", false},
      {std::string("C:\\Games\0x", 10), false},
      {"D:\\Games\xff", false},  // raw bytes name no file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcherPath(c.in), c.local ? std::optional(platformSeparators(c.in)) : std::nullopt)
        << c.in;
  }
}

TEST(Vdf, TokensFollowTheQuotingAndCommentRules) {
  using Tokens = std::vector<std::string>;
  const struct {
    std::string_view in;
    Tokens want;
  } cases[] = {
      {R"("a"  "b")", {"a", "b"}},
      {R"("C:\\Games\\x" "say \"hi\"")", {R"(C:\Games\x)", R"(say "hi")"}},
      {R"("a\nb")", {"anb"}},  // no escapes but the literal next byte
      {"// note \"x\"\n\"k\"", {"k"}},
      {"\"k\" // to the end", {"k"}},
      {"/ \"k\" /", {"k"}},  // a single slash is skipped
      {"key {value}", {"{", "}"}},
      {R"("{" "}")", {"{", "}"}},
      {R"("a // b")", {"a // b"}},
      {R"("open)", {"open"}},
      {R"("tail\)", {"tail"}},
      {R"("")", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(vdfTokens(c.in), c.want) << c.in;
}

TEST(Vdf, ParseBuildsLowerCasedTreesAndForgivesStrayBraces) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {R"("LibraryFolders" { "0" { "Path" "C:\\Steam" } })", R"({libraryfolders:{0:{path:C:\Steam}}})"},
      {R"("a" { "b" "1" "c" })", "{a:{b:1}}"},   // a key before "}" is dropped
      {R"({ { "a" "1" })", "{a:1}"},             // stray opening braces
      {R"("a" "1" } "b" "2")", "{a:1}"},         // the outer reader returns at its "}"
      {R"("a" "1" "A" "2")", "{a:2}"},           // later duplicates win, whatever the case
      {R"("a" { "x" "1" } "a" "v")", "{a:v}"},
      {R"("a" "v" "a" { "x" "1" })", "{a:{x:1}}"},
      {R"("a" "{" "b" "c" "}" "d" "e")", "{a:{b:c},d:e}"},  // quoted braces act as braces
      {R"("a" { "b" { "c" "d")", "{a:{b:{c:d}}}"},         // open objects close at the end
      {R"("alone")", "{}"},
      {"// comment\n\"k\" \"v\" // more\n", "{k:v}"},
      {"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(parseVDF(vdfTokens(c.in))), c.want) << c.in;
}

TEST(Vdf, NestingBeyondTheLimitIsReadPastNotKept) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "\"k\" { ";
  text += "\"deep\" \"1\" ";
  for (int i = 0; i < 400; ++i) text += "} ";
  text.pop_back();
  text = "\"top\" { " + text + " \"after\" \"2\" }";
  const VdfMap root = parseVDF(vdfTokens(text));
  const VdfMap* level = root.at("top").Map();
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(*level->at("after").Text(), "2");
  std::size_t depth = 1;
  while (level->contains("k")) {
    level = level->at("k").Map();
    ++depth;
  }
  EXPECT_EQ(depth + 1, kMaxVdfDepth);  // with the root
  EXPECT_TRUE(level->empty());
}

TEST(Steam, ManifestNamesAndLibraryAppsMarkPositiveIdsOnly) {
  const struct {
    std::string_view in;
    std::optional<std::int64_t> want;
  } cases[] = {{"730", 730},  {"0730", 730}, {"0", {}},   {"", {}},
               {"abc", {}},   {"73a", {}},   {"-730", {}}, {"+730", {}},
               {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", {}}};
  for (const auto& c : cases) EXPECT_EQ(positiveId(c.in), c.want) << c.in;
}

class SteamTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string apps = join({steam, "steamapps"});
    put(JoinPath(apps, "libraryfolders.vdf"),
        "\"libraryfolders\"\n{\n"
        "  \"0\" { \"path\" \"" + escaped(steam) + "\" \"apps\" { \"570\" \"1\" } }\n"
        "  // a second library on another disk\n"
        "  \"1\" { \"Path\" \"" + escaped(second) + "\" \"Apps\" { \"440\" \"9\" \"0\" \"1\" \"x\" \"1\" } }\n"
        "  \"2\" \"not a library\"\n"
        "  \"3\" { \"path\" \"\" }\n"
        "}\n");
    put(JoinPath(apps, "appmanifest_220.acf"));
    put(join({second, "steamapps", "appmanifest_730.acf"}));
    put(join({second, "steamapps", "appmanifest_0.acf"}));
    put(join({second, "steamapps", "appmanifest_abc.acf"}));
    put(join({second, "steamapps", "appmanifest_10.acf.bak"}));
    put(join({second, "steamapps", "appmanifest_.acf"}));
    // Not named by libraryfolders.vdf: its manifests count for nothing.
    put(join({dir.Path(), "unknown", "steamapps", "appmanifest_20.acf"}));
  }
  std::string cache(std::initializer_list<std::string_view> rest) {
    std::string out = join({steam, "appcache", "librarycache"});
    for (std::string_view part : rest) out = JoinPath(out, part);
    return out;
  }
  test::TempDir dir;
  std::string steam = dir.File("Steam"), second = dir.File("Library2");
  Paths paths{.Steam = steam};
};

TEST_F(SteamTree, InstalledFromBothSources) {
  EXPECT_EQ(steamInstalled(steam), (std::set<std::int64_t>{220, 440, 570, 730}));
}

TEST_F(SteamTree, WithoutAReadableLibraryFileOnlyTheMainFolderCounts) {
  const std::string file = join({steam, "steamapps", "libraryfolders.vdf"});
  // The same libraries padded past the limit: not read, so no memory goes to its tokens.
  fs::resize_file(PathFromUtf8(file), kLibraryFoldersLimit + 1);
  EXPECT_EQ(steamInstalled(steam), (std::set<std::int64_t>{220}));
  fs::remove(PathFromUtf8(file));
  EXPECT_EQ(steamInstalled(steam), (std::set<std::int64_t>{220}));
}

TEST_F(SteamTree, DetectFindsInstalledGamesOnlyAndTriesNoOtherLauncher) {
  put(join({dir.Path(), "epic", "g.item"}), R"({"AppName":"Other"})");
  paths.EpicManifests = dir.File("epic");
  test::FakeFileOwners owners;
  paths.Owners = &owners;
  Info both = steamGame("both", 999);
  both.Epic = "Other";  // Steam's rule applies: Epic is not tried
  const std::vector<Info> catalog{steamGame("cs", 730), steamGame("dota", 570), both,
                                  steamGame("tf", 440), steamGame("", 220), steamGame("x", 20)};
  const std::vector<Found> found = Detect(catalog, paths);
  std::vector<std::string> ids;
  for (const Found& f : found) ids.push_back(f.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"cs", "dota", "tf"}));
  EXPECT_EQ(found[0].Source, "steam");
  EXPECT_EQ(found[0].Launch, (Launch{.URL = "steam://rungameid/730"}));
  EXPECT_EQ(found[2].Launch.URL, "steam://rungameid/440");

  // Without the Steam folder the next rule applies.
  paths.Steam.clear();
  const std::vector<Found> epic = Detect({both}, paths);
  ASSERT_EQ(epic.size(), 1u);
  EXPECT_EQ(epic[0].Source, "epic");
}

TEST_F(SteamTree, ArtIsTakenFromTheFirstPlaceThatHasIt) {
  // 730: flat files beside the folder; an empty flat file falls through to the folder.
  const std::string header = put(cache({"730_header.jpg"}));
  put(cache({"730_library_hero.jpg"}), "");
  const std::string hero = put(cache({"730", "library_hero.jpg"}));
  // The second name of a kind when the first has no file anywhere.
  const std::string capsule = put(cache({"730", "library_capsule.jpg"}));
  // 570: a file of 8 MiB is no art; a folder of that name is none either.
  sized(cache({"570", "logo.png"}), 8 * kMiB);
  const std::string logo = put(cache({"570", "x", "logo.png"}));
  fs::create_directories(PathFromUtf8(cache({"570_header.jpg"})));
  const std::string header570 = put(cache({"570", "library_header.jpg"}));
  // 440: one folder deeper, the last path in order, taken without a file test.
  put(cache({"440", "a", "library_600x900.jpg"}));
  const std::string cover = put(cache({"440", "b", "library_600x900.jpg"}), "");
  put(cache({"440", "a", "b", "library_600x900.jpg"}));  // two levels deeper: not looked at

  EXPECT_EQ(steamArt(steam, 730),
            (SteamArt{.Header = header, .Hero = hero, .Cover = capsule, .Logo = ""}));
  EXPECT_EQ(steamArt(steam, 570), (SteamArt{.Header = header570, .Logo = logo}));
  EXPECT_EQ(steamArt(steam, 440), (SteamArt{.Cover = cover}));
  EXPECT_EQ(steamArt(steam, 220), SteamArt{});

  const std::vector<Found> found = Detect({steamGame("cs", 730)}, paths);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Header, header);
  EXPECT_EQ(found[0].Hero, hero);
  EXPECT_EQ(found[0].Cover, capsule);
  EXPECT_EQ(found[0].Logo, "");
}

TEST_F(SteamTree, LibrariesAreLocalPathsOnly) {
  // A real library named in forms Windows would not look for on this computer (natively "//"
  // leads to the same folder as "/"), and named with a byte that no file name has, beside a
  // folder that the byte replaced would name.
  const std::string remote = dir.File("Remote"), broken = dir.Path() + "/Lib\xff";
  put(join({remote, "steamapps", "appmanifest_40.acf"}));
#ifdef _WIN32
  const std::string remoteForm = "\\\\?\\" + remote;
  put(join({dir.Path(), "Lib\xEF\xBF\xBD", "steamapps", "appmanifest_50.acf"}));
#else
  const std::string remoteForm = "/" + remote;
  put(join({broken, "steamapps", "appmanifest_50.acf"}));
#endif
  put(join({steam, "steamapps", "libraryfolders.vdf"}),
      "\"libraryfolders\" {\n"
      "  \"0\" { \"path\" \"" + escaped(remoteForm) + "\" }\n"
      "  \"1\" { \"path\" \"" + escaped(broken) + "\" }\n"
      "  \"2\" { \"path\" \"" + escaped(second) + "\" }\n"
      "}\n");
  EXPECT_EQ(steamInstalled(steam), (std::set<std::int64_t>{220, 730}));
}

TEST_F(SteamTree, AtMostALimitOfLibrariesIsRead) {
  std::string text = "\"libraryfolders\" {\n";
  for (int i = 0; i < 100; ++i) {
    text += "\"" + std::to_string(i) + "\" { \"path\" \"" + escaped(second) + "\" \"apps\" { \"" +
            std::to_string(1000 + i) + "\" \"1\" } }\n";
  }
  put(join({steam, "steamapps", "libraryfolders.vdf"}), text + "}\n");
  const std::set<std::int64_t> installed = steamInstalled(steam);
  // The manifests of the main folder and of the (one) library, and the first entries' apps.
  EXPECT_EQ(installed.size(), 2 + kMaxSteamLibraries);
  EXPECT_TRUE(installed.contains(220) && installed.contains(730));
}

TEST(Epic, ItemsReadTheNamedMembersOnly) {
  const struct {
    std::string_view in;
    std::optional<EpicItem> want;
  } cases[] = {
      {R"({"AppName":"Fn","MainGameAppName":"Fn","DisplayName":"F","CatalogNamespace":"ns",
          "CatalogItemId":"id","InstallLocation":"C:\\F","FormatVersion":0})",
       EpicItem{"Fn", "Fn", "F", "ns", "id", "C:\\F"}},
      {R"({"AppName":"Fn","CatalogItemID":"wrong case"})", EpicItem{.AppName = "Fn"}},
      // A network install location is not kept.
      {R"({"AppName":"Fn","InstallLocation":"\\\\host\\share\\Fn"})", EpicItem{.AppName = "Fn"}},
      {R"({"AppName":"Fn","InstallLocation":"//host/share/Fn"})", EpicItem{.AppName = "Fn"}},
      {R"({"AppName":null})", EpicItem{}},
      {"null", EpicItem{}},
      {R"({"AppName":5})", std::nullopt},
      {R"(["AppName"])", std::nullopt},
      {R"({"AppName":"Fn")", std::nullopt},
      {"\x89PNG\r\n\x1a\n\0\0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(epicItem(c.in), c.want) << c.in;
}

TEST(Epic, LaunchNameIsOnePathSegment) {
  EXPECT_EQ(escapeSegment("aZ09-._~:@&=+$"), "aZ09-._~:@&=+$");
  EXPECT_EQ(escapeSegment("a b/c;d,e?f#g%h\"ж"), "a%20b%2Fc%3Bd%2Ce%3Ff%23g%25h%22%D0%B6");
  EXPECT_EQ(epicLaunchURL({.AppName = "Sugar", .CatalogNamespace = "ns 1", .CatalogItemID = "i/d"}),
            "com.epicgames.launcher://apps/ns%201:i%2Fd:Sugar?action=launch&silent=true");
  // Both parts are needed for the long form.
  EXPECT_EQ(epicLaunchURL({.AppName = "A b", .CatalogNamespace = "ns"}),
            "com.epicgames.launcher://apps/A%20b?action=launch&silent=true");
}

TEST(Epic, ManifestFolderGivesGamesByLowerCasedName) {
  test::TempDir dir;
  const std::string m = dir.File("Manifests");
  put(JoinPath(m, "1.item"),
      R"({"AppName":"Fortnite","CatalogNamespace":"fn","CatalogItemId":"4fe7","MainGameAppName":"fortnite"})");
  put(JoinPath(m, "2.item"), R"({"AppName":"FnSkins","MainGameAppName":"Fortnite"})");  // add-on
  put(JoinPath(m, "3.item"), R"({"AppName":"Rocket"})");
  put(JoinPath(m, "4.item"), R"({"AppName":"rocket","DisplayName":"later"})");  // replaces 3
  put(JoinPath(m, "5.item"), R"({"AppName":"Trunc)");
  put(JoinPath(m, "6.item"), std::string("\0\xff\xfe\x01", 4));
  put(JoinPath(m, "7.item"), R"({"AppName":"Big","Pad":")" + std::string(kMiB, 'x') + "\"}");
  put(JoinPath(m, "8.json"), R"({"AppName":"NotAnItem"})");
  put(JoinPath(m, "9.item"), R"({"MainGameAppName":"Nameless"})");
  fs::create_directories(PathFromUtf8(JoinPath(m, "dir.item")));
  put(JoinPath(m, "a.item"), R"({"AppName":"Planted"})");
  test::FakeFileOwners owners;
  owners.untrusted = {JoinPath(m, "a.item")};  // another user's file
  const auto items = epicItems(m, &owners);
  std::vector<std::string> keys;
  for (const auto& [key, item] : items) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fortnite", "rocket"}));
  EXPECT_EQ(items.at("rocket").DisplayName, "later");

  Paths paths{.EpicManifests = m, .Owners = &owners};
  const std::vector<Info> catalog{{.ID = "fn", .Epic = "FORTNITE"},
                                  {.ID = "skins", .Epic = "FnSkins"},
                                  {.ID = "rl", .Epic = "Rocket"},
                                  {.ID = "big", .Epic = "Big"},
                                  {.ID = "planted", .Epic = "Planted"}};
  const std::vector<Found> found = Detect(catalog, paths);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (Found{.ID = "fn", .Source = "epic",
                             .Launch = {.URL = "com.epicgames.launcher://apps/fn:4fe7:Fortnite"
                                               "?action=launch&silent=true"}}));
  EXPECT_EQ(found[1].Launch.URL, "com.epicgames.launcher://apps/rocket?action=launch&silent=true");
  // With nobody to ask, no manifest of the folder is trusted.
  paths.Owners = nullptr;
  EXPECT_TRUE(Detect(catalog, paths).empty());
}

class RiotTree : public ::testing::Test {
 protected:
  void installs(const std::string& json) { put(JoinPath(data, "RiotClientInstalls.json"), json); }
  void product(std::string_view p, std::uintmax_t size = 10) {
    const std::string live = std::string(p) + ".live";
    sized(join({data, "Metadata", live, live + ".product_settings.yaml"}), size);
  }
  test::TempDir dir;
  std::string data = dir.File("Riot Games");
  std::string client = join({dir.Path(), "Riot Client", "RiotClientServices.exe"});
  test::FakeFileOwners owners;
  Paths paths{.RiotData = data, .Owners = &owners};
  std::vector<Info> catalog{{.ID = "lol", .Riot = "league_of_legends"},
                            {.ID = "val", .Riot = "valorant"}};
};

TEST_F(RiotTree, ClientAndProductGiveALaunchWithTwoArguments) {
  put(client, "MZ");
  installs(R"({"rc_default":")" + escaped(forward(dir.File("missing.exe"))) + R"(","rc_live":")" +
           escaped(forward(client)) + "\"}");
  product("valorant");
  product("league_of_legends", 0);  // an empty settings file: not installed
  EXPECT_EQ(riotClient(data, &owners), client);
  const std::vector<Found> found = Detect(catalog, paths);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0],
            (Found{.ID = "val", .Source = "riot",
                   .Launch = {.Exe = client,
                              .Args = {"--launch-product=valorant", "--launch-patchline=live"},
                              .Guarded = true}}));
}

TEST_F(RiotTree, NoClientNoGames) {
  product("valorant");
  const struct {
    std::string name, json;
    std::uintmax_t clientSize;
  } cases[] = {
      {"no file", "", 0},
      {"not an object", "[\"" + escaped(client) + "\"]", 10},
      {"not a string", R"({"rc_default":7})", 10},
      {"empty", R"({"rc_default":""})", 10},
      {"8 MiB client", R"({"rc_default":")" + escaped(client) + "\"}", 8 * kMiB},
      {"empty client", R"({"rc_default":")" + escaped(client) + "\"}", 0},
  };
  for (const auto& c : cases) {
    sized(client, c.clientSize);
    if (c.json.empty()) {
      fs::remove(PathFromUtf8(JoinPath(data, "RiotClientInstalls.json")));
    } else {
      installs(c.json);
    }
    EXPECT_EQ(riotClient(data, &owners), "") << c.name;
    EXPECT_TRUE(Detect(catalog, paths).empty()) << c.name;
  }
  sized(client, 8 * kMiB - 1);
  EXPECT_EQ(riotClient(data, &owners), client);
  EXPECT_EQ(Detect(catalog, paths).size(), 1u);
}

TEST_F(RiotTree, AProgramIsTakenOnlyFromFilesOfTrustedOwners) {
  const std::string file = JoinPath(data, "RiotClientInstalls.json");
  const std::string other = put(join({dir.Path(), "Other", "RiotClientServices.exe"}), "MZ");
  put(client, "MZ");
  installs(R"({"rc_default":")" + escaped(other) + R"(","rc_live":")" + escaped(client) + "\"}");
  product("valorant");
  const struct {
    std::string name;
    std::set<std::string> untrusted;
    std::string want;
  } cases[] = {
      {"all trusted", {}, other},
      {"the file planted by another user", {file}, ""},
      {"the first program another user's", {other}, client},
      {"both programs another user's", {other, client}, ""},
  };
  for (const auto& c : cases) {
    owners.untrusted = c.untrusted;
    EXPECT_EQ(riotClient(data, &owners), c.want) << c.name;
    const std::vector<Found> found = Detect(catalog, paths);
    EXPECT_EQ(found.empty() ? "" : found[0].Launch.Exe, c.want) << c.name;
  }
  // With nobody to ask, nothing of the folder is trusted.
  owners.untrusted.clear();
  paths.Owners = nullptr;
  EXPECT_TRUE(Detect(catalog, paths).empty());
}

TEST_F(RiotTree, NetworkClientsAndPathLikeProductsAreRefused) {
  put(client, "MZ");
  product("valorant");
  const std::string remote =
#ifdef _WIN32
      "\\\\?\\" + client;
#else
      "/" + client;  // the same file natively
#endif
  installs(R"({"rc_default":")" + escaped(remote) + R"(","rc_live":"\\\\host\\share\\c.exe"})");
  EXPECT_EQ(riotClient(data, &owners), "");
  for (const std::string& p : owners.Asked()) EXPECT_FALSE(remotePath(p)) << p;

  installs(R"({"rc_default":")" + escaped(client) + "\"}");
  EXPECT_EQ(riotClient(data, &owners), client);
  // A product id is a folder name: one that is a path names nothing.
  const std::string outside = dir.File("elsewhere");
  sized(outside + ".live.product_settings.yaml", 10);  // where joining the path would lead
  for (const std::string& product : {outside, std::string("..\\x"), std::string("../x"),
                                     std::string("C:x"), std::string(".."), std::string("")})
    EXPECT_FALSE(riotProduct(data, product)) << product;
  EXPECT_TRUE(riotProduct(data, "valorant"));
}

TEST(Roblox, TheMostRecentlyModifiedPlayerIsLaunched) {
  test::TempDir dir;
  const std::string local = dir.File("Local"), programs = dir.File("Programs");
  auto player = [](const std::string& root, std::string_view version) {
    return put(join({root, "Roblox", "Versions", version, "RobloxPlayerBeta.exe"}));
  };
  auto stamp = [](const std::string& path, int hoursAgo) {
    fs::last_write_time(PathFromUtf8(path),
                        fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
  };
  const std::string older = player(local, "version-a"), newer = player(local, "version-b");
  stamp(older, 10);
  stamp(newer, 2);
  put(join({local, "Roblox", "Versions", "version-c", "RobloxStudio.exe"}));
  const Paths paths{.LocalAppData = local, .ProgramFiles = programs};
  const std::vector<Found> found = Detect({{.ID = "rbx", .Roblox = true}}, paths);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Found{.ID = "rbx", .Source = "roblox", .Launch = {.Exe = newer}}));

  // Equal times: the first collected wins, LocalAppData before program files.
  const std::string same = player(programs, "version-0");
  fs::last_write_time(PathFromUtf8(same), fs::last_write_time(PathFromUtf8(newer)));
  EXPECT_EQ(robloxPlayer(local, programs), newer);
  stamp(same, 1);
  EXPECT_EQ(robloxPlayer(local, programs), same);
  EXPECT_EQ(robloxPlayer("", programs), same);
  EXPECT_EQ(robloxPlayer("", ""), "");
}

TEST(Names, EntriesWithoutAUtf8NameArePassedOver) {
  test::TempDir dir;
  const std::string local = dir.File("Local"), manifests = dir.File("Manifests");
  const std::string versions = join({local, "Roblox", "Versions"});
  const std::string player = put(join({versions, "version-a", "RobloxPlayerBeta.exe"}));
  fs::last_write_time(PathFromUtf8(player),
                      fs::file_time_type::clock::now() - std::chrono::hours(10));
  put(JoinPath(manifests, "a.item"), R"({"AppName":"Rocket"})");
  // A newer player and a manifest under names that no UTF-8 path writes.
  const fs::path odd = withoutUtf8(versions, "version-");
  std::error_code ec;
  if (!fs::create_directories(odd, ec) || ec) GTEST_SKIP() << "the file system refuses the name";
  std::ofstream(odd / "RobloxPlayerBeta.exe") << "x";
  std::ofstream(withoutUtf8(manifests, "b") += ".item") << R"({"AppName":"Fortnite"})";

  EXPECT_EQ(robloxPlayer(local, ""), player);
  std::vector<std::string> keys;
  test::FakeFileOwners owners;
  for (const auto& [key, item] : epicItems(manifests, &owners)) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>{"rocket"});
  const std::vector<Found> found =
      Detect({{.ID = "rbx", .Roblox = true}, {.ID = "fn", .Epic = "fortnite"}},
             {.EpicManifests = manifests, .LocalAppData = local, .Owners = &owners});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Launch.Exe, player);
}

TEST(FileTests, SizeBoundsAndKinds) {
  test::TempDir dir;
  const struct {
    std::string name;
    std::optional<std::uintmax_t> size;  // nothing: a folder
    bool file, exe;
  } cases[] = {
      {"empty", 0, false, false},
      {"one byte", 1, true, true},
      {"just below 8 MiB", 8 * kMiB - 1, true, true},
      {"8 MiB", 8 * kMiB, false, true},
      {"folder", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.name);
    if (c.size) {
      sized(path, *c.size);
    } else {
      fs::create_directories(PathFromUtf8(path));
    }
    EXPECT_EQ(fileOK(path), c.file) << c.name;
    EXPECT_EQ(exeOK(path), c.exe) << c.name;
  }
  EXPECT_FALSE(fileOK(dir.File("missing")));
  EXPECT_FALSE(exeOK(dir.File("missing")));
}

TEST(Detect, UsersOwnGamesNeedANonEmptyFile) {
  test::TempDir dir;
  const std::string big = sized(dir.File("Big Game.exe"), 9 * kMiB);
  const std::string empty = sized(dir.File("Empty.exe"), 0);
  const std::vector<Info> catalog{{.ID = "big", .Exe = big},
                                  {.ID = "empty", .Exe = empty},
                                  {.ID = "gone", .Exe = dir.File("gone.exe")},
                                  {.ID = "folder", .Exe = dir.Path()},
                                  {.ID = "", .Exe = big},
                                  {.ID = "nothing"}};
  const std::vector<Found> found = Detect(catalog, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Found{.ID = "big", .Source = "custom", .Launch = {.Exe = big}}));
}

TEST(Detect, TheRuleFollowsTheFieldsAndFoldersNotTheOutcome) {
  test::TempDir dir;
  const std::string exe = put(dir.File("own.exe"));
  // A Riot game without the Riot folder goes on to the next rules; with it, it stops there.
  Info riotOwn{.ID = "r", .Riot = "valorant", .Exe = exe};
  EXPECT_EQ(Detect({riotOwn}, {}).at(0).Source, "custom");
  EXPECT_TRUE(Detect({riotOwn}, {.RiotData = dir.File("Riot")}).empty());
  Info epicOwn{.ID = "e", .Epic = "x", .Exe = exe};
  EXPECT_TRUE(Detect({epicOwn}, {.EpicManifests = dir.File("none")}).empty());
  Info robloxOwn{.ID = "b", .Roblox = true, .Exe = exe};
  EXPECT_TRUE(Detect({robloxOwn}, {}).empty());
}

TEST(Playing, ProcessNamesMatchAsWrittenOrLowerCased) {
  const std::vector<Info> catalog{{.ID = "a", .Process = {"Other"}},
                                  {.ID = "lower", .Process = {"x", "game"}},
                                  {.ID = "exact", .Process = {"Game"}},
                                  {.ID = "later", .Process = {"Game"}}};
  const struct {
    Processes running;
    std::string want;
  } cases[] = {
      {{"Game"}, "exact"},  // Game.EXE as the system reports it
      {{"game"}, "lower"},
      {{"Game", "other"}, "a"},  // "Other" by its lower-cased form, and first in the catalog
      {{"explorer"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Playing(catalog, c.running), c.want);
  EXPECT_EQ(Playing({{.ID = "up", .Process = {"GAME"}}}, {"game"}), "up");
  // An entry without an id is never a game (detection skips it too): it cannot hide the next.
  EXPECT_EQ(Playing({{.ID = "", .Process = {"Game"}}, {.ID = "real", .Process = {"Game"}}}, {"Game"}),
            "real");
}

TEST(Ago, MinutesHoursAndLocalCalendarDays) {
  using namespace std::chrono;
  test::ManualTime zone(WallClock::time_point{}, hours(3));
  // A local wall time of the zone (UTC+3).
  auto local = [](int y, unsigned m, unsigned d, int h, int min = 0) {
    return WallClock::time_point(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) -
                                 hours(3));
  };
  const auto now = local(2026, 3, 15, 6);
  const struct {
    WallClock::time_point t, now;
    std::string want;
  } cases[] = {
      {WallClock::time_point{}, now, ""},
      {now - seconds(119), now, "только что"},
      {now + hours(5), now, "только что"},
      {now - minutes(2), now, "2 мин назад"},
      {now - minutes(59) - seconds(59), now, "59 мин назад"},
      {now - hours(1), now, "1 ч назад"},
      {now - hours(11) - minutes(59), now, "11 ч назад"},
      {local(2026, 3, 15, 10), local(2026, 3, 15, 23), "сегодня"},
      {now - hours(13), now, "вчера"},  // 17:00 the day before
      // 22:30 UTC on the 14th is the 15th in the zone: the same local day.
      {local(2026, 3, 15, 1, 30), local(2026, 3, 15, 20), "сегодня"},
      {local(2026, 3, 13, 23, 59), local(2026, 3, 15, 0, 1), "2 дня назад"},
      {now - days(4), now, "4 дня назад"},
      {now - days(5), now, "5 дней назад"},
      {now - days(6), now, "6 дней назад"},
      {now - days(7), now, "8 марта"},
      {now - days(10), now, "5 марта"},
      {local(2025, 12, 31, 12), now, "31 декабря"},
      {local(2026, 1, 1, 0), now, "1 января"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ago(c.t, c.now, zone), c.want) << c.want;
}

TEST(ExeNames, GenericTextsAndSuffixes) {
  const struct {
    std::string text;
    bool generic;
  } texts[] = {
      {"Unreal Engine", true},     {"UNREAL ENGINE 5 Game", true}, {"BootstrapPackagedGame", true},
      {"Unity", true},             {"launcher", true},            {"Game", true},
      {"Game Launcher", false},    {"Unity Hub", false},          {"The Game", false},
      {std::string(60, 'a'), false}, {std::string(61, 'a'), true},
      {"Игра с длинным русским названием ровно на шестьдесят знаков!", false},
  };
  for (const auto& c : texts) EXPECT_EQ(generic(c.text), c.generic) << c.text;

  const struct {
    std::string_view path, title;
  } names[] = {
      {R"(C:\Games\Hunt\HuntGame-Win64-Shipping.exe)", "HuntGame"},
      {"/games/Tarkov_BE.EXE", "Tarkov"},
      {"Game-Win64_BE.exe", "Game"},  // each suffix once, in order
      {"Game_BE_BE.exe", "Game_BE"},
      {"Game_BE-Win64-Shipping.exe", "Game"},
      {"Game-win64-shipping.exe", "Game-win64-shipping"},  // case-sensitive
      {R"(C:\Dir.v2\tool)", "tool"},
      {"archive.tar.gz", "archive.tar"},
      {"-Win64", ""},
  };
  for (const auto& c : names) EXPECT_EQ(exeBaseTitle(c.path), c.title) << c.path;
}

TEST(ExeNames, TitleTakesTheFirstUsableVersionText) {
  using Texts = std::map<std::string, std::string, std::less<>>;
  const struct {
    Texts version;
    std::string want;
  } cases[] = {
      {{{"ProductName", "Hunt: Showdown"}, {"FileDescription", "Hunt"}}, "Hunt: Showdown"},
      {{{"ProductName", "unreal engine 4"}, {"FileDescription", "Hunt Client"}}, "Hunt Client"},
      {{{"ProductName", "Launcher"}, {"FileDescription", "Game"}}, "HuntGame"},
      {{}, "HuntGame"},
  };
  for (const auto& c : cases) {
    const std::string title =
        ExeTitleOf(R"(D:\Hunt\HuntGame-Win64-Shipping.exe)", [&](std::string_view key) {
          const auto it = c.version.find(key);
          return it == c.version.end() ? std::string() : it->second;
        });
    EXPECT_EQ(title, c.want);
  }
}

TEST(ExeNames, OnlyExeExtensionsAreChosen) {
  const struct {
    std::string_view path;
    bool exe;
  } cases[] = {{R"(C:\a\game.exe)", true},   {"GAME.EXE", true},         {"x.Exe", true},
               {R"(C:\a.exe\game)", false},   {"/a.exe/game", false},     {"game.exe.lnk", false},
               {"game.com", false},           {"exe", false},             {"game.", false},
               {".exe", true}};
  for (const auto& c : cases) EXPECT_EQ(HasExeExtension(c.path), c.exe) << c.path;
}

}  // namespace
}  // namespace quv::games
