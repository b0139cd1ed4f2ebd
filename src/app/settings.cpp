/*
 * Turns the settings record into the JSON text kept in "settings.json" and back, and derives
 * process names and game entries from the user's custom games. LoadSettings reads and decodes the
 * file once and hands the record to Settings, whose saveLocked encodes the whole record again for
 * each write. EncodeSettings and DecodeSettings share their member names only as literals, so a
 * name changed in one must change in the other or the value is lost at the next start. Members at
 * their default are mostly left out of the text, and the decoder then leaves the record's own
 * default in place.
 */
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

// An object of strings; members of another type are dropped (a later one of the same key too).
std::map<std::string, std::string> decodeMap(JsonReader& r) {
  std::map<std::string, std::string> out;
  r.Object([&](std::string_view key) {
    if (auto v = r.String())
      out.insert_or_assign(std::string(key), std::move(*v));
    else
      out.erase(std::string(key));
  });
  return out;
}

// Exactly five integers within 32 bits.
std::optional<std::array<std::int32_t, 5>> decodePlacement(JsonReader& r) {
  std::array<std::int32_t, 5> out{};
  std::size_t n = 0;
  bool good = true;
  // n counts every element, stored or not, so a list of four or six ends with n at 4 or 6 and is
  // refused as a whole. The bound check below keeps a sixth element from being written past the
  // array.
  const bool list = r.Array([&] {
    const auto v = r.Int();
    // A value such as 2147483648 only clears good here; the narrowed number stored below is
    // discarded with the rest of the list.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) good = false;
    if (n < out.size() && v) out[n] = static_cast<std::int32_t>(*v);
    ++n;
  });
  if (!list || !good || n != out.size()) return std::nullopt;
  return out;
}

ResumeState decodeResume(JsonReader& r) {
  ResumeState s;
  r.Object([&](std::string_view key) {
    if (key == "version")
      s.Version = r.String().value_or("");
    else if (key == "cinema")
      s.Cinema = r.Bool().value_or(false);
    else if (key == "page")
      s.Page = r.String().value_or("");
    else if (key == "tell")
      s.Tell = r.Bool().value_or(false);
    else if (key == "at")
      s.At = r.Int().value_or(0);
    else
      r.Skip();
  });
  return s;
}

}  // namespace

std::string CustomGameProcess(std::string_view exe) {
  std::string_view name = FileName(exe);
  // Only a view is shortened here, so the result is copied into a string of its own on return.
  name.remove_suffix(FileExtension(name).size());
  return std::string(name);
}

// One name per custom game, in the record's order; two games with the same file name give the same
// name twice.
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
  // An optional has three states: unset is left out, while a chosen false is written, so the two
  // stay distinct after a restart. The plain flags below are written only when true.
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
    // Written even when 0: the presence of "resume" itself carries meaning, so the object is kept
    // though all its other members may be missing.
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

// One pass over the file without a tree. Each member is read into a value of its own and taken
// into the record once it is complete, so the damage of a file ends the reading there and leaves
// the members before it; a member given twice counts as its last complete value.
SettingsRecord DecodeSettings(std::string_view text) {
  SettingsRecord s;
  JsonReader r(text);
  r.Object([&](std::string_view key) {
    // The value argument is read before the body runs, so Failed() already covers that read. With
    // a text cut off inside "follows", a "lastPage" before it is kept and Follows stays as it was.
    const auto take = [&](auto& field, auto value) {
      if (!r.Failed()) field = std::move(value);
    };
    if (key == "keepOn") {
      take(s.KeepOn, r.Bool());
    } else if (key == "noGames") {
      take(s.NoGames, r.Bool().value_or(false));
    } else if (key == "lastPage") {
      take(s.LastPage, r.String().value_or(""));
    } else if (key == "placement") {
      take(s.Placement, decodePlacement(r));
    } else if (key == "reminders") {
      take(s.Reminders, r.Bool());
    } else if (key == "follows") {
      std::vector<std::int64_t> follows;
      r.Array([&] {
        // Elements that give no integer are passed over one by one: [5, "x", 7] becomes 5 and 7.
        if (const auto id = r.Int()) follows.push_back(*id);
      });
      take(s.Follows, std::move(follows));
    } else if (key == "autostartAsked") {
      take(s.AutostartAsked, r.Bool().value_or(false));
    } else if (key == "trayHintShown") {
      take(s.TrayHintShown, r.Bool().value_or(false));
    } else if (key == "customGames") {
      std::vector<CustomGame> games;
      r.Array([&] {
        // Entries past the limit still have to be consumed, or the members after "customGames"
        // could not be read.
        if (games.size() == kMaxCustomGames) return r.Skip();
        CustomGame g;
        if (r.Object([&](std::string_view k) {
              if (k == "id")
                g.Id = r.String().value_or("");
              else if (k == "name")
                g.Name = r.String().value_or("");
              else if (k == "exe")
                g.Exe = r.String().value_or("");
              else
                r.Skip();
            }))
          games.push_back(std::move(g));
      });
      take(s.CustomGames, std::move(games));
    } else if (key == "gameRegions") {
      take(s.GameRegions, decodeMap(r));
    } else if (key == "effects") {
      take(s.Effects, r.String().value_or(""));
    } else if (key == "resume") {
      std::optional<ResumeState> resume;
      // decodeResume returns a state whatever it finds, so without this check a null would count
      // as a resume with empty fields. Any other type leaves resume unset.
      if (r.Peek() == JsonReader::Type::Object)
        resume = decodeResume(r);
      else
        r.Skip();
      take(s.Resume, std::move(resume));
    } else if (key == "updateTried") {
      take(s.UpdateTried, r.String().value_or(""));
    } else if (key == "updateTriedAt") {
      take(s.UpdateTriedAt, r.Int().value_or(0));
    } else if (key == "clipboardOff") {
      take(s.ClipboardOff, r.Bool().value_or(false));
    } else if (key == "lastGame") {
      take(s.LastGame, r.String().value_or(""));
    } else if (key == "lastGameAt") {
      take(s.LastGameAt, r.Int().value_or(0));
    } else if (key == "road") {
      take(s.Road, r.String().value_or(""));
    } else if (key == "extra") {
      take(s.Extra, decodeMap(r));
    } else {
      // An unknown member is consumed but not remembered, so the next write of the file drops it.
      r.Skip();
    }
  });
  return s;
}

void Settings::saveLocked() {
  // Best effort: a failed write keeps the previous file, and the record in memory serves this run
  // (and the next change writes again).
  std::string text = EncodeSettings(record_);
  // Skips the disk when the text equals the last one written. This relies on equal records
  // encoding to equal text, which the fixed member order and the sorted maps provide. A failed
  // write clears written_, so the next call writes even if the record has returned to the earlier
  // content.
  if (!written_.empty() && text == written_) return;
  if (writeFile(path_, text)) written_ = std::move(text);
  else written_.clear();
}

std::unique_ptr<Settings> LoadSettings(const std::string& dir) {
  const std::string path = JoinPath(dir, "settings.json");
  SettingsRecord record;
  // A file that cannot be read gives a default record, and a damaged one gives the members before
  // the damage; neither is reported to the caller.
  if (const auto text = ReadFile(path)) record = DecodeSettings(*text);
  return std::make_unique<Settings>(path, std::move(record));
}

}  // namespace quv
