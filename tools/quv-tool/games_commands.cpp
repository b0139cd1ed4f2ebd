// vdf: a launcher's VDF file as the detection reads it. games (Windows): what the booster would
// find installed and running on this computer.
#include <nlohmann/json.hpp>

#include "games/detect_internal.hpp"
#include "tool.hpp"

#ifdef _WIN32
#include <expected>
#include <iterator>
#include <memory>
#include <utility>

#include "app/profiles/profile_store.hpp"
#include "app/settings.hpp"
#include "base/files.hpp"
#include "games/report.hpp"
#include "setup/profile.hpp"
#include "win/games_win.hpp"
#include "win/secrets_win.hpp"
#include "win/system_win.hpp"
#endif

namespace quv::tool {

namespace {

OrderedJson vdfJson(const games::internal::VdfMap& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : map) {
    if (const std::string* text = value.Text()) {
      out[key] = *text;
    } else {
      out[key] = vdfJson(*value.Map());
    }
  }
  return out;
}

#ifdef _WIN32
// A catalog of a few hundred games is kilobytes; nothing larger is taken for one.
constexpr std::uintmax_t kCatalogLimit = 4ull << 20;
const Failure kCatalogUnread{"файл со списком игр не прочитался"};
const Failure kNotACatalog{"это не список игр: нужен JSON-массив записей игр"};

// FILE: records in the profile's "games" form; one with an "exe" is a user's own game, known by
// that program's file name as the settings' own games are.
std::expected<std::vector<Info>, Failure> catalogFile(const std::string& path) {
  const std::optional<std::string> text = ReadFile(path, kCatalogLimit);
  if (!text) return std::unexpected(kCatalogUnread);
  const std::optional<Json> list = ParseJson(*text);
  if (!list || !list->is_array()) return std::unexpected(kNotACatalog);
  std::vector<Info> catalog;
  for (const Json& record : *list) {
    if (!record.is_object()) return std::unexpected(kNotACatalog);
    Info game = GameFromJson(record);
    if (const auto exe = JsonString(record, "exe"); exe && !exe->empty()) {
      game.Exe = *exe;
      game.Process = {CustomGameProcess(*exe)};
    }
    catalog.push_back(std::move(game));
  }
  return catalog;
}

// The booster's catalog from the data folder: the stored server profile's games, then the
// user's own unless the setup is a foreign one; nothing without a stored profile.
std::vector<Info> storedCatalog(const std::string& dir) {
  const std::unique_ptr<platform::Secrets> secrets = win::NewDpapiSecrets(dir);
  std::optional<ServerProfile> server = NewProfile(dir, *secrets, nullptr)->Server();
  if (!server) return {};
  std::vector<Info> catalog = std::move(server->Games);
  if (!server->Foreign) {
    std::vector<Info> own = LoadSettings(dir)->Read(CustomGameInfos);
    catalog.insert(catalog.end(), std::make_move_iterator(own.begin()),
                   std::make_move_iterator(own.end()));
  }
  return catalog;
}

// games [--catalog FILE | --dir DIR]
int gamesOnThisComputer(const Args& args) {
  if (args.size() != 1 && (args.size() != 3 || args[2].empty())) return usage();
  std::vector<Info> catalog;
  if (args.size() == 3 && args[1] == "--catalog") {
    auto read = catalogFile(args[2]);
    if (!read) return fail(read.error());
    catalog = std::move(*read);
  } else if (args.size() == 3 && args[1] == "--dir") {
    catalog = storedCatalog(args[2]);
  } else if (args.size() == 1) {
    win::WinSystem sys;
    catalog = storedCatalog(DataDir(sys));
  } else {
    return usage();
  }
  const std::vector<games::Found> found = games::Detect(catalog, win::SystemPaths());
  say(games::DetectionJson(found, games::Playing(catalog, win::Running())));
  return 0;
}
#endif

}  // namespace

std::optional<int> gamesCommand(const Args& args) {
#ifdef _WIN32
  if (!args.empty() && args[0] == "games") return gamesOnThisComputer(args);
#endif
  if (args.empty() || args[0] != "vdf") return std::nullopt;
  const std::optional<std::string> text = input(args, 1);
  if (!text) return usage();
  say(vdfJson(games::internal::parseVDF(games::internal::vdfTokens(*text))));
  return 0;
}

}  // namespace quv::tool
