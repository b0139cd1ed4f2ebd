#include "app/settings.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json.hpp"

namespace quv {

namespace {

OrderedJson encodeMap(const std::map<std::string, std::string>& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : map) out[k] = v;  // std::map iterates in sorted key order
  return out;
}

std::map<std::string, std::string> decodeMap(const Json& object, std::string_view key) {
  std::map<std::string, std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return out;
  for (const auto& [k, v] : it->items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

std::optional<std::array<std::int32_t, 5>> decodePlacement(const Json& object) {
  const auto it = object.find("placement");
  if (it == object.end() || !it->is_array() || it->size() != 5) return std::nullopt;
  std::array<std::int32_t, 5> out{};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto v = JsonIntValue((*it)[i]);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    out[i] = static_cast<std::int32_t>(*v);
  }
  return out;
}

}  // namespace

std::string CustomGameProcess(std::string_view exe) {
  std::string_view name = FileName(exe);
  name.remove_suffix(FileExtension(name).size());
  return std::string(name);
}

std::vector<std::string> CustomGameProcesses(const SettingsRecord& record) {
  std::vector<std::string> names;
  for (const CustomGame& g : record.CustomGames) names.push_back(CustomGameProcess(g.Exe));
  return names;
}

std::vector<Info> CustomGameInfos(const SettingsRecord& record) {
  std::vector<Info> out;
  for (const CustomGame& g : record.CustomGames)
    out.push_back(
        Info{.ID = g.Id, .Name = g.Name, .Process = {CustomGameProcess(g.Exe)}, .Exe = g.Exe});
  return out;
}

std::string EncodeSettings(const SettingsRecord& s) {
  OrderedJson j = OrderedJson::object();
  if (s.KeepOn) j["keepOn"] = *s.KeepOn;
  if (s.NoGames) j["noGames"] = true;
  if (!s.LastPage.empty()) j["lastPage"] = s.LastPage;
  if (s.Placement) j["placement"] = *s.Placement;
  if (s.Reminders) j["reminders"] = *s.Reminders;
  if (!s.Follows.empty()) j["follows"] = s.Follows;
  if (s.AutostartAsked) j["autostartAsked"] = true;
  if (s.TrayHintShown) j["trayHintShown"] = true;
  if (!s.CustomGames.empty()) {
    OrderedJson games = OrderedJson::array();
    for (const CustomGame& g : s.CustomGames)
      games.push_back(OrderedJson{{"id", g.Id}, {"name", g.Name}, {"exe", g.Exe}});
    j["customGames"] = std::move(games);
  }
  if (!s.GameRegions.empty()) j["gameRegions"] = encodeMap(s.GameRegions);
  if (!s.Effects.empty()) j["effects"] = s.Effects;
  if (s.Resume) {
    const ResumeState& r = *s.Resume;
    OrderedJson resume = OrderedJson::object();
    if (!r.Version.empty()) resume["version"] = r.Version;
    if (r.Cinema) resume["cinema"] = true;
    if (!r.Page.empty()) resume["page"] = r.Page;
    if (r.Tell) resume["tell"] = true;
    resume["at"] = r.At;
    j["resume"] = std::move(resume);
  }
  if (!s.UpdateTried.empty()) j["updateTried"] = s.UpdateTried;
  if (s.UpdateTriedAt != 0) j["updateTriedAt"] = s.UpdateTriedAt;
  if (s.ClipboardOff) j["clipboardOff"] = true;
  if (!s.LastGame.empty()) j["lastGame"] = s.LastGame;
  if (s.LastGameAt != 0) j["lastGameAt"] = s.LastGameAt;
  if (!s.Road.empty()) j["road"] = s.Road;
  if (!s.Extra.empty()) j["extra"] = encodeMap(s.Extra);
  return WireEncode(j, {.indent = 2, .escapeHtml = true});
}

SettingsRecord DecodeSettings(std::string_view text) {
  const Json j = ParseObjectPrefix(text);
  SettingsRecord s;
  s.KeepOn = JsonBool(j, "keepOn");
  s.NoGames = JsonBool(j, "noGames").value_or(false);
  s.LastPage = JsonString(j, "lastPage").value_or("");
  s.Placement = decodePlacement(j);
  s.Reminders = JsonBool(j, "reminders");
  if (const auto it = j.find("follows"); it != j.end() && it->is_array()) {
    for (const Json& v : *it)
      if (const auto id = JsonIntValue(v)) s.Follows.push_back(*id);
  }
  s.AutostartAsked = JsonBool(j, "autostartAsked").value_or(false);
  s.TrayHintShown = JsonBool(j, "trayHintShown").value_or(false);
  if (const auto it = j.find("customGames"); it != j.end() && it->is_array()) {
    for (const Json& g : *it) {
      if (!g.is_object()) continue;
      s.CustomGames.push_back({JsonString(g, "id").value_or(""), JsonString(g, "name").value_or(""),
                               JsonString(g, "exe").value_or("")});
    }
  }
  s.GameRegions = decodeMap(j, "gameRegions");
  s.Effects = JsonString(j, "effects").value_or("");
  if (const auto it = j.find("resume"); it != j.end() && it->is_object()) {
    ResumeState r;
    r.Version = JsonString(*it, "version").value_or("");
    r.Cinema = JsonBool(*it, "cinema").value_or(false);
    r.Page = JsonString(*it, "page").value_or("");
    r.Tell = JsonBool(*it, "tell").value_or(false);
    r.At = JsonInt(*it, "at").value_or(0);
    s.Resume = r;
  }
  s.UpdateTried = JsonString(j, "updateTried").value_or("");
  s.UpdateTriedAt = JsonInt(j, "updateTriedAt").value_or(0);
  s.ClipboardOff = JsonBool(j, "clipboardOff").value_or(false);
  s.LastGame = JsonString(j, "lastGame").value_or("");
  s.LastGameAt = JsonInt(j, "lastGameAt").value_or(0);
  s.Road = JsonString(j, "road").value_or("");
  s.Extra = decodeMap(j, "extra");
  return s;
}

void Settings::saveLocked() {
  // Best effort: a failed write keeps the previous file, and the record in memory serves this run.
  (void)writeFile(path_, EncodeSettings(record_));
}

std::unique_ptr<Settings> LoadSettings(const std::string& dir) {
  const std::string path = JoinPath(dir, "settings.json");
  SettingsRecord record;
  if (const auto text = ReadFile(path)) record = DecodeSettings(*text);
  return std::make_unique<Settings>(path, std::move(record));
}

}  // namespace quv
