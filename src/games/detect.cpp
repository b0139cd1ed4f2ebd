/*
 * Matches catalog entries against what the launchers leave on disk and turns each match into a
 * start instruction; beside that it names the running game, words a past time and titles an
 * executable. Detect walks the catalog once and sends an entry down one branch by its fields and
 * the folders given. The Steam branch looks ids up in a set built from the library list and
 * manifest names, the Epic branch in a map of manifests, while the Riot and Roblox branches look
 * for an executable. Paths quoted in launcher files go through launcherPath before a disk call
 * sees them. Nothing is kept between calls, and a file that cannot be read counts as no evidence.
 */
#include "games/detect.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "games/detect_internal.hpp"

namespace quv::games {

namespace fs = std::filesystem;
using namespace internal;

namespace {

constexpr std::uintmax_t kManifestLimit = 1ull << 20;
// RiotClientInstalls.json names a handful of paths; a larger file is not the launcher's.
constexpr std::uintmax_t kRiotInstallsLimit = 1ull << 20;

// Names of the folder's entries, ascending; none when the folder cannot be listed. Entries are
// not told apart by kind: whatever is not a readable file fails later, where it is read. A name
// without a UTF-8 form is left out: no path written with it would name that entry.
std::vector<std::string> names(const std::string& dir, bool foldersOnly = false) {
  std::vector<std::string> out;
  const std::optional<fs::path> from = PathFromUtf8Exact(dir);
  if (!from) return out;
  std::error_code ec;
  fs::directory_iterator it(*from, ec);
  // The error_code forms keep a vanished or forbidden folder from throwing. A failed open skips
  // the loop; a failure midway ends it, and the names gathered so far are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // A separate error code, so that an entry whose type cannot be read is skipped alone; sharing
    // ec would end the whole listing.
    if (foldersOnly && !it->is_directory(typeEc)) continue;
    if (std::optional<std::string> name = PathToUtf8Exact(it->path().filename()))
      out.push_back(std::move(*name));
  }
  // Directory iteration has no specified order. epicItems lets the later of two duplicates win, so
  // without the sort its result could change between runs.
  std::sort(out.begin(), out.end());
  return out;
}

// Sub-folders of dir, ascending.
std::vector<std::string> folders(const std::string& dir) {
  return names(dir, true);
}

bool exists(const std::string& path) {
  std::error_code ec;
  const std::optional<fs::path> p = PathFromUtf8Exact(path);
  return p && fs::exists(*p, ec);
}

// The file's size when it is a file (not a folder) whose path converts exactly.
std::optional<std::uintmax_t> fileSize(const std::string& path) {
  const std::optional<fs::path> p = PathFromUtf8Exact(path);
  std::error_code ec;
  // The folder test comes before file_size, whose result for a directory is
  // implementation-defined.
  if (!p || !fs::exists(*p, ec) || fs::is_directory(*p, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(*p, ec);
  if (ec) return std::nullopt;
  return size;
}

// The file name without its extension.
std::string stem(std::string_view path) {
  std::string_view name = FileName(path);
  name.remove_suffix(FileExtension(name).size());
  return std::string(name);
}

// First art file of the names, in the three places tried for each name.
std::string artFile(const std::string& cache, const std::string& id,
                    std::initializer_list<std::string_view> files) {
  const std::string idDir = JoinPath(cache, id);
  // The name is the outer loop: an earlier file name in any place beats a later name in a better
  // place. For id 10, "10_header.jpg", "10/header.jpg" and "10/<sub>/header.jpg" are all tried
  // before "10_library_header.jpg".
  for (std::string_view file : files) {
    if (std::string flat = JoinPath(cache, id + "_" + std::string(file)); fileOK(flat)) return flat;
    if (std::string inner = JoinPath(idDir, file); fileOK(inner)) return inner;
    std::vector<std::string> deeper;
    for (const std::string& sub : folders(idDir)) {
      std::string candidate = JoinPath(JoinPath(idDir, sub), file);
      if (exists(candidate)) deeper.push_back(std::move(candidate));
    }
    std::sort(deeper.begin(), deeper.end());
    // When several sub-folders hold the file, the last in byte order wins: of "a1" and "b2", the
    // one in "b2".
    if (!deeper.empty()) return deeper.back();
  }
  return {};
}

// Genitive forms, since Ago puts them after a day number; indexed by month minus one.
const char* const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                               "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

}  // namespace

namespace internal {

std::vector<std::string> vdfTokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      std::string token;
      ++i;
      while (i < n && text[i] != '"') {
        // The backslash is dropped and the next byte kept, so an escaped quote does not end the
        // string and a doubled backslash becomes one. No escape has a special meaning: \n yields
        // the letter n.
        if (text[i] == '\\') {
          if (++i >= n) break;
        }
        token.push_back(text[i++]);
      }
      ++i;  // the closing quote, or past the end
      // Empty strings are kept as tokens too; dropping one would shift the key and value pairing
      // in parseVDF. A string cut off by the end of the text also counts.
      tokens.push_back(std::move(token));
    } else if (c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // Reached only outside quotes, so "//" within a quoted value stays part of the value.
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? n : end + 1;
    } else {
      ++i;
    }
  }
  return tokens;
}

// Takes tokens as a key followed by a value or a "{". For "A" { "B" "1" } the key a opens a frame,
// b = "1" is stored in it, and the "}" moves that map into the root under a.
VdfMap parseVDF(const std::vector<std::string>& tokens) {
  // The object reader of the format, recursive in form, kept on an explicit stack: a nested
  // object is attached to its key when its reader returns (at its "}" or at the end).
  struct Frame {
    VdfMap map;
    std::string key;  // the key in the parent that receives this object
  };
  // The first frame is the root; its key is unused. The callers of close make sure it is never
  // popped, so stack.back() stays valid.
  std::vector<Frame> stack(1);
  std::size_t dropped = 0;  // open objects beyond kMaxVdfDepth, read but not kept
  std::size_t pos = 0;
  const std::size_t n = tokens.size();
  auto close = [&] {
    // Dropped objects are the innermost open ones, so a "}" belongs to them first.
    if (dropped > 0) {
      --dropped;
      return;
    }
    // Moved out before pop_back destroys the frame; the map then goes into the new top, its
    // parent.
    Frame done = std::move(stack.back());
    stack.pop_back();
    stack.back().map[done.key] = Vdf{std::move(done.map)};
  };
  while (pos < n) {
    const std::string& token = tokens[pos];
    if (token == "}") {
      ++pos;
      // A "}" with only the root open ends the parse, and the tokens after it are ignored.
      if (dropped == 0 && stack.size() == 1) break;  // the outermost reader returns
      close();
      continue;
    }
    if (token == "{") {
      ++pos;
      continue;
    }
    ++pos;
    // A key with nothing after it is dropped.
    if (pos >= n) break;
    const std::string& next = tokens[pos];
    if (next == "{") {
      ++pos;
      // The root counts as a level: with 256 frames on the stack the next object only raises
      // dropped to 1, and its "}" brings it back to 0.
      if (dropped > 0 || stack.size() >= kMaxVdfDepth) {
        ++dropped;
      } else {
        stack.push_back(Frame{{}, AsciiLower(token)});
      }
    } else if (next == "}") {
      // The key is dropped; the "}" closes the object on the next turn.
    } else {
      // Inside a dropped object the pair is still consumed, which keeps keys and values aligned,
      // but not stored.
      if (dropped == 0) stack.back().map[AsciiLower(token)] = Vdf{next};
      ++pos;
    }
  }
  // At the end of the tokens every open reader returns in turn.
  dropped = 0;
  while (stack.size() > 1) close();
  return std::move(stack.front().map);
}

std::optional<std::int64_t> positiveId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With value
    // 922337203685477580, a digit of 7 gives exactly the maximum and passes, while 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Only zeros end up here; leading zeros are otherwise harmless, so "007" gives 7.
  if (value <= 0) return std::nullopt;
  return value;
}

// Joins two sources: the "apps" keys of the library list and the manifest file names in each
// library. The Steam folder is a library from the start, so its manifests count even when the list
// is absent or unreadable. A library listed twice only repeats inserts into the set.
std::set<std::int64_t> steamInstalled(const std::string& steam) {
  std::set<std::int64_t> installed;
  std::vector<std::string> libraries{steam};
  const std::string steamapps = JoinPath(steam, "steamapps");
  if (const auto text = ReadFile(JoinPath(steamapps, "libraryfolders.vdf"), kLibraryFoldersLimit)) {
    const VdfMap root = parseVDF(vdfTokens(*text));
    const auto top = root.find("libraryfolders");
    // Lower-case literals work here because parseVDF lowers every key.
    const VdfMap* folders = top == root.end() ? nullptr : top->second.Map();
    std::size_t read = 0;
    // The conditional yields a temporary copy of the map, which the range-for keeps alive to its
    // end, so the pointers taken from entry stay valid in the body.
    for (const auto& [name, entry] : folders ? *folders : VdfMap{}) {
      const VdfMap* library = entry.Map();
      if (!library) continue;
      // Counts only entries that are objects; the 65th stops the loop before its path or apps are
      // read.
      if (++read > kMaxSteamLibraries) break;
      if (const auto path = library->find("path"); path != library->end()) {
        if (const std::string* text = path->second.Text(); text && !text->empty()) {
          if (std::optional<std::string> local = launcherPath(*text))
            libraries.push_back(std::move(*local));
        }
      }
      // Read independently of the path: a library whose path launcherPath refuses still
      // contributes its app ids. Only the keys matter, not their values.
      if (const auto apps = library->find("apps"); apps != library->end() && apps->second.Map()) {
        for (const auto& app : *apps->second.Map()) {
          if (const auto id = positiveId(app.first)) installed.insert(*id);
        }
      }
    }
  }
  constexpr std::string_view prefix = "appmanifest_", suffix = ".acf";
  for (const std::string& library : libraries) {
    for (const std::string& name : names(JoinPath(library, "steamapps"))) {
      // The length test keeps the prefix and suffix from overlapping and the subtraction below
      // from wrapping around. "appmanifest_.acf" passes with an empty middle, which positiveId
      // refuses.
      if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
          !name.ends_with(suffix))
        continue;
      // "appmanifest_10.acf" has 18 characters; less 12 and 4 this leaves "10". The manifest
      // itself is not opened.
      const std::string_view middle = std::string_view(name).substr(
          prefix.size(), name.size() - prefix.size() - suffix.size());
      if (const auto id = positiveId(middle)) installed.insert(*id);
    }
  }
  return installed;
}

// Each kind of art is searched for on its own, so one missing picture leaves one field empty and
// does not affect the others.
SteamArt steamArt(const std::string& steam, std::int64_t id) {
  const std::string cache = JoinPath(JoinPath(steam, "appcache"), "librarycache");
  const std::string app = std::to_string(id);
  return {
      .Header = artFile(cache, app, {"header.jpg", "library_header.jpg"}),
      .Hero = artFile(cache, app, {"library_hero.jpg"}),
      .Cover = artFile(cache, app, {"library_600x900.jpg", "library_capsule.jpg"}),
      .Logo = artFile(cache, app, {"logo.png"}),
  };
}

std::optional<EpicItem> epicItem(std::string_view text) {
  const std::optional<Json> json = ParseJson(text);
  if (!json) return std::nullopt;
  EpicItem item;
  // The empty AppName makes epicUsable refuse this item later.
  if (json->is_null()) return item;  // as a decoder into a record takes it: nothing set
  if (!json->is_object()) return std::nullopt;
  const std::pair<const char*, std::string*> members[] = {
      {"AppName", &item.AppName},
      {"MainGameAppName", &item.MainGameAppName},
      {"DisplayName", &item.DisplayName},
      {"CatalogNamespace", &item.CatalogNamespace},
      {"CatalogItemId", &item.CatalogItemID},
      {"InstallLocation", &item.InstallLocation},
  };
  for (const auto& [key, field] : members) {
    const auto it = json->find(key);
    if (it == json->end() || it->is_null()) continue;
    // One member of a wrong type refuses the whole item, even if earlier members were already
    // filled.
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  // The launch link does not use InstallLocation, so a refused path costs only this field and the
  // game stays startable.
  if (!item.InstallLocation.empty() && !launcherPath(item.InstallLocation))
    item.InstallLocation.clear();
  return item;
}

// An item naming itself as its main game, in any letter case, is a game: AppName "Foo" with
// MainGameAppName "foo" passes, with "Bar" it is an add-on.
bool epicUsable(const EpicItem& item) {
  return !item.AppName.empty() &&
         (item.MainGameAppName.empty() || EqualFold(item.MainGameAppName, item.AppName));
}

std::map<std::string, EpicItem> epicItems(const std::string& folder, platform::FileOwners* owners) {
  std::map<std::string, EpicItem> items;
  if (!owners) return items;
  for (const std::string& name : names(folder)) {
    if (!name.ends_with(".item")) continue;
    // ProgramData's folders take anyone's files: a manifest counts only when it is the user's,
    // an administrator's or the system's.
    const auto text = owners->ReadTrusted(JoinPath(folder, name), kManifestLimit);
    // A refused or unreadable manifest skips only itself; the others still count.
    if (!text) continue;
    std::optional<EpicItem> item = epicItem(*text);
    if (!item || !epicUsable(*item)) continue;
    // The key is lowered to match Detect's lookup. std::move is only a cast, so AppName is still
    // whole when the key is computed; the move happens in the assignment after it. A later file
    // with the same name replaces the earlier item.
    items[AsciiLower(item->AppName)] = std::move(*item);
  }
  return items;
}

std::string escapeSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and index kHex out of range.
    // As unsigned, "/" (0x2F) splits into 2 and 15 and becomes "%2F".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~:@&=+$").find(static_cast<char>(c)) !=
                          std::string_view::npos;
    if (keep && c != 0) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The three-part name needs both catalog fields; with one missing, AppName stands alone. The
// joining ":" survives escapeSegment, while a space does not: "n", "c" and "A b" give "n:c:A%20b".
std::string epicLaunchURL(const EpicItem& item) {
  std::string name = item.AppName;
  if (!item.CatalogNamespace.empty() && !item.CatalogItemID.empty())
    name = item.CatalogNamespace + ":" + item.CatalogItemID + ":" + item.AppName;
  return "com.epicgames.launcher://apps/" + escapeSegment(name) + "?action=launch&silent=true";
}

std::string riotClient(const std::string& riotData, platform::FileOwners* owners) {
  if (!owners) return {};
  const std::string installs = JoinPath(riotData, "RiotClientInstalls.json");
  const auto text = owners->ReadTrusted(installs, kRiotInstallsLimit);
  if (!text) return {};
  const std::optional<Json> json = ParseJson(*text);
  if (!json || !json->is_object()) return {};
  // rc_default is preferred; a missing, refused or untrusted value moves on to rc_live.
  for (const char* key : {"rc_default", "rc_live"}) {
    const std::optional<std::string> value = JsonString(*json, key);
    if (!value || value->empty()) continue;
    const std::optional<std::string> path = launcherPath(*value);
    // Order matters: launcherPath has already refused network paths, so neither check here can
    // open one.
    if (path && fileOK(*path) && owners->Trusted(*path)) return *path;
  }
  return {};
}

bool riotProduct(const std::string& riotData, std::string_view product) {
  // The product name is joined into a path, so anything that could leave the Metadata folder is
  // refused. The explicit length of 4 keeps the NUL in the set; without it the view would end
  // before that byte.
  if (product.empty() || product == "." || product == ".." ||
      product.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos)
    return false;
  // Product "x" is looked for as Metadata/x.live/x.live.product_settings.yaml. The file's presence
  // with a plausible size is the evidence; its content is not read.
  const std::string live = std::string(product) + ".live";
  return fileOK(JoinPath(JoinPath(JoinPath(riotData, "Metadata"), live),
                         live + ".product_settings.yaml"));
}

std::string robloxPlayer(const std::string& localAppData, const std::string& programFiles) {
  std::string best;
  // Empty until a player is found, since file times may lie before their clock's epoch and no
  // start value would be surely older. Shared by both roots, so the newest player overall wins.
  std::optional<fs::file_time_type> bestTime;
  for (const std::string& root : {localAppData, programFiles}) {
    if (root.empty()) continue;
    const std::string versions = JoinPath(JoinPath(root, "Roblox"), "Versions");
    std::vector<std::string> players;
    for (const std::string& version : folders(versions))
      players.push_back(JoinPath(JoinPath(versions, version), "RobloxPlayerBeta.exe"));
    std::sort(players.begin(), players.end());
    for (const std::string& player : players) {
      std::error_code ec;
      const std::optional<fs::path> p = PathFromUtf8Exact(player);
      if (!p) continue;
      const fs::file_time_type time = fs::last_write_time(*p, ec);
      // A version folder without the player drops out here, as its write time cannot be read.
      if (ec) continue;
      // Strictly newer, so on equal times the first one seen stays, with localAppData before
      // programFiles.
      if (!bestTime || time > *bestTime) {
        best = player;
        bestTime = time;
      }
    }
  }
  return best;
}

// Also false for folders, missing files and paths that do not convert. 8388607 bytes pass, 8388608
// do not.
bool fileOK(const std::string& path) {
  const std::optional<std::uintmax_t> size = fileSize(path);
  return size && *size >= 1 && *size < kArtLimit;
}

bool exeOK(const std::string& path) {
  const std::optional<std::uintmax_t> size = fileSize(path);
  return size && *size >= 1;
}

bool generic(std::string_view text) {
  const std::string lower = AsciiLower(text);
  // A prefix test, so a version number may follow; the words below must match the whole text, and
  // "Game of Stones" is not generic.
  if (lower.starts_with("unreal engine")) return true;
  for (const char* word : {"bootstrappackagedgame", "unity", "launcher", "game"})
    if (lower == word) return true;
  // Counted in characters, not bytes: a Russian name is two bytes a letter.
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) DecodeRune(text, pos);
  return chars > 60;
}

std::string exeBaseTitle(std::string_view path) {
  std::string name = stem(path);
  // The order decides what stacked suffixes leave: "Foo-Win64_BE" loses "_BE", then "-Win64", and
  // becomes "Foo", but "Foo_BE-Win64" becomes "Foo_BE" because "_BE" was tried before it was at
  // the end.
  for (std::string_view suffix : {"-Win64-Shipping", "_BE", "-Win64"}) {
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

std::string platformSeparators(std::string_view path) {
  std::string out(path);
#ifdef _WIN32
  std::replace(out.begin(), out.end(), '/', '\\');
#endif
  return out;
}

bool remotePath(std::string_view path) {
  const auto separator = [&](std::size_t i) {
    return i < path.size() && (path[i] == '\\' || path[i] == '/');
  };
  if (separator(0) && separator(1)) return true;
  // separator(0) must come first: it proves the text is not empty, and substr(1, 2) throws on an
  // empty one.
  return separator(0) && path.substr(1, 2) == "??" && separator(3);
}

// Judges the text alone and does not touch the disk, so a returned path may still not exist.
// Callers must use the returned string, not the text they passed in.
std::optional<std::string> launcherPath(std::string_view text) {
  if (text.empty() || !ValidUtf8(text) || text.find('\0') != std::string_view::npos ||
      remotePath(text))
    return std::nullopt;
  return platformSeparators(text);
}

// Both dates become day counts since the epoch, so month lengths and leap years need no special
// care: 28 February to 1 March 2024 is 2. Both must be real dates; Ago rules out month 0 before
// calling.
int dayDifference(const LocalDate& from, const LocalDate& to) {
  using namespace std::chrono;
  auto days = [](const LocalDate& d) {
    return sys_days(year_month_day(year(d.Year), month(static_cast<unsigned>(d.Month)),
                                   day(static_cast<unsigned>(d.Day))))
        .time_since_epoch()
        .count();
  };
  return static_cast<int>(days(to) - days(from));
}

}  // namespace internal

std::vector<Found> Detect(const std::vector<Info>& catalog, const Paths& paths) {
  std::vector<Found> found;
  // Built on first need, at most once per call.
  std::optional<std::set<std::int64_t>> steam;
  std::optional<std::map<std::string, EpicItem>> epic;
  std::string riot;
  for (const Info& game : catalog) {
    if (game.ID.empty()) continue;
    if (game.Steam > 0 && !paths.Steam.empty()) {
      if (!steam) steam = steamInstalled(paths.Steam);
      // A miss ends the entry and does not fall through: a game with a Steam id and an Exe is not
      // tried as "custom" while the Steam folder is set.
      if (!steam->contains(game.Steam)) continue;
      SteamArt art = steamArt(paths.Steam, game.Steam);
      found.push_back({.ID = game.ID,
                       .Source = "steam",
                       .Header = std::move(art.Header),
                       .Hero = std::move(art.Hero),
                       .Cover = std::move(art.Cover),
                       .Logo = std::move(art.Logo),
                       .Launch = {.URL = "steam://rungameid/" + std::to_string(game.Steam)}});
    } else if (!game.Epic.empty() && !paths.EpicManifests.empty()) {
      if (!epic) epic = epicItems(paths.EpicManifests, paths.Owners);
      const auto it = epic->find(AsciiLower(game.Epic));
      if (it == epic->end()) continue;
      found.push_back(
          {.ID = game.ID, .Source = "epic", .Launch = {.URL = epicLaunchURL(it->second)}});
    } else if (!game.Riot.empty() && !paths.RiotData.empty()) {
      // An empty riot stands for both "not looked up" and "not found", so a failed lookup is
      // repeated at the next Riot entry, while a found client is reused.
      if (riot.empty()) riot = riotClient(paths.RiotData, paths.Owners);
      if (riot.empty() || !riotProduct(paths.RiotData, game.Riot)) continue;
      found.push_back({.ID = game.ID,
                       .Source = "riot",
                       .Launch = {.Exe = riot,
                                  .Args = {"--launch-product=" + game.Riot,
                                           "--launch-patchline=live"},
                                  .Guarded = true}});
    } else if (game.Roblox) {
      std::string player = robloxPlayer(paths.LocalAppData, paths.ProgramFiles);
      if (player.empty()) continue;
      found.push_back({.ID = game.ID, .Source = "roblox", .Launch = {.Exe = std::move(player)}});
    } else if (!game.Exe.empty()) {
      if (!fileOK(game.Exe) && !exeOK(game.Exe)) continue;
      found.push_back({.ID = game.ID, .Source = "custom", .Launch = {.Exe = game.Exe}});
    }
  }
  return found;
}

std::string Playing(const std::vector<Info>& catalog, const Processes& running) {
  if (running.empty()) return {};
  // Catalog order decides when several games run at once.
  for (const Info& game : catalog) {
    if (game.ID.empty()) continue;
    for (const std::string& name : game.Process) {
      // Tries the name as written and lower-cased: "Foo" finds "Foo" or "foo" among the running
      // names, but not "FOO".
      if (running.contains(name) || running.contains(AsciiLower(name))) return game.ID;
    }
  }
  return {};
}

std::string Ago(WallClock::time_point t, WallClock::time_point now, TimeSource& zone) {
  using namespace std::chrono;
  if (t == WallClock::time_point{}) return {};
  const auto d = now - t;
  // A time in the future gives a negative difference and lands here too.
  if (d < minutes(2)) return "только что";
  // duration_cast cuts off the remainder: 2 minutes 59 seconds reads as 2.
  if (d < hours(1)) return std::to_string(duration_cast<minutes>(d).count()) + " мин назад";
  if (d < hours(12)) return std::to_string(duration_cast<hours>(d).count()) + " ч назад";
  // From 12 hours on, calendar days count instead of elapsed time: 13 hours back from 21:00 is
  // still "сегодня", from 11:00 it is "вчера".
  const LocalDate then = zone.LocalDate(t), today = zone.LocalDate(now);
  if (then.Month == 0 || today.Month == 0) return {};  // the zone could not place them
  const int days = dayDifference(then, today);
  if (days <= 0) return "сегодня";
  if (days == 1) return "вчера";
  // Russian changes the noun with the number: 2 to 4 take "дня", 5 and 6 "дней". From 7 days on
  // the date is shown instead, without a year.
  if (days <= 4) return std::to_string(days) + " дня назад";
  if (days <= 6) return std::to_string(days) + " дней назад";
  return std::to_string(then.Day) + " " + kMonths[then.Month - 1];
}

bool HasExeExtension(std::string_view path) {
  return EqualFold(FileExtension(path), ".exe");
}

std::string ExeTitleOf(std::string_view path,
                       const std::function<std::string(std::string_view key)>& version) {
  for (std::string_view key : {"ProductName", "FileDescription"}) {
    // Calling an empty std::function would throw, so a missing version counts as an empty text. A
    // generic ProductName does not end the search; FileDescription is still tried.
    const std::string text = version ? version(key) : std::string();
    if (!text.empty() && !generic(text)) return text;
  }
  return exeBaseTitle(path);
}

}  // namespace quv::games
