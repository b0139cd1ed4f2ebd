// Which catalog games are installed and how each is started, which one runs now, and the short
// "how long ago" texts of the booster. Reads launcher files only: never writes, never networks.
// Plain functions without state of their own; how often they run is the booster's business.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/time.hpp"
#include "base/time_source.hpp"
#include "platform/file_owners.hpp"
#include "setup/game_info.hpp"

namespace quv::games {

// How to start a detected game: a launcher link for the shell, or an executable with arguments.
struct Launch {
  std::string URL{};
  std::string Exe{};
  std::vector<std::string> Args{};
  // Taken from a folder anyone may write: the program's owners are checked again as it starts.
  bool Guarded = false;
  bool operator==(const Launch&) const = default;
};

struct Found {
  std::string ID{};
  std::string Source{};  // "steam", "epic", "riot", "roblox" or "custom"
  // Local art files, Steam games only; each may be empty.
  std::string Header{}, Hero{}, Cover{}, Logo{};
  games::Launch Launch{};
  bool operator==(const Found&) const = default;
};

// The launchers' folders; an empty field means the folder is not there.
struct Paths {
  std::string Steam{};          // Steam's installation folder
  std::string EpicManifests{};  // the Epic launcher's manifest folder
  std::string RiotData{};       // the Riot data folder (under ProgramData: any user may write it)
  std::string LocalAppData{};
  std::string ProgramFiles{};  // the 32-bit program files folder
  // Who may have written a file of the Riot data folder; without it no program is taken from
  // there.
  platform::FileOwners* Owners = nullptr;
  bool operator==(const Paths&) const = default;
};

// Running executables by file name as the system reports it, without a final ".exe". Empty when
// the process list cannot be read.
using Processes = std::unordered_set<std::string>;

// The installed games of the catalog, in catalog order, at most one per entry. Each entry is
// tried by exactly one way, chosen by its fields and the folders present, not by the outcome.
// Paths a launcher's file names are taken only when they are local (never a network or device
// path, which Windows would open by signing in to the host as the user) and UTF-8; file names
// without a UTF-8 form are passed over.
std::vector<Found> Detect(const std::vector<Info>& catalog, const Paths& paths);

// The id of the first catalog game one of whose process names runs, or empty.
std::string Playing(const std::vector<Info>& catalog, const Processes& running);

// "только что", "5 мин назад", "вчера", "5 марта": how long ago t was, seen at now. Calendar days
// are counted in the zone's local dates. Empty for an unset time (the epoch).
std::string Ago(WallClock::time_point t, WallClock::time_point now, TimeSource& zone = RealTime());

// Whether a chosen path names an executable: its extension (FileExtension) is ".exe" in any
// letter case.
bool HasExeExtension(std::string_view path);

// The display name of an executable: its ProductName, else its FileDescription, unless generic;
// else its file name without the extension and the usual build suffixes. version gives the
// value of a version-resource key, empty when there is none.
std::string ExeTitleOf(std::string_view path,
                       const std::function<std::string(std::string_view key)>& version);

}  // namespace quv::games
