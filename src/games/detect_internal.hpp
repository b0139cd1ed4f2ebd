// The steps of detection that tests and fuzz targets reach; the rest of the program uses
// detect.hpp only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "games/detect.hpp"

namespace quv::games::internal {

// Steam's text format: a tree whose keys are lower-cased and whose leaves are strings.
struct Vdf;
using VdfMap = std::map<std::string, Vdf>;
struct Vdf {
  std::variant<std::string, VdfMap> Value;
  const std::string* Text() const { return std::get_if<std::string>(&Value); }
  const VdfMap* Map() const { return std::get_if<VdfMap>(&Value); }
  bool operator==(const Vdf&) const = default;
};

// A tree is at most this deep, its root included; objects nested deeper are read past but not
// kept: destroying, copying or comparing a tree recurses once per level, and no launcher file
// comes near it.
inline constexpr std::size_t kMaxVdfDepth = 256;
// libraryfolders.vdf lists the libraries and their apps in kilobytes; every byte of a brace is
// a token, so a larger file (not Steam's) is not read at all.
inline constexpr std::uintmax_t kLibraryFoldersLimit = 4ull << 20;
// Every library is listed on every detection; Steam allows a few per disk, so more entries than
// this are not Steam's and are not read.
inline constexpr std::size_t kMaxSteamLibraries = 64;

// Quoted strings (backslash takes the next byte literally) and single braces; "//" comments to
// the end of the line; everything else is skipped.
std::vector<std::string> vdfTokens(std::string_view text);
// One object reader over the whole token list; tokens carry only their text, so a quoted "{"
// acts as a brace. Later duplicate keys replace earlier ones.
VdfMap parseVDF(const std::vector<std::string>& tokens);

// A decimal id above zero; nothing for anything else (letters, 0, a sign, overflow).
std::optional<std::int64_t> positiveId(std::string_view text);

// Every Steam application id marked installed by libraryfolders.vdf (its first
// kMaxSteamLibraries libraries, each path a launcherPath) or an appmanifest file.
std::set<std::int64_t> steamInstalled(const std::string& steam);

struct SteamArt {
  std::string Header{}, Hero{}, Cover{}, Logo{};
  bool operator==(const SteamArt&) const = default;
};
SteamArt steamArt(const std::string& steam, std::int64_t id);

struct EpicItem {
  std::string AppName{}, MainGameAppName{}, DisplayName{}, CatalogNamespace{}, CatalogItemID{},
      InstallLocation{};
  bool operator==(const EpicItem&) const = default;
};
// One manifest's text as an item; nothing when it is not JSON, not an object, or one of the
// read members is neither a string nor null. An InstallLocation that is no launcherPath is left
// empty.
std::optional<EpicItem> epicItem(std::string_view text);
// Whether the item is a game of its own (not an add-on of another) with a name.
bool epicUsable(const EpicItem& item);
// The usable items of the folder's "*.item" files (read in name order) by lower-cased AppName,
// of the files owners trust (none: no file is).
std::map<std::string, EpicItem> epicItems(const std::string& folder, platform::FileOwners* owners);
// "com.epicgames.launcher://apps/<escaped launch name>?action=launch&silent=true".
std::string epicLaunchURL(const EpicItem& item);
// One URL path segment: unreserved bytes and ":@&=+$" kept, the rest as %XX.
std::string escapeSegment(std::string_view text);

// The Riot client executable named by RiotClientInstalls.json; empty when there is none. Any
// user may write the Riot data folder, so the file and the executable it names must both be
// trusted by owners (none: nothing is).
std::string riotClient(const std::string& riotData, platform::FileOwners* owners);
// A product is a plain name (no separators, no drive, not "." or ".."): it becomes a folder name.
bool riotProduct(const std::string& riotData, std::string_view product);

// The most recently modified Roblox player under either root; empty when none.
std::string robloxPlayer(const std::string& localAppData, const std::string& programFiles);

inline constexpr std::uintmax_t kArtLimit = 8ull << 20;
// A file of 1 byte and below 8 MiB; exeOK drops the upper bound.
bool fileOK(const std::string& path);
bool exeOK(const std::string& path);

// A version-resource text too vague to name a game ("Unreal Engine", "Launcher", > 60 chars).
bool generic(std::string_view text);
// The file name without its extension and, once each in this order, "-Win64-Shipping", "_BE",
// "-Win64".
std::string exeBaseTitle(std::string_view path);

// A path from a launcher's file or the registry in the platform's own form: "/" becomes "\" on
// Windows. Elsewhere (the native build, for fixtures) it is left as it is: "/" is already the
// separator and "\" is an ordinary file-name byte there.
std::string platformSeparators(std::string_view path);

// A network or device path, which detection never opens: two separators at the start
// ("\\host\share", "//host/share", "\\?\UNC\host", "\\.\device", "\\?\" with the rest) or the
// object-manager prefix "\??\". Opening a network path signs in to its host with the user's
// credentials. "/" and "\" count alike on every platform.
bool remotePath(std::string_view path);
// A path named by a launcher's file, in the platform's form (platformSeparators); nothing when it
// is empty, not UTF-8 (no file on the system has that name), holds a NUL, or is a remotePath.
std::optional<std::string> launcherPath(std::string_view text);

// The two local calendar dates' difference in whole days (later minus earlier).
int dayDifference(const LocalDate& from, const LocalDate& to);

}  // namespace quv::games::internal
