/*
 * Exercises a Booster from its catalog to the pictures on disk, the keys a page uses for them, the
 * stored region choices and the legs of a route. The fixture joins the booster to a model, a
 * profile store read from a saved setup in a temporary folder, and a transport that records
 * requests and answers from a replaceable function. Art tests set the games first, then call
 * LoadArt, then judge it by the recorded requests, the names left in the art folder and the count
 * of change calls. Region tests swap the booster's callbacks for lambdas over local maps and
 * counters.
 */
#include "app/booster/booster.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "app/connection/model.hpp"
#include "app/connection/view.hpp"
#include "app/profiles/profile_store.hpp"
#include "booster_access.hpp"
#include "fake_secrets.hpp"
#include "fake_transport.hpp"
#include "saved_setup.hpp"
#include "test_files.hpp"

namespace quv {

namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeTransport;
using test::SeenRequest;
using test::TempDir;

constexpr const char* kAPI = "https://api.quv.example";

// The process name follows from the id, so game("val") runs as "val.exe"; the region tests expect
// exactly these names in their process lists. A picture left empty stands for a game without that
// picture.
Info game(std::string id, std::string cover = "", std::string hero = "", std::string logo = "") {
  Info g;
  g.ID = id;
  g.Name = "Game " + id;
  g.Process = {id + ".exe"};
  g.Cover = std::move(cover);
  g.Hero = std::move(hero);
  g.Logo = std::move(logo);
  return g;
}

// The defaults make a reply that LoadArt accepts: status 200, a body that is not empty and an
// image type. A test spoils one of these at a time to show that it matters.
FakeReply picture(std::string body = "PNGDATA", std::string type = "image/png") {
  return FakeReply{.status = 200, .body = std::move(body), .headers = {{"Content-Type", type}}};
}

// Every name under a folder (relative, "/" between parts and after folders), for "nothing else changed".
std::set<std::string> tree(const fs::path& root) {
  // A sorted set makes comparisons independent of the order in which the file system lists
  // entries, and set_difference further down needs sorted input.
  std::set<std::string> names;
  std::error_code ec;
  // A missing root sets ec, the loop body does not run and the result is an empty set. That lets a
  // test expect "no files" whether or not the art folder was ever created. Stepping with
  // increment(ec) ends the walk on an error instead of throwing.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // The generic form has "/" on every platform, so expected names can be written once. It yields
    // char8_t characters, which do not convert to std::string by themselves, hence the copy on the
    // next line.
    const std::u8string rel = fs::relative(it->path(), root).generic_u8string();
    std::string name(rel.begin(), rel.end());
    if (it->is_directory()) name += "/";
    names.insert(name);
  }
  return names;
}

// A booster over a connection model whose profile store holds a given server profile, art in
// <temp>/data/art and a scripted art host.
class BoosterTest : public ::testing::Test {
 public:
  // ArtDir is only a path at this point. The folder is not created here, so a test can tell
  // whether the booster made it. The model has no profile store until a test calls UseProfile or
  // sets one.
  void SetUp() override {
    booster.Model = &model;
    booster.APIBase = kAPI;
    booster.ArtDir = JoinPath(JoinPath(dir.Path(), "data"), "art");
    booster.HTTP = transport;
    booster.OnChange = [this] { ++changes; };
  }

  // The server profile takes the way through the disk: it is written as a saved setup and then
  // read by a new store, so the booster sees what a loaded setup would give. A second call
  // replaces the first profile completely.
  void UseProfile(const ServerProfile& server) {
    const std::string setup = dir.File("setup");
    test::WriteSavedSetup(setup, server);
    store = std::make_unique<Profile>(setup, secrets, nullptr);
    // The assignment above destroys the previous store, and the model holds a raw pointer, so it
    // has to be pointed at the new store every time.
    model.Profile = store.get();
  }
  // Replaces the whole server catalog. Games from an earlier call are gone afterwards, which the
  // test for stray files relies on to go from a catalog without art to one with a picture.
  void UseGames(std::vector<Info> games) {
    ServerProfile server;
    server.State = "active";
    server.Games = std::move(games);
    UseProfile(server);
  }
  // Takes the same mutex that the transport holds while it runs the handler. A reply function must
  // therefore not call Serve itself: the mutex is not recursive and the call would block.
  void Serve(std::function<FakeReply(const SeenRequest&)> reply) {
    std::lock_guard lock(replyMu);
    handler = std::move(reply);
  }
  // Takes the stored file name, such as "cs2_cover.webp", and not the catalog reference it was
  // made from.
  std::string Art(std::string_view name) const { return JoinPath(booster.ArtDir, name); }
  // Creates the art folder first, so a test can plant files before the booster has run.
  void Put(std::string_view name, std::string_view bytes) {
    fs::create_directories(PathFromUtf8(booster.ArtDir));
    writeFile(Art(name), bytes);
  }
  std::set<std::string> ArtFiles() const { return tree(PathFromUtf8(booster.ArtDir)); }

  TempDir dir;
  // Declared before store, which is built with it, so it is destroyed after store.
  test::FakeSecrets secrets;
  std::unique_ptr<Profile> store;
  Model model;
  std::mutex replyMu;
  // Until a test calls Serve, each request is answered with a good picture, so tests that are not
  // about refusals take the successful path.
  std::function<FakeReply(const SeenRequest&)> handler = [](const SeenRequest&) {
    return picture();
  };
  // The handler is looked up at each request and not copied in here, so Serve also works after
  // SetUp has handed the transport to the booster.
  std::shared_ptr<FakeTransport> transport =
      std::make_shared<FakeTransport>([this](const SeenRequest& seen) {
        std::lock_guard lock(replyMu);
        return handler(seen);
      });
  // Number of OnChange calls. Tests that compare it after several runs set it back to 0 first.
  int changes = 0;
  // Declared last and so destroyed first, while the model it points to and the counter its
  // callback raises still exist.
  Booster booster;
};

// --- Tables of names ---------------------------------------------------------------------------

TEST(BoosterNames, RegionsAndSourceNotes) {
  EXPECT_EQ(RegionName("auto"), "Авто");
  EXPECT_EQ(RegionName("eu"), "Европа");
  EXPECT_EQ(RegionName("asia"), "Азия");
  EXPECT_EQ(RegionName("ru"), "Россия · напрямую");
  // An unknown key gives an empty name, not the key itself.
  EXPECT_EQ(RegionName("us"), "");
  for (const char* key : {"auto", "eu", "asia", "ru"}) EXPECT_TRUE(IsRegionKey(key)) << key;
  // Keys match exactly, capitals included. "games-eu" has the form of a balancer's name, as in the
  // route test at the end, and is no region key.
  for (const char* key : {"", "RU", "Auto", "us", "games-eu"}) EXPECT_FALSE(IsRegionKey(key)) << key;

  EXPECT_EQ(SourceNote("steam"), "нашлась в Steam");
  EXPECT_EQ(SourceNote("epic"), "нашлась в Epic Games");
  EXPECT_EQ(SourceNote("riot"), "нашлась в Riot Client");
  EXPECT_EQ(SourceNote("roblox"), "нашлась на компьютере");
  EXPECT_EQ(SourceNote("custom"), "своя игра");
  // A source without a note gives an empty string, so the caller can tell it from "roblox", which
  // has a general one.
  EXPECT_EQ(SourceNote("gog"), "");
}

// A key is the reference without a leading "/s/games/" and with each remaining "/" turned into
// "_". So "/s/games/cs2/sub/hero.png" becomes "cs2/sub/hero.png" and then "cs2_sub_hero.png". What
// remains must be usable as one file name, or the key is empty. This is why "/s/games/.." is
// refused while "/s/games/../../evil" passes: the second has become the ordinary name
// ".._.._evil".
TEST(BoosterArtKey, NamesAndRefusals) {
  // 300 characters are refused while the last row of the table accepts 200, so the length limit
  // lies between the two.
  const std::string longName(300, 'a');
  const struct {
    // The fields are std::string because one row holds a zero byte: it passes the length 16
    // explicitly (9 for "/s/games/", 7 for the rest), as the text would otherwise end at the zero.
    // The row with \x01 is split in two literals, or the "b" after it would be read as another hex
    // digit.
    std::string ref, key;
  } cases[] = {
      {"/s/games/g/f", "g_f"},
      {"/s/games/cs2/cover.webp", "cs2_cover.webp"},
      {"/s/games/cs2/sub/hero.png", "cs2_sub_hero.png"},
      {"/art/x.png", "_art_x.png"},  // no "/s/games/" to drop
      {"/s/games/../../evil", ".._.._evil"},  // one plain name: stays in the folder
      {"//evil.example/x.png", "__evil.example_x.png"},
      // Refused: no name, or not one plain file name inside the folder.
      {"", ""},
      {"/s/games/", ""},
      {"/s/games/.", ""},
      {"/s/games/..", ""},
      {"..", ""},
      {"g/f", ""},  // not from the API host's root
      {"https://evil.example/x.png", ""},
      {"C:\\Windows\\evil.png", ""},
      {"/s/games/..\\..\\evil.png", ""},
      {"/s/games/C:evil.png", ""},
      {"/s/games/a.png:stream", ""},
      {"/s/games/a\x01" "b.png", ""},
      {std::string("/s/games/a\0b.png", 16), ""},
      {"/s/games/a\x7f.png", ""},
      {"/s/games/bad\xff.png", ""},
      {"/s/games/a*.png", ""},
      {"/s/games/a?.png", ""},
      {"/s/games/NUL.png", ""},
      {"/s/games/con", ""},
      {"/s/games/com1.jpg", ""},
      {"/s/games/lpt9", ""},
      {"/s/games/x.", ""},
      {"/s/games/x ", ""},
      {"/s/games/x.TMP", ""},
      {"/s/games/" + longName, ""},
      {"/s/games/" + std::string(200, 'b'), std::string(200, 'b')},
  };
  // An empty key is the refusal itself; there is no separate error to check.
  for (const auto& c : cases) EXPECT_EQ(ArtKeyOf(c.ref), c.key) << c.ref;
}

// Compared as exact text, so the order of the members counts as well. A false flag, a zero delay
// and an empty name are all left out, and a route with no legs is an empty object.
TEST(BoosterLegs, JsonLeavesOutEmptyMembers) {
  EXPECT_EQ(WireEncode(LegsJson({})), "{}");
  EXPECT_EQ(WireEncode(LegsJson({.Direct = true})), R"({"direct":true})");
  EXPECT_EQ(WireEncode(LegsJson({.Node = "Германия", .NodeMs = 35, .Region = "Европа",
                                 .RegionMs = 42})),
            R"({"node":"Германия","nodeMs":35,"region":"Европа","regionMs":42})");
}

// --- Catalog -----------------------------------------------------------------------------------

TEST_F(BoosterTest, CatalogIsTheServerGamesThenTheUsersOwn) {
  // Own games are set before there is any profile, so the two empty results below show that they
  // are not listed on their own.
  booster.Custom = [] { return std::vector<Info>{game("mine")}; };
  EXPECT_TRUE(booster.catalog().empty()) << "no profile store";

  // A store opened on a path where no setup was saved: the store exists, but it holds no server
  // profile.
  store = std::make_unique<Profile>(dir.File("none"), secrets, nullptr);
  model.Profile = store.get();
  EXPECT_TRUE(booster.catalog().empty()) << "no server profile";

  UseGames({game("cs2"), game("dota")});
  std::vector<Info> all = booster.catalog();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ID, "cs2");
  EXPECT_EQ(all[1].ID, "dota");
  EXPECT_EQ(all[2].ID, "mine");
  // Each id is followed by a comma, the last one too, so three games give "cs2,dota,mine," and an
  // empty catalog gives "". The key follows the catalog's order.
  EXPECT_EQ(Booster::catalogKey(all), "cs2,dota,mine,");
  EXPECT_EQ(Booster::catalogKey({}), "");

  // A missing callback counts as having no own games.
  booster.Custom = nullptr;
  EXPECT_EQ(Booster::catalogKey(booster.catalog()), "cs2,dota,");

  // The callback is set again so that the next check has an own game to leave out; without it
  // "cs2," would prove nothing.
  booster.Custom = [] { return std::vector<Info>{game("mine")}; };
  ServerProfile foreign;
  foreign.Foreign = quv::Foreign{.Kind = "subscription"};
  foreign.Games = {game("cs2")};
  UseProfile(foreign);
  EXPECT_EQ(Booster::catalogKey(booster.catalog()), "cs2,") << "a foreign setup has no own games";

  // The foreign profile and the callback are still in place, so the empty result comes from the
  // missing model alone.
  booster.Model = nullptr;
  EXPECT_TRUE(booster.catalog().empty());
}

TEST_F(BoosterTest, SetLastKeepsTheStoredGame) {
  // No profile is loaded here, so the id is kept without being looked up in the catalog.
  booster.SetLast("cs2", 1'800'000'000);
  EXPECT_EQ(BoosterTestAccess::Last(booster), std::make_pair(std::string("cs2"), std::int64_t{1'800'000'000}));
}

// --- Art download ------------------------------------------------------------------------------

TEST_F(BoosterTest, ArtIsFetchedFromTheAPIHostAndStoredUnderItsKey) {
  // Both trailing slashes have to go before a reference is appended, or the first address would
  // read "example///s/games/cs2/cover.webp".
  booster.APIBase = std::string(kAPI) + "//";
  // Empty references are passed over: cs2 lacks a logo and dota has nothing but a logo, which
  // leaves three pictures to fetch.
  UseGames({game("cs2", "/s/games/cs2/cover.webp", "/s/games/cs2/hero.png", ""),
            game("dota", "", "", "/s/games/dota/logo.png")});
  booster.LoadArt(Context());

  // Kept in a vector because order matters: games in catalog order, and within a game the cover
  // before the hero.
  std::vector<std::string> urls;
  for (const SeenRequest& r : transport->Seen()) {
    urls.push_back(r.url);
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.header.All().empty()) << "requests carry no headers of their own";
  }
  EXPECT_EQ(urls, (std::vector<std::string>{kAPI + std::string("/s/games/cs2/cover.webp"),
                                            kAPI + std::string("/s/games/cs2/hero.png"),
                                            kAPI + std::string("/s/games/dota/logo.png")}));
  EXPECT_EQ(ArtFiles(), (std::set<std::string>{"cs2_cover.webp", "cs2_hero.png", "dota_logo.png"}));
  EXPECT_EQ(test::Slurp(Art("cs2_cover.webp")), "PNGDATA");
  EXPECT_EQ(booster.artCached("/s/games/cs2/cover.webp"), Art("cs2_cover.webp"));
  // Three pictures were saved and the change is reported once for the whole run, not once per
  // picture.
  EXPECT_EQ(changes, 1);

  // Cached pictures cross the network once.
  booster.LoadArt(Context());
  EXPECT_EQ(transport->Seen().size(), 3u);
  EXPECT_EQ(changes, 1) << "nothing new saved";
}

// Every render asks for every picture: the folder is looked at once, and again after LoadArt has
// changed it, so a picture fetched later still shows.
TEST_F(BoosterTest, PicturesAreLookedForOnceUntilLoadArtChangesTheFolder) {
  UseGames({game("cs2", "/s/games/cs2/cover.webp")});
  // The miss is remembered too. The same question can only succeed after LoadArt because that run
  // makes the booster forget its answers.
  EXPECT_EQ(booster.artCached("/s/games/cs2/cover.webp"), "");
  booster.LoadArt(Context());
  EXPECT_EQ(booster.artCached("/s/games/cs2/cover.webp"), Art("cs2_cover.webp"));
  // Deleted behind the booster's back. The next answer is still the old path, as it comes from
  // memory and not from the disk.
  std::filesystem::remove(PathFromUtf8(Art("cs2_cover.webp")));
  EXPECT_EQ(booster.artCached("/s/games/cs2/cover.webp"), Art("cs2_cover.webp")) << "remembered";
  // LoadArt decides by the folder and not by the remembered answer. Otherwise the deleted picture
  // would count as present and the second request would not be made.
  booster.LoadArt(Context());  // fetches it again
  EXPECT_EQ(transport->Seen().size(), 2u);
  EXPECT_EQ(booster.artCached("/s/games/cs2/cover.webp"), Art("cs2_cover.webp"));
}

TEST_F(BoosterTest, OnlyAnAcceptedPictureIsStored) {
  // The limit itself is already too much: a body one byte shorter is stored, a body of exactly
  // this size is not.
  const std::string limit(kArtDownloadLimit, 'x');
  const struct {
    const char* name;
    FakeReply reply;
    bool stored;
  } cases[] = {
      {"image", picture(), true},
      {"jpeg", picture("J", "image/jpeg"), true},
      {"just under the limit", picture(limit.substr(1)), true},
      {"not an image", picture("<html>", "text/html"), false},
      {"no type", FakeReply{.status = 200, .body = "PNG"}, false},
      {"not found", FakeReply{.status = 404, .body = "PNG", .headers = {{"Content-Type", "image/png"}}}, false},
      {"redirect", FakeReply{.status = 302, .body = "PNG", .headers = {{"Content-Type", "image/png"}}}, false},
      {"empty", picture(""), false},
      {"at the limit", picture(limit), false},
      {"over the limit", picture(limit + "yy"), false},
      {"transport failure", FakeReply{.error = "connection reset"}, false},
  };
  UseGames({game("g", "/s/games/g/f.png")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the picture from an accepted case would count as cached, and the next case
    // would pass or fail without a request. The test also needs the empty folder to see that a
    // refused reply leaves nothing behind.
    fs::remove_all(PathFromUtf8(booster.ArtDir));
    changes = 0;
    Serve([&](const SeenRequest&) { return c.reply; });
    booster.LoadArt(Context());
    // After an accepted case the booster remembers a path to a file that is then deleted above.
    // LoadArt has to drop that memory even when it saves nothing, or the refused case that follows
    // would still report a picture.
    EXPECT_EQ(booster.artCached("/s/games/g/f.png").empty(), !c.stored);
    EXPECT_EQ(ArtFiles(), c.stored ? std::set<std::string>{"g_f.png"} : std::set<std::string>{})
        << "no half-written file is left";
    // A refused reply must stay silent: OnChange tells of a new picture, and there is none.
    EXPECT_EQ(changes, c.stored ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(test::Slurp(Art("g_f.png")), c.reply.body);
    }
  }
}

TEST_F(BoosterTest, PicturesPassThroughATemporaryFile) {
  UseGames({game("g", "/s/games/g/f.png")});
  // An empty file does not count as cached and is replaced.
  Put("g_f.png", "");
  // The empty g_f.png is fetched again. If its mere existence were enough, a file cut down to
  // nothing would keep the picture blank for good.
  booster.LoadArt(Context());
  EXPECT_EQ(test::Slurp(Art("g_f.png")), "PNGDATA");

  // The temporary name taken by a folder: the picture cannot be written, the old file stays.
  writeFile(Art("g_f.png"), "");
  // The temporary name is the key with ".tmp" added. The folder there gets an inner folder because
  // an empty one could be deleted like a leftover file, and then the write would succeed. The
  // picture was emptied just before, so LoadArt wants it again.
  fs::create_directories(PathFromUtf8(JoinPath(Art("g_f.png.tmp"), "inside")));
  changes = 0;
  booster.LoadArt(Context());
  // The file under the final name is touched only once the new bytes are complete, so a failed
  // write leaves it as it was, here empty and still not counted as cached.
  EXPECT_EQ(test::Slurp(Art("g_f.png")), "");
  EXPECT_TRUE(booster.artCached("/s/games/g/f.png").empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(BoosterTest, ALeftoverTemporaryLinkIsNotWrittenThrough) {
  UseGames({game("g", "/s/games/g/f.png")});
  const std::string outside = dir.File("outside.txt");
  writeFile(outside, "keep");
  fs::create_directories(PathFromUtf8(booster.ArtDir));
  std::error_code ec;
  // The link has the very name LoadArt uses for its temporary file. Opening it for writing would
  // follow the link and overwrite outside.txt, so the leftover has to be removed first.
  fs::create_symlink(PathFromUtf8(outside), PathFromUtf8(Art("g_f.png.tmp")), ec);
  // Some systems allow symbolic links only with special rights; the test then has nothing to
  // check.
  if (ec) GTEST_SKIP() << "no symbolic links here";
  booster.LoadArt(Context());
  EXPECT_EQ(test::Slurp(outside), "keep");
  EXPECT_EQ(test::Slurp(Art("g_f.png")), "PNGDATA");
  // The link is gone, and the picture is the only entry left.
  EXPECT_EQ(ArtFiles(), std::set<std::string>{"g_f.png"});
}

TEST_F(BoosterTest, StrayFilesGoOnlyWhenSomethingIsWanted) {
  Put("old_cover.png", "old");
  Put("g_f.png", "cached");
  Put("half.png.tmp", "x");
  // A folder with content, to show that the clean-up deletes single entries and does not descend
  // into folders.
  fs::create_directories(PathFromUtf8(JoinPath(Art("folder"), "inside")));

  // No art at all in the catalog: the folder is left alone.
  UseGames({game("g"), game("h", "/s/games/..")});
  // Game h has a reference, but "/s/games/.." gives no key, so nothing is wanted. Cleaning up
  // against an empty list would delete every cached picture as soon as a catalog arrived without
  // art.
  booster.LoadArt(Context());
  // The five are old_cover.png, g_f.png, half.png.tmp, folder/ and folder/inside/.
  EXPECT_EQ(ArtFiles().size(), 5u);

  UseGames({game("g", "/s/games/g/f.png")});
  booster.LoadArt(Context());
  EXPECT_TRUE(transport->Seen().empty()) << "the picture was cached";
  EXPECT_EQ(ArtFiles(), (std::set<std::string>{"g_f.png", "folder/", "folder/inside/"}))
      << "files that no game names are removed; a folder with content is not emptied";
  EXPECT_EQ(test::Slurp(Art("g_f.png")), "cached");
  // Files were deleted, yet no change is reported: nothing that a game shows has become different.
  EXPECT_EQ(changes, 0);
}

TEST_F(BoosterTest, NothingWithoutAnArtFolderOrAnAPIHost) {
  UseGames({game("g", "/s/games/g/f.png")});
  // The two conditions are tried one at a time: first a folder without a host, then a host without
  // a folder.
  booster.APIBase.clear();
  booster.LoadArt(Context());
  booster.APIBase = kAPI;
  booster.ArtDir.clear();
  booster.LoadArt(Context());
  EXPECT_TRUE(transport->Seen().empty());
  // Not even the parent of the art folder was made, so LoadArt gives up before it creates
  // anything.
  EXPECT_FALSE(fs::exists(dir.File("data")));
  EXPECT_EQ(booster.artCached("/s/games/g/f.png"), "");
}

TEST_F(BoosterTest, TheDeadlineStopsFetchingButNotTheCleanUp) {
  UseGames({game("a", "/s/games/a/1.png"), game("b", "/s/games/b/2.png"),
            game("c", "/s/games/c/3.png")});
  // Named by no game. It has to disappear in a run whose context ends early, which shows that the
  // clean-up does not depend on the context.
  Put("stray.png", "x");
  const Context ctx = Context().WithCancel();
  // The context ends while the first picture is fetched: that one is still saved.
  Serve([&](const SeenRequest&) {
    // Cancels in the middle of the first request. LoadArt looks at the context between pictures:
    // a_1.png is still saved, while b and c are not asked for.
    ctx.Cancel();
    return picture();
  });
  booster.LoadArt(ctx);
  EXPECT_EQ(transport->Seen().size(), 1u);
  EXPECT_EQ(ArtFiles(), std::set<std::string>{"a_1.png"});

  // b and c are still missing, so only the ended context can keep the request count at 1.
  booster.LoadArt(ctx);  // ended before it began
  EXPECT_EQ(transport->Seen().size(), 1u);
}

TEST_F(BoosterTest, AHostileCatalogWritesNothingOutsideTheArtFolder) {
  const fs::path root = PathFromUtf8(dir.Path());
  writeFile(dir.File("secret.txt"), "secret");
  // Puts a file one level above the art folder, where "/s/games/..\\settings.json" would lead. It
  // also creates "data" ahead of the first listing, so that only "data/art/" counts as new.
  writeFile(JoinPath(dir.File("data"), "settings.json"), "{}");
  const std::vector<std::string> refused = {
      "/s/games/..",
      "/s/games/.",
      "..",
      "../../secret.txt",
      "/s/games/..\\..\\secret.txt",
      "/s/games/..\\settings.json",
      "/s/games/C:\\evil.png",
      "C:\\evil.png",
      "/s/games/x:y.png",
      "https://evil.example/x.png",
      "http://evil.example/s/games/g/x.png",
      "evil.example/x.png",
      "/s/games/" + std::string(5000, 'a') + ".png",
      "/s/games/a\nb.png",
      "/s/games/NUL.png",
      "/s/games/",
  };
  // Odd but harmless: one plain name each, fetched from the API host only.
  const std::vector<std::string> harmless = {"/s/games/../../secret.txt", "//evil.example/x.png",
                                             "/s/games/@evil.example/x.png"};
  // Every refused reference fills all three picture fields, so none of them can skip the check.
  // The growing size of the list gives each game an id of its own.
  std::vector<Info> games;
  for (const std::string& ref : refused) games.push_back(game("r" + std::to_string(games.size()), ref, ref, ref));
  for (const std::string& ref : harmless) games.push_back(game("h" + std::to_string(games.size()), ref));
  // The games come in as the user's own. Those are listed only beside a server profile, hence the
  // one without games on the next line.
  booster.Custom = [&] { return games; };
  UseGames({});
  // Listed after UseGames, which writes the saved setup into the same folder; listed earlier, the
  // setup would show up among the added files.
  std::set<std::string> before = tree(root);

  booster.LoadArt(Context());

  std::set<std::string> requested;
  for (const SeenRequest& r : transport->Seen()) {
    const auto url = ParseUrl(r.url);
    ASSERT_TRUE(url.has_value()) << r.url;
    EXPECT_EQ(url->Host, "api.quv.example") << r.url;
    requested.insert(r.url);
  }
  std::set<std::string> expected;
  for (const std::string& ref : harmless) expected.insert(kAPI + ref);
  EXPECT_EQ(requested, expected);

  // Only the art folder and the pictures of the harmless references are new.
  std::set<std::string> after = tree(root);
  std::set<std::string> added;
  std::ranges::set_difference(after, before, std::inserter(added, added.end()));
  EXPECT_EQ(added, (std::set<std::string>{"data/art/", "data/art/.._.._secret.txt",
                                          "data/art/__evil.example_x.png",
                                          "data/art/@evil.example_x.png"}));
  std::set<std::string> removed;
  std::ranges::set_difference(before, after, std::inserter(removed, removed.end()));
  // Checked separately, since a list of added names says nothing about files that were deleted.
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(test::Slurp(dir.File("secret.txt")), "secret");
  // A refused reference has no key, so asking for its cached picture must not lead to some other
  // path.
  for (const std::string& ref : refused) EXPECT_EQ(booster.artCached(ref), "") << ref;
}

// --- Page art keys and picture data -------------------------------------------------------------

TEST_F(BoosterTest, ALocalFileKeepsItsPageKey) {
  // An empty path gets no key and uses up no number: the first real path is still number 1.
  // Numbers follow the order of first asking, and a path asked for again keeps its own.
  EXPECT_EQ(BoosterTestAccess::ArtFor(booster, ""), "");
  EXPECT_EQ(BoosterTestAccess::ArtFor(booster, "/p/a.png"), "quv-art:1");
  EXPECT_EQ(BoosterTestAccess::ArtFor(booster, "/p/b.png"), "quv-art:2");
  EXPECT_EQ(BoosterTestAccess::ArtFor(booster, "/p/a.png"), "quv-art:1");
  EXPECT_EQ(BoosterTestAccess::ArtFor(booster, "/p/c.png"), "quv-art:3");
}

// The type comes from the file's extension in any mix of capitals: png and webp have their own,
// and the other names tried here are sent as jpeg. Unlike the download limit, the read limit is
// inclusive: a file of exactly kArtReadLimit bytes is still sent.
TEST_F(BoosterTest, ArtDataIsADataURLOfBoundedFiles) {
  const struct {
    const char* name;
    std::string bytes;
    std::string prefix;  // empty: no data
  } cases[] = {
      {"a.PNG", "abc", "data:image/png;base64,YWJj"},
      {"b.png", "abcd", "data:image/png;base64,YWJjZA=="},
      {"c.WebP", "ab", "data:image/webp;base64,YWI="},
      {"d.jpg", "abc", "data:image/jpeg;base64,YWJj"},
      {"e.gif", "abc", "data:image/jpeg;base64,YWJj"},
      {"noext", "abc", "data:image/jpeg;base64,YWJj"},
      {"f.png.bak", "abc", "data:image/jpeg;base64,YWJj"},
      {"empty.png", "", ""},
      {"six.png", std::string(kArtReadLimit, 'x'), "data:image/png;base64,eHh4"},
      {"seven.png", std::string(7 * 1024 * 1024, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    writeFile(path, c.bytes);
    const std::string key = BoosterTestAccess::ArtFor(booster, path);
    const std::string data = booster.ArtData(key);
    if (c.prefix.empty()) {
      EXPECT_EQ(data, "");
    } else {
      // Prints at most 64 characters on failure, as the whole text can be several megabytes long.
      EXPECT_TRUE(data.starts_with(c.prefix)) << data.substr(0, 64);
      const std::size_t head = c.prefix.find(',') + 1;
      // Base64 turns each started group of 3 bytes into 4 characters. For "abcd" that is (4 + 2) /
      // 3 * 4 = 8, the length of "YWJjZA==". This checks that a large file is encoded to its end,
      // where the prefix shows only its beginning.
      EXPECT_EQ(data.size(), head + (c.bytes.size() + 2) / 3 * 4);
    }
  }
  // A folder whose name has a dot: the type comes from the file's own name.
  const std::string nested = JoinPath(dir.File("pics.png"), "cover");
  writeFile(nested, "abc");
  EXPECT_EQ(booster.ArtData(BoosterTestAccess::ArtFor(booster, nested)), "data:image/jpeg;base64,YWJj");

  // A key that was not handed out gives no data. The page can thus name only files the booster has
  // shown it.
  EXPECT_EQ(booster.ArtData("quv-art:999"), "");
  EXPECT_EQ(booster.ArtData(""), "");
  // A key is given without looking at the file; that it does not exist only shows when the data is
  // read.
  const std::string gone = BoosterTestAccess::ArtFor(booster, dir.File("gone.png"));
  EXPECT_EQ(booster.ArtData(gone), "");
}

TEST(BoosterArtKeys, FoundInARecordsJson) {
  // The name contains a key but does not begin with one, so it must not be collected. Art and logo
  // share a key to show that repeats are kept.
  const LastGame card{.ID = "cs2", .Name = "not quv-art:0", .Art = "quv-art:1",
                      .Hero = "quv-art:2", .Logo = "quv-art:1", .Note = "x"};
  EXPECT_EQ(Booster::ArtKeys(LastGameJson(card)),
            (std::vector<std::string>{"quv-art:1", "quv-art:2", "quv-art:1"}));

  View view;
  view.Games = GamesView{.On = true, .Last = card};
  // The card sits deeper in the view's JSON and gives the same keys in the same order, so the
  // search goes through nested objects.
  EXPECT_EQ(Booster::ArtKeys(ViewJson(view)),
            (std::vector<std::string>{"quv-art:1", "quv-art:2", "quv-art:1"}));

  EXPECT_TRUE(Booster::ArtKeys(LastGameJson({.ID = "x", .Name = "y"})).empty());
  // Strings inside an array, and inside an object within that array, are found as well.
  OrderedJson nested = OrderedJson::object();
  nested["list"] = OrderedJson::array({"quv-art:7", "not quv-art:8", OrderedJson{{"k", "quv-art:9"}}});
  EXPECT_EQ(Booster::ArtKeys(nested), (std::vector<std::string>{"quv-art:7", "quv-art:9"}));
}

// --- Regions -----------------------------------------------------------------------------------

Info regional(std::string id, std::string region, bool ru) {
  Info g = game(std::move(id));
  g.Region = std::move(region);
  // Allows the "ru" region for this game. Both RegionFor and SetRegion turn "ru" down for a game
  // without it.
  g.RU = ru;
  return g;
}

// The first usable value wins: the stored choice, then the game's own region, then "auto". Usable
// means that it is available and, for "ru", that the game allows it. With "asia" stored, "eu" as
// its own and only auto and eu available, "asia" falls out and the answer is "eu". A stored "auto"
// is a real choice and beats the own region, while a stored empty string counts as none.
TEST_F(BoosterTest, RegionForFollowsAvailableChoicesThenTheGamesOwn) {
  const std::vector<Info> cat = {regional("eu-ru", "eu", true), regional("asia", "asia", false),
                                 regional("plain", "", false)};
  const std::set<std::string> all = {"auto", "eu", "asia", "ru"};
  const struct {
    const char* name;
    // No value means that the callback itself is missing; an empty map means that it is there and
    // returns no choices.
    std::optional<std::map<std::string, std::string>> stored;
    std::string id;
    std::set<std::string> available;
    std::string want;
  } cases[] = {
      {"no choices, own region", std::nullopt, "eu-ru", all, "eu"},
      {"no choices, own region unavailable", std::nullopt, "eu-ru", {"auto", "asia"}, "auto"},
      {"no choices, no own region", std::nullopt, "plain", all, "auto"},
      {"stored asia", std::map<std::string, std::string>{{"eu-ru", "asia"}}, "eu-ru", all, "asia"},
      {"stored asia unavailable, own eu", std::map<std::string, std::string>{{"eu-ru", "asia"}}, "eu-ru", {"auto", "eu"}, "eu"},
      {"stored asia unavailable, nothing else", std::map<std::string, std::string>{{"plain", "asia"}}, "plain", {"auto", "eu"}, "auto"},
      {"stored auto beats own", std::map<std::string, std::string>{{"eu-ru", "auto"}}, "eu-ru", all, "auto"},
      {"stored empty", std::map<std::string, std::string>{{"eu-ru", ""}}, "eu-ru", all, "eu"},
      {"stored ru with RU", std::map<std::string, std::string>{{"eu-ru", "ru"}}, "eu-ru", all, "ru"},
      {"stored ru without RU", std::map<std::string, std::string>{{"asia", "ru"}}, "asia", all, "asia"},
      {"stored ru, not in catalog", std::map<std::string, std::string>{{"gone", "ru"}}, "gone", all, "auto"},
      {"stored ru unavailable", std::map<std::string, std::string>{{"eu-ru", "ru"}}, "eu-ru", {"auto", "eu"}, "eu"},
      {"stored for another game", std::map<std::string, std::string>{{"plain", "asia"}}, "asia", all, "asia"},
      {"not in catalog, no choice", std::map<std::string, std::string>{}, "gone", all, "auto"},
      {"no id", std::nullopt, "", all, "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      booster.Regions = [m = *c.stored] { return m; };
    } else {
      booster.Regions = nullptr;
    }
    EXPECT_EQ(booster.RegionFor(c.id, cat, c.available), c.want);
  }
}

TEST_F(BoosterTest, RegionProcsListsOnlyExplicitChoices) {
  // Its own region is "eu", yet only a stored choice may put it on the list. The two processes
  // show that a game brings all of its programs.
  Info two = regional("dota", "eu", false);
  two.Process = {"dota2.exe", "dota2_launcher.exe"};
  UseGames({regional("cs2", "eu", true), two, regional("val", "asia", false)});
  booster.Custom = [] { return std::vector<Info>{game("mine")}; };

  // No value and an empty map are different answers: the first says that no choices are stored,
  // the second that there are some but none leads to a process.
  EXPECT_FALSE(booster.RegionProcs().has_value()) << "no settings at all";
  booster.Regions = [] { return std::map<std::string, std::string>{}; };
  EXPECT_FALSE(booster.RegionProcs().has_value()) << "no choices stored";

  booster.Regions = [] { return std::map<std::string, std::string>{{"gone", "eu"}}; };
  const auto none = booster.RegionProcs();
  ASSERT_TRUE(none.has_value()) << "choices exist, for games not in the catalog";
  EXPECT_TRUE(none->empty());

  booster.Regions = [] {
    return std::map<std::string, std::string>{
        {"cs2", "ru"}, {"dota", "asia"}, {"val", "asia"}, {"mine", "auto"}, {"x", "eu"}};
  };
  const auto procs = booster.RegionProcs();
  ASSERT_TRUE(procs.has_value());
  // dota and val share "asia", and their processes stand in catalog order. The user's own game is
  // included, "x" is dropped because no game has that id, and "auto" gets an entry like any other
  // region.
  EXPECT_EQ(*procs, (std::map<std::string, std::vector<std::string>>{
                        {"asia", {"dota2.exe", "dota2_launcher.exe", "val.exe"}},
                        {"auto", {"mine.exe"}},
                        {"ru", {"cs2.exe"}}}));

  // Both games are in the catalog but neither value is a region key. Choices do exist, so the
  // result is an empty map and not a missing one.
  booster.Regions = [] { return std::map<std::string, std::string>{{"cs2", "mars"}, {"val", ""}}; };
  EXPECT_EQ(booster.RegionProcs(), (std::map<std::string, std::vector<std::string>>{}))
      << "unknown keys are not listed";
}

TEST_F(BoosterTest, SetRegionRefusals) {
  UseGames({regional("cs2", "eu", true), regional("val", "asia", false)});
  std::map<std::string, std::string> stored = {{"cs2", "eu"}};
  std::vector<std::pair<std::string, std::string>> saves;
  int applied = 0;
  booster.Regions = [&] { return stored; };
  booster.SaveRegion = [&](const std::string& id, const std::string& r) { saves.emplace_back(id, r); };
  booster.ApplyRegions = [&] { ++applied; };

  // Each row breaks one rule and keeps the others, so a refusal can be traced to its rule.
  const struct {
    const char* name;
    std::string id, region;
  } cases[] = {
      {"unknown region", "cs2", "mars"},
      {"region key in capitals", "cs2", "EU"},
      {"not in catalog", "gone", "eu"},
      {"already stored", "cs2", "eu"},
      {"ru without RU", "val", "ru"},
  };
  for (const auto& c : cases) EXPECT_FALSE(booster.SetRegion(c.id, c.region)) << c.name;
  // "asia" for cs2 would be accepted otherwise; the missing callback is the only obstacle.
  booster.SaveRegion = nullptr;
  EXPECT_FALSE(booster.SetRegion("cs2", "asia")) << "nowhere to store it";
  EXPECT_TRUE(saves.empty());
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(changes, 0);
  // A refusal must not leave a change waiting to be applied when a game ends.
  EXPECT_FALSE(BoosterTestAccess::Pending(booster));
}

TEST_F(BoosterTest, SetRegionAppliesAtOnceOnlyWhileNothingRuns) {
  UseGames({regional("cs2", "eu", true), regional("val", "asia", false)});
  std::map<std::string, std::string> stored;
  std::vector<std::pair<std::string, std::string>> saves;
  int applied = 0;
  bool freeInCallbacks = true;
  booster.Regions = [&] { return stored; };
  booster.SaveRegion = [&](const std::string& id, const std::string& r) {
    // Joined with the earlier result, so one callback that finds the lock taken keeps the flag
    // false until the check at the end. A callback run under the lock would block as soon as it
    // called back into the booster.
    freeInCallbacks = freeInCallbacks && BoosterTestAccess::Free(booster);
    saves.emplace_back(id, r);
    // Makes the choice visible to the Regions callback, as a real store would.
    stored[id] = r;
  };
  booster.ApplyRegions = [&] {
    freeInCallbacks = freeInCallbacks && BoosterTestAccess::Free(booster);
    ++applied;
  };
  // Replaces the fixture's callback, so the counter has to be raised here as well.
  booster.OnChange = [&] {
    freeInCallbacks = freeInCallbacks && BoosterTestAccess::Free(booster);
    ++changes;
  };

  EXPECT_TRUE(booster.SetRegion("cs2", "ru"));
  EXPECT_TRUE(booster.SetRegion("val", "auto")) << "auto is stored like any key";
  EXPECT_EQ(saves, (std::vector<std::pair<std::string, std::string>>{{"cs2", "ru"}, {"val", "auto"}}));
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(BoosterTestAccess::Pending(booster));

  BoosterTestAccess::SetPlaying(booster, "cs2");
  // While a game is set as playing, the choice is saved and reported at once, but applying it is
  // put off: applied stays at 2 and the pending mark is set.
  EXPECT_TRUE(booster.SetRegion("cs2", "asia"));
  EXPECT_EQ(saves.back(), std::make_pair(std::string("cs2"), std::string("asia")));
  EXPECT_EQ(applied, 2) << "applied when the game ends";
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(BoosterTestAccess::Pending(booster));
  EXPECT_TRUE(freeInCallbacks) << "a callback ran with the booster's lock held";

  booster.ApplyRegions = nullptr;
  BoosterTestAccess::SetPlaying(booster, "");
  EXPECT_TRUE(booster.SetRegion("val", "eu")) << "no one to tell is no refusal";
}

TEST(BoosterLegsOf, RouteLegs) {
  ServerProfile profile;
  // Entrance: id, tag, node, path, up, detail.
  profile.Entrances = {
      {"de-1", "🇩🇪 Германия", "old", "https", true, ""},
      {"de-1", "🇩🇪 Германия", "de", "https", true, ""},
      {"fi-1", "🇫🇮 Финляндия", "fi", "https", true, ""},
  };
  // Round trips are listed by node. Two entrances share the id "de-1", and only the one on node
  // "de" has a time here; the one on "old" has none.
  profile.GameRegions["eu"] = {.Name = "Европа", .Balancer = "games-eu", .RTT = {{"de", 42}}};
  profile.GameRegions["asia"] = {.Name = "Азия", .Balancer = "games-asia", .RTT = {{"sg", 90}}};
  View view;
  view.Entrances = {{.ID = "fi-1", .Tag = "Финляндия · вход", .Ms = 20},
                    {.ID = "de-1", .Tag = "Германия · вход", .Ms = 35},
                    {.ID = "de-1", .Tag = "second row", .Ms = 99}};
  // Region to entrance id. For "eu" it leads to "de-1", whose node "de" has a round trip, so
  // RegionMs is 42. For "asia" it leads to node "fi", but only "sg" is timed, so RegionMs stays 0.
  // NodeMs comes from the first view row with the id: 35, not 99.
  const std::map<std::string, std::string> via = {
      {"auto", "de-1"}, {"eu", "de-1"}, {"asia", "fi-1"}, {"ru", ""}};
  const std::string de = "🇩🇪 Германия";  // the node's entrance, not the first with the id
  const std::string fi = "🇫🇮 Финляндия";

  const struct {
    const char* name;
    std::map<std::string, std::string> via;
    bool withProfile;
    std::string region;
    // No value means that the route is unknown. "ru" needs neither an entrance nor a profile, as
    // it is direct by definition.
    std::optional<Legs> want;
  } cases[] = {
      {"ru is direct", {}, false, "ru", Legs{.Direct = true}},
      {"no entrance for the region", {{"auto", "de-1"}}, true, "eu", std::nullopt},
      {"empty entrance", {{"eu", ""}}, true, "eu", std::nullopt},
      {"region with its round trip", via, true, "eu", Legs{.Node = de, .NodeMs = 35, .Region = "Европа", .RegionMs = 42}},
      {"node not in the round trips", via, true, "asia", Legs{.Node = fi, .NodeMs = 20, .Region = "Азия"}},
      {"no game region", via, true, "auto", Legs{.Node = de, .NodeMs = 35}},
      {"no profile: the row's tag", via, false, "eu", Legs{.Node = "Германия · вход", .NodeMs = 35}},
      {"no profile, no row", {{"eu", "xx-1"}}, false, "eu", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ServerProfile> p = c.withProfile ? std::optional(profile) : std::nullopt;
    EXPECT_EQ(Booster::legsOf(c.via, p, c.region, view), c.want);
  }

  // An entrance of the profile without a row in the view: the node's label, no delay.
  View empty;
  // The region's own time does not depend on the view, so it stays while NodeMs is missing.
  EXPECT_EQ(Booster::legsOf(via, profile, "eu", empty),
            (Legs{.Node = de, .Region = "Европа", .RegionMs = 42}));
}

}  // namespace
}  // namespace quv
