// The status view: one consistent record of the model for every surface, and its text builders.
#include "app/connection/view.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

#include "app/connection/model.hpp"
#include "base/text.hpp"
#include "setup/profile.hpp"

namespace quv {

namespace {

// Server text when nothing more specific applies. Snapshot replaces it with a foreign setup's
// first entrance, the current exit or the pinned entrance.
constexpr const char* kAuto = "Авто, самый быстрый";
constexpr const char* kNoServiceTrouble =
    "Служба подключения Quv не отвечает. Перезагрузи компьютер, а если не поможет — поставь Quv "
    "заново.";
// The service's own prefix of a start that failed; its reason follows the colon.
constexpr std::string_view kNotUp = "Подключение не поднялось";
// kNotUp alone decides that the word is replaced; only this longer form is cut off. A message
// without the colon therefore keeps its whole text as the reason.
constexpr std::string_view kNotUpColon = "Подключение не поднялось:";

// Indexed by month minus one, so a month must be checked to lie in 1..12 before the lookup.
constexpr std::array<const char*, 12> kMonths = {
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// The word and the derived trouble of a failed start, from the status's error.
std::pair<std::string, std::string> failedWord(std::string_view error) {
  auto [word, rest] = splitFirst(error);
  // The word is empty only for a blank error.
  if (word.empty()) return {kDidNotConnect, rest};
  if (!word.starts_with(kNotUp)) return {word, rest};
  // The reason is cut from the whole error, not from rest, because the first sentence also holds
  // the cause. "Подключение не поднялось: нет сети. Повтори" gives the reason "нет сети. Повтори";
  // rest would hold only "Повтори".
  std::string_view reason = TrimSpace(error);
  if (reason.starts_with(kNotUpColon)) reason.remove_prefix(kNotUpColon.size());
  return {kDidNotConnect, std::string(TrimSpace(reason))};
}

// The pointer leads into view.Entrances, so it holds only until that vector changes. Null means
// that no row has this id.
const EntryView* rowOf(const View& view, std::string_view id) {
  for (const EntryView& row : view.Entrances)
    if (row.ID == id) return &row;
  return nullptr;
}

// A balancer's current pick: its entrance, the fallback when it picked none, nothing when the
// core has not reported the balancer.
std::optional<std::string> pickOf(const std::map<std::string, std::string>& picks,
                                  const std::string& balancer, const std::string& fallback) {
  const auto it = picks.find(balancer);
  if (it == picks.end()) return std::nullopt;
  // Callers must tell the outcomes apart: no value is "not reported", while an empty string can
  // still come back when both the pick and the fallback are empty.
  return it->second.empty() ? fallback : it->second;
}

}  // namespace

// --- Text builders ---------------------------------------------------------------------------

std::pair<std::string, std::string> splitFirst(std::string_view text) {
  // Cuts at the first period followed by a space and drops both: "Нет сети. Повтори" gives "Нет
  // сети" and "Повтори". "3.5" is not split, and a closing period stays. Text that starts with ".
  // " is returned whole, so the first part is empty only for blank input.
  text = TrimSpace(text);
  const std::size_t at = text.find(". ");
  if (at == std::string_view::npos || at == 0) return {std::string(text), {}};
  return {std::string(text.substr(0, at)), std::string(TrimSpace(text.substr(at + 2)))};
}

// The setup's own entrances win over the fixed codes, so a listed name replaces the built-in one.
// A code found in neither place gets the general wording.
std::string ExitLabel(std::string_view via, const std::vector<Entrance>& entrances) {
  if (const auto label = NodeName(via, entrances))
    return label->Flag.empty() ? label->Name : label->Flag + " " + label->Name;
  if (via == "ch") return "Швейцария";
  if (via == "fi") return "Финляндия";
  if (via == "us") return "США";
  return "наш сервер";
}

std::string SetupLine(const std::optional<ServerProfile>& profile, WallClock::time_point now,
                      TimeSource& time) {
  if (!profile) return {};
  const auto until = profile->UntilTime();
  if (!until) return profile->Title;
  const LocalDate date = time.LocalDate(*until);
  if (date.Month < 1 || date.Month > 12) return profile->Title;  // no calendar for it
  std::string text = "до " + std::to_string(date.Day) + " " + kMonths[date.Month - 1];
  // The year is added only when it differs from the current local one: seen in 2025, an end on 5
  // March 2026 reads "до 5 марта 2026", one in the same year just "до 5 марта".
  if (date.Year != time.LocalDate(now).Year) {
    char year[16];
    std::snprintf(year, sizeof year, " %04d", date.Year);
    text += year;
  }
  return profile->Title.empty() ? text : profile->Title + " · " + text;
}

// Speaks only when a setup exists but has no configuration to run; the server's message comes
// first, the standard text stands in for an empty one. Snapshot applies the same rule to Note, so
// change both together.
std::string Model::serverNote() const {
  if (!Profile) return {};
  const auto server = Profile->Server();
  if (!server || !Profile->Config().empty()) return {};
  return server->Message.empty() ? kSetupNotWorking : server->Message;
}

// Call it with mu_ held and with the view's Phase and Entrances already filled: the current pick
// is named through its row there. A row tagged "A" with 42 ms gives "сейчас через A · 42 мс"; with
// 0 ms the delay is left out. A pick without a row falls back to the general line.
std::string Model::gamesNoteLocked(const xray::GamesRoute& route, const View& view) const {
  if (noGames_) return "игры идут как всё остальное";
  std::optional<std::string> via;
  if (view.Phase == kOn) via = pickOf(picks_, route.Balancer, route.Fallback);
  if (via && !via->empty()) {
    if (const EntryView* row = rowOf(view, *via)) {
      std::string note = "сейчас через " + row->Tag;
      if (row->Ms > 0) note += " · " + std::to_string(row->Ms) + " мс";
      return note;
    }
  }
  return "по самому быстрому из игровых серверов";
}

// --- Snapshot --------------------------------------------------------------------------------

View Model::Snapshot() const {
  // Everything of the profile store first, outside the lock: it reads files and the secret
  // store.
  std::optional<ServerProfile> server;
  // The configuration is read once, and the pin, phase, note, probe check and games route all work
  // from this copy, so they cannot disagree within one record.
  std::string config, pin;
  bool refreshing = false, hasLink = false;
  if (Profile) {
    server = Profile->Server();
    config = Profile->Config();
    pin = pinnedWith(config);
    refreshing = Profile->Refreshing();
    hasLink = Profile->HasLink();
  }
  const bool own = server && !server->Foreign;
  const std::string setupLine = SetupLine(server, Time->Now(), *Time);

  // The model's own fields are read under this single lock to the end, so that phase, picks and
  // measurements belong to the same moment.
  std::lock_guard lock(mu_);
  View v;
  v.Phase = phaseLocked(hasLink || !config.empty());
  v.Pinned = pin;
  v.KeepOn = keepOn_;
  v.Adding = adding_;
  v.AddError = addError_;
  v.Trouble = trouble_;
  v.IsKeys = server && server->Foreign && server->Foreign->Kind == "keys";
  v.Refreshing = refreshing;
  v.SetupLine = setupLine;

  // Stays "off" for every phase except on and starting; a failed start and a silent service differ
  // from plain off by Failed and Word.
  v.Orb = "off";
  if (v.Phase == kOn) {
    v.Orb = "on";
    v.Word = "Подключено";
    v.Since = status_.Since;
    v.Via = status_.Via;
    if (own)
      if (const auto label = NodeName(status_.Via, server->Entrances)) v.ViaName = label->Name;
  } else if (v.Phase == kOff) {
    v.Word = "Включить";
    v.Found = found_;
  } else if (v.Phase == kStarting) {
    v.Orb = "busy";
    v.Word = updating_ ? "Обновляю Quv" : "Подключаю";
  } else if (v.Phase == kFailed) {
    v.Failed = true;
    auto [word, trouble] = failedWord(status_.Error);
    v.Word = std::move(word);
    // A trouble the model already recorded wins over the one derived from the status's error. The
    // silent service below is the opposite: its text replaces whatever was recorded.
    if (v.Trouble.empty()) v.Trouble = std::move(trouble);
  } else if (v.Phase == kNoService) {
    v.Failed = true;
    v.Word = "Служба не отвечает";
    v.Trouble = kNoServiceTrouble;
  }

  if (server && config.empty() && v.Phase != kNoSetup)
    v.Note = server->Message.empty() ? kSetupNotWorking : server->Message;

  const std::optional<xray::GamesRoute>& route = gamesRouteLocked(config);
  if (server) {
    const bool fromHealth = v.Phase == kOn;
    // Rows take figures from one source: the core's health while connected, otherwise the probes,
    // and those only if they were made for this very configuration. With neither, rows carry no
    // figures and no flags.
    const bool fromProbes = !fromHealth && probeFor_ == config;
    v.Entrances.reserve(server->Entrances.size());
    for (const Entrance& e : server->Entrances) {
      EntryView row{.ID = e.ID, .Tag = e.Tag, .Up = e.Up, .Detail = e.Detail};
      row.Games = gamesOnly_.contains(e.ID);
      if (fromProbes) {
        if (const auto p = probes_.find(e.ID); p != probes_.end()) {
          if (p->second.measuring) {
            row.Measuring = true;
            // While a new measurement runs, the stored figure stays in the row beside the flag.
            row.Ms = p->second.ms;
          } else if (p->second.ms > 0) {
            row.Ms = p->second.ms;
          } else {
            row.Silent = true;
          }
        }
      } else if (fromHealth) {
        if (const auto h = health_.find(e.ID); h != health_.end()) {
          const Health& hr = h->second;
          // Not alive means silent only after at least one try. An alive entrance shows Rtt with
          // its loss, else Ms without loss, and counts as silent when both are zero.
          if (!hr.Alive && hr.Tried == 0) {
            row.Measuring = true;  // the core has not judged it yet
          } else if (!hr.Alive) {
            row.Silent = true;
          } else if (hr.Rtt > 0) {
            row.Ms = hr.Rtt;
            row.Loss = hr.Loss;
          } else if (hr.Ms > 0) {
            row.Ms = hr.Ms;
          } else {
            row.Silent = true;
          }
        }
      }
      v.Entrances.push_back(std::move(row));
    }
  }

  v.Update = status_.Update;
  v.Cabinet = own && hasLink;
  v.Foreign = server && server->Foreign;

  // Later assignments override earlier ones: the default, a foreign setup's first entrance, the
  // exit in use, and last the pin.
  v.Server = kAuto;
  if (server && server->Foreign && !v.Entrances.empty()) v.Server = v.Entrances.front().Tag;
  if (v.Phase == kOn) {
    v.ServerMs = status_.Ms;
    if (own) v.Server = std::string("Авто · ") + ExitLabel(status_.Via, server->Entrances);
  }
  if (!pin.empty())
    if (const EntryView* row = rowOf(v, pin)) {
      v.Server = row->Tag;
      v.ServerMs = row->Ms;
    }

  if (route && own) {
    // The note reads Phase and the rows from v, so this must stay below the code that fills them.
    v.Games = GamesView{.On = !noGames_, .Note = gamesNoteLocked(*route, v)};
    if (Booster) {
      // The entrance the current game's traffic uses now; empty when direct or unknown.
      std::string via;
      if (v.Phase == kOn && !noGames_) {
        // The booster is called with mu_ held, which fits the lock order of the model before the
        // booster; the booster must not come back for mu_ here.
        const std::string region = Booster->RegionFor(Booster->HeroID(), server->Games, regAvail_);
        if (region != "ru") {
          // A region counts only when it is in regAvail_: "eu" listed there uses the balancer
          // "games-eu", otherwise the route's common one. For "ru" via stays empty, which stands
          // for direct.
          const bool regional = (region == "eu" || region == "asia") && regAvail_.contains(region);
          const std::string balancer = regional ? "games-" + region : route->Balancer;
          via = pickOf(picks_, balancer, route->Fallback).value_or("");
        }
      }
      v.Games->Last = Booster->LastGame(server->Games, via, !via.empty(), v);
    }
  }
  return v;
}

// Fills the result in stages: without a games route only Profile is set, and with games off or no
// connection Available is added but Via stays empty. The profile is read before the lock, as in
// Snapshot.
Model::Paths Model::GamePaths() const {
  Paths out;
  std::string config;
  if (Profile) {
    out.Profile = Profile->Server();
    config = Profile->Config();
  }
  std::lock_guard lock(mu_);
  const std::optional<xray::GamesRoute>& route = gamesRouteLocked(config);
  if (!route) return out;
  out.Available = regAvail_;
  if (noGames_ || phase_ != kOn) return out;
  for (const char* region : {"auto", "eu", "asia"}) {
    if (!regAvail_.contains(region)) continue;
    const std::string r = region;
    const std::string balancer = r == "auto" ? route->Balancer : "games-" + r;
    // A region whose balancer was not reported still gets its key, with an empty string as the
    // value.
    out.Via[r] = pickOf(picks_, balancer, route->Fallback).value_or("");
  }
  return out;
}

// --- JSON ------------------------------------------------------------------------------------

OrderedJson LastGameJson(const LastGame& game) {
  // Keys come out in the order they are inserted. Empty pictures are left out, while the note and
  // both flags are always written.
  OrderedJson j = OrderedJson::object();
  j["id"] = game.ID;
  j["name"] = game.Name;
  if (!game.Art.empty()) j["art"] = game.Art;
  if (!game.Hero.empty()) j["hero"] = game.Hero;
  if (!game.Logo.empty()) j["logo"] = game.Logo;
  j["note"] = game.Note;
  j["playing"] = game.Playing;
  j["canPlay"] = game.CanPlay;
  return j;
}

namespace {

OrderedJson entryJson(const EntryView& e) {
  OrderedJson j = OrderedJson::object();
  j["id"] = e.ID;
  j["tag"] = e.Tag;
  if (e.Ms != 0) j["ms"] = e.Ms;
  j["up"] = e.Up;
  if (!e.Detail.empty()) j["detail"] = e.Detail;
  if (e.Silent) j["silent"] = true;
  if (e.Measuring) j["measuring"] = true;
  if (e.Games) j["games"] = true;
  // Tested for presence, not for value, so a measured loss of 0 is still written, unlike a delay
  // of 0.
  if (e.Loss) j["loss"] = *e.Loss;
  return j;
}

}  // namespace

// Optional texts and figures are dropped when empty or zero, but "server", "pinned" and most flags
// are always present, so a reader can tell "no pin" from a missing key.
OrderedJson ViewJson(const View& v) {
  OrderedJson j = OrderedJson::object();
  j["phase"] = v.Phase;
  j["orb"] = v.Orb;
  j["failed"] = v.Failed;
  if (!v.Word.empty()) j["word"] = v.Word;
  if (v.Since != 0) j["since"] = v.Since;
  if (!v.Trouble.empty()) j["trouble"] = v.Trouble;
  if (!v.Note.empty()) j["note"] = v.Note;
  j["server"] = v.Server;
  if (v.ServerMs != 0) j["serverMs"] = v.ServerMs;
  j["pinned"] = v.Pinned;
  if (v.Entrances.empty()) {
    j["entrances"] = nullptr;
  } else {
    OrderedJson rows = OrderedJson::array();
    for (const EntryView& e : v.Entrances) rows.push_back(entryJson(e));
    j["entrances"] = std::move(rows);
  }
  j["keepOn"] = v.KeepOn;
  if (!v.SetupLine.empty()) j["setupLine"] = v.SetupLine;
  j["isKeys"] = v.IsKeys;
  j["foreign"] = v.Foreign;
  j["refreshing"] = v.Refreshing;
  j["adding"] = v.Adding;
  if (!v.AddError.empty()) j["addError"] = v.AddError;
  if (!v.Via.empty()) j["via"] = v.Via;
  if (!v.ViaName.empty()) j["viaName"] = v.ViaName;
  // A missing "games" key means there is no games route for this setup; games switched off still
  // give the object, with "on" false.
  if (v.Games) {
    OrderedJson g = OrderedJson::object();
    g["on"] = v.Games->On;
    g["note"] = v.Games->Note;
    if (v.Games->Last) g["last"] = LastGameJson(*v.Games->Last);
    j["games"] = std::move(g);
  }
  if (!v.Update.empty()) j["update"] = v.Update;
  j["cabinet"] = v.Cabinet;
  if (v.Found) j["found"] = true;
  return j;
}

}  // namespace quv
