// settings.json: the user's only configuration, and its store.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "setup/game_info.hpp"

namespace quv {

// A program the user added to the booster by hand; at most kMaxCustomGames are kept.
inline constexpr std::size_t kMaxCustomGames = 40;
struct CustomGame {
  std::string Id;
  std::string Name;
  std::string Exe;  // full path of the game's program
  bool operator==(const CustomGame&) const = default;
};

// What to restore after a self-update.
struct ResumeState {
  std::string Version;
  bool Cinema = false;
  std::string Page;
  bool Tell = false;
  std::int64_t At = 0;  // Unix seconds
  bool operator==(const ResumeState&) const = default;
};

struct SettingsRecord {
  std::optional<bool> KeepOn;  // absent: keep-on is true
  bool NoGames = false;
  std::string LastPage;
  std::optional<std::array<std::int32_t, 5>> Placement;
  std::optional<bool> Reminders;
  std::vector<std::int64_t> Follows;
  bool AutostartAsked = false;
  bool TrayHintShown = false;
  std::vector<CustomGame> CustomGames;
  std::map<std::string, std::string> GameRegions;
  std::string Effects;
  std::optional<ResumeState> Resume;
  std::string UpdateTried;
  std::int64_t UpdateTriedAt = 0;
  bool ClipboardOff = false;
  std::string LastGame;
  std::int64_t LastGameAt = 0;
  std::string Road;
  std::map<std::string, std::string> Extra;  // not used by the program; kept through every save
  bool operator==(const SettingsRecord&) const = default;
};

// The process name of a user's own program: its file name without the extension.
std::string CustomGameProcess(std::string_view exe);
// The process names of the user's own games, in order: each program's file name without its
// extension (what the service matches running processes by).
std::vector<std::string> CustomGameProcesses(const SettingsRecord& record);
// The user's own games as catalog entries: id, name and program as stored, the process name as
// above.
std::vector<Info> CustomGameInfos(const SettingsRecord& record);

// The file form: keys in the declared order, empty values left out (KeepOn and Reminders are
// written whenever set), two-space indentation, sorted map keys, <, > and & escaped.
std::string EncodeSettings(const SettingsRecord& record);
// Never fails: unknown keys are dropped, a value of the wrong type keeps its default, and of a
// damaged file the members before the damage are kept.
SettingsRecord DecodeSettings(std::string_view text);

class Settings {
 public:
  Settings(std::string path, SettingsRecord record)
      : path_(std::move(path)), record_(std::move(record)) {}

  const std::string& Path() const { return path_; }

  // Runs fn with the record under the store's mutex; fn only looks. Returns what fn returns.
  template <typename F>
  auto Read(F&& fn) const {
    std::lock_guard lock(mu_);
    return fn(static_cast<const SettingsRecord&>(record_));
  }

  // Runs fn under the mutex, then rewrites the whole file before the mutex is released unless
  // the record reads as it was last written (a burst of the same change writes once). fn must
  // not call Read or Update.
  template <typename F>
  auto Update(F&& fn) {
    std::lock_guard lock(mu_);
    if constexpr (std::is_void_v<decltype(fn(record_))>) {
      fn(record_);
      saveLocked();
    } else {
      auto result = fn(record_);
      saveLocked();
      return result;
    }
  }

 private:
  void saveLocked();

  std::string path_;
  mutable std::mutex mu_;
  SettingsRecord record_;
  std::string written_;  // the file's text as last written; empty before the first write
};

// The settings of the data folder's settings.json; empty settings when it cannot be read.
std::unique_ptr<Settings> LoadSettings(const std::string& dir);

}  // namespace quv
