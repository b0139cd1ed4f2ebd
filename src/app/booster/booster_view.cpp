/*
 * Builds the booster page's record from the connection model, the catalog and the booster's
 * detection state, then turns such a record into JSON. Booster::View first takes the model's
 * snapshot and paths, works out each game's region and fills the connection and region parts. Only
 * then does it take the booster's lock to build the cards and the hero, since both need the
 * detection results, the running game and the art keys. BoosterViewJson needs no lock: it reads
 * nothing but the finished record, and leaves out many members that are empty, zero or false.
 */
#include "app/booster/booster_view.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace quv {

namespace {

constexpr const char* kAddSetup = "Ускоритель работает с настройкой Quv: добавь её в «Связи»";
constexpr const char* kNoGameServers =
    "В настройке пока нет игровых серверов — обнови её чуть позже";
constexpr const char* kGamesOff = "«Игры» выключены: игры идут, как всё остальное";
constexpr const char* kEachItsWay =
    "Каждая игра идёт лучшим путём к своим серверам, всё остальное — как обычно";
constexpr const char* kFastest =
    "Игры идут по самому быстрому игровому серверу, всё остальное — как обычно";

// The pointer leads into the view's own list, so it must not outlive that view. Null means no
// entrance has this id, and callers have to check for it.
const EntryView* rowOf(const View& view, std::string_view entrance) {
  for (const EntryView& row : view.Entrances)
    if (row.ID == entrance) return &row;
  return nullptr;
}

// A region without an entrance gives an empty string, which boosted() in View reads as "nothing to
// route through".
std::string viaOf(const Model::Paths& paths, const std::string& region) {
  const auto it = paths.Via.find(region);
  return it == paths.Via.end() ? std::string() : it->second;
}

OrderedJson regionJson(const RegionOption& o) {
  OrderedJson j;
  j["id"] = o.ID;
  j["name"] = o.Name;
  if (o.Legs) j["legs"] = LegsJson(*o.Legs);
  return j;
}

OrderedJson regionsJson(const std::vector<RegionOption>& list) {
  OrderedJson j = OrderedJson::array();
  for (const RegionOption& o : list) j.push_back(regionJson(o));
  return j;
}

OrderedJson cardJson(const GameCard& c) {
  OrderedJson j;
  j["id"] = c.ID;
  j["name"] = c.Name;
  if (!c.Art.empty()) j["art"] = c.Art;
  if (!c.Hero.empty()) j["hero"] = c.Hero;
  if (!c.Cover.empty()) j["cover"] = c.Cover;
  if (!c.Logo.empty()) j["logo"] = c.Logo;
  j["state"] = c.State;
  if (c.Custom) j["custom"] = true;
  if (!c.Region.empty()) j["region"] = c.Region;
  if (c.RU) j["ru"] = true;
  j["note"] = c.Note;
  j["canPlay"] = c.CanPlay;
  return j;
}

OrderedJson cardsJson(const std::vector<GameCard>& cards) {
  OrderedJson j = OrderedJson::array();
  for (const GameCard& c : cards) j.push_back(cardJson(c));
  return j;
}

// Loss is tested for presence, not value, so a measured loss of 0 is still written, while a delay
// of 0 is left out.
OrderedJson heroJson(const HeroView& h) {
  OrderedJson j;
  j["mode"] = h.Mode;
  if (!h.ID.empty()) j["id"] = h.ID;
  if (!h.Name.empty()) j["name"] = h.Name;
  if (!h.Art.empty()) j["art"] = h.Art;
  if (!h.Logo.empty()) j["logo"] = h.Logo;
  if (h.Since != 0) j["since"] = h.Since;
  if (!h.Via.empty()) j["via"] = h.Via;
  if (h.Ms != 0) j["ms"] = h.Ms;
  if (h.Loss) j["loss"] = *h.Loss;
  if (!h.Spark.empty()) j["spark"] = h.Spark;
  if (!h.Text.empty()) j["text"] = h.Text;
  j["canPlay"] = h.CanPlay;
  if (!h.Region.empty()) j["region"] = h.Region;
  if (!h.Regions.empty()) j["regions"] = regionsJson(h.Regions);
  if (h.Legs) j["legs"] = LegsJson(*h.Legs);
  if (h.RegionPending) j["regionPending"] = true;
  return j;
}

}  // namespace

// Picks the Russian plural by the last two digits first, because 11 to 14 break the last-digit
// rule: 21 gives "игра" and 3 gives "игры", but 12 and 112 give "игр".
std::string CatalogNote(std::size_t n) {
  const std::size_t tens = n % 100, ones = n % 10;
  const char* word = tens >= 11 && tens <= 14 ? "игр"
                     : ones == 1               ? "игра"
                     : ones >= 2 && ones <= 4  ? "игры"
                                               : "игр";
  return "ускоряется " + std::to_string(n) + " " + word;
}

OrderedJson BoosterViewJson(const BoosterView& v) {
  OrderedJson j;
  OrderedJson conn;
  conn["on"] = v.Conn.On;
  conn["word"] = v.Conn.Word;
  if (!v.Conn.Server.empty()) conn["server"] = v.Conn.Server;
  if (v.Conn.Ms != 0) conn["ms"] = v.Conn.Ms;
  if (v.Conn.Busy) conn["busy"] = true;
  j["conn"] = std::move(conn);
  j["sub"] = v.Sub;
  j["hasRoute"] = v.HasRoute;
  j["gamesOn"] = v.GamesOn;
  j["hero"] = heroJson(v.Hero);
  j["mine"] = cardsJson(v.Mine);
  j["all"] = cardsJson(v.All);
  if (!v.Note.empty()) j["note"] = v.Note;
  if (!v.Regions.empty()) j["regions"] = regionsJson(v.Regions);
  return j;
}

BoosterView Booster::View() {
  BoosterView out;
  // Without the lock: the model's own lock comes first.
  quv::View s;
  Model::Paths paths;
  if (Model) {
    s = Model->Snapshot();
    paths = Model->GamePaths();
    out.HasRoute = s.Games.has_value();
    out.GamesOn = s.Games && s.Games->On;
  }
  const std::vector<Info> cat = catalog();
  std::map<std::string, std::string> regionOf;
  // Every catalog game gets an entry here, so the lookups by id further down find a region already
  // worked out.
  for (const Info& g : cat) regionOf[g.ID] = RegionFor(g.ID, cat, paths.Available);
  const bool on = s.Phase == kOn;
  // "ru" counts as boosted without an entrance because it goes direct; any other region needs one
  // in paths.Via. Both need the connection and game routing on.
  auto boosted = [&](const std::string& r) {
    return on && out.GamesOn && (r == "ru" || !viaOf(paths, r).empty());
  };

  out.Conn.On = on;
  out.Conn.Busy = s.Phase == "starting";
  out.Conn.Word = s.Phase == "off" ? std::string("Выключено") : s.Word;
  if (out.Conn.Word.empty()) out.Conn.Word = "Не подключено";
  out.Conn.Server = s.Server;
  out.Conn.Ms = s.ServerMs;

  // The order matters: without a route the games switch means nothing, and the region texts only
  // hold once it is on. With neither "eu" nor "asia" available there is nothing to choose by
  // region, hence the "fastest server" text.
  if (!out.HasRoute) {
    out.Sub = cat.empty() ? kAddSetup : kNoGameServers;
  } else if (!out.GamesOn) {
    out.Sub = kGamesOff;
  } else if (paths.Available.contains("eu") || paths.Available.contains("asia")) {
    out.Sub = kEachItsWay;
  } else {
    out.Sub = kFastest;
  }

  // Options for the region keys in their order; "ru" only where allowed.
  auto options = [&](bool ru) {
    std::vector<RegionOption> list;
    for (const RegionLabel& r : kRegions) {
      if (!paths.Available.contains(r.Key) || (std::string_view(r.Key) == "ru" && !ru)) continue;
      RegionOption o{.ID = r.Key, .Name = r.Name};
      // Legs are shown only while games are really being routed; otherwise the option carries just
      // its key and name.
      if (out.GamesOn && on) o.Legs = legsOf(paths.Via, paths.Profile, r.Key, s);
      list.push_back(std::move(o));
    }
    return list;
  };
  if (out.HasRoute) out.Regions = options(true);
  if (!cat.empty()) out.Note = CatalogNote(cat.size());

  // Held to the end of the method. The map below points into found_, so those pointers are good
  // only under this lock, and artForLocked expects it to be held. No model call may follow, or the
  // lock order would be reversed.
  std::lock_guard lock(mu_);
  std::map<std::string, const games::Found*> found;
  for (const games::Found& f : found_) found[f.ID] = &f;
  auto detected = [&](const std::string& id) -> const games::Found* {
    const auto it = found.find(id);
    return it == found.end() ? nullptr : it->second;
  };

  std::vector<GameCard> others;
  for (const Info& g : cat) {
    GameCard c{.ID = g.ID, .Name = g.Name, .Note = "не найдена на компьютере"};
    const games::Found* f = detected(g.ID);
    if (f) {
      c.State = "installed";
      c.CanPlay = true;
      c.Note = SourceNote(f->Source);
      c.Art = artForLocked(f->Header);
      c.Hero = artForLocked(f->Hero);
      c.Cover = artForLocked(f->Cover);
      c.Logo = artForLocked(f->Logo);
    }
    // Pictures found with the installed game win; the catalog's cached ones only fill the gaps.
    // artCached has its own lock, which is taken last, so calling it here keeps the order.
    if (c.Cover.empty()) c.Cover = artForLocked(artCached(g.Cover));
    if (c.Hero.empty()) c.Hero = artForLocked(artCached(g.Hero));
    if (c.Logo.empty()) c.Logo = artForLocked(artCached(g.Logo));
    c.Custom = !g.Exe.empty();
    const std::string& r = regionOf[g.ID];
    if (r != "auto") c.Region = r;
    c.RU = g.RU;
    // For an installed game that was played last and isn't running, the time since then replaces
    // the detection source note.
    if (f && g.ID == lastID_ && lastAt_ > 0 && g.ID != playing_)
      c.Note = games::Ago(WallClock::time_point(std::chrono::seconds(lastAt_)), now(), *Time);
    // Comes last so that a running game's state and note override those set above, even when
    // detection did not find it.
    if (!playing_.empty() && g.ID == playing_) {
      c.State = "playing";
      const EntryView* row = rowOf(s, viaOf(paths, r));
      const std::string tag = row ? row->Tag : std::string();
      const int ms = row ? row->Ms : 0;
      if (boosted(r) && r == "ru") {
        c.Note = "напрямую, мимо наших серверов";
      } else if (boosted(r) && ms > 0) {
        c.Note = "через " + tag + " · " + std::to_string(ms) + " мс";
      } else if (boosted(r)) {
        c.Note = "через " + tag;
      } else {
        c.Note = "запущена";
      }
    }
    (f || c.State == "playing" ? out.Mine : others).push_back(std::move(c));
  }
  // Mine is copied because the page shows it separately too; the rest is moved in after it, so the
  // user's games lead the full list.
  out.All = out.Mine;
  out.All.insert(out.All.end(), std::make_move_iterator(others.begin()),
                 std::make_move_iterator(others.end()));

  HeroView& h = out.Hero;
  const bool playing = !playing_.empty();
  const std::string id = playing ? playing_ : lastID_;
  const auto entry = std::ranges::find_if(cat, [&](const Info& g) { return g.ID == id; });
  // A last played game that has since left the catalog, or has no name, gives no hero; the cards
  // are already complete.
  if (id.empty() || entry == cat.end() || entry->Name.empty()) return out;
  h.Mode = playing ? "playing" : "last";
  h.ID = id;
  h.Name = entry->Name;
  const games::Found* f = detected(id);
  h.CanPlay = f != nullptr;
  const std::string r = regionOf[id];
  if (out.HasRoute) {
    h.Region = r;
    h.Regions = options(entry->RU);
    h.RegionPending = regionPending_ && playing;
    if (out.GamesOn && on) h.Legs = legsOf(paths.Via, paths.Profile, r, s);
  }
  if (f) {
    h.Art = artForLocked(f->Hero.empty() ? f->Header : f->Hero);
    h.Logo = artForLocked(f->Logo);
  }
  // Without a local hero picture, the catalog's cached one replaces the header chosen above; if it
  // isn't cached either, the header stays.
  if (h.Art.empty() || !f || f->Hero.empty()) {
    if (const std::string cached = artCached(entry->Hero); !cached.empty())
      h.Art = artForLocked(cached);
  }
  if (h.Logo.empty()) h.Logo = artForLocked(artCached(entry->Logo));
  if (!playing) return out;
  if (runAt_) {
    h.Since = std::chrono::duration_cast<std::chrono::seconds>(runAt_->time_since_epoch()).count();
  }
  // A direct game passes no entrance, so it has no tag, delay, loss or samples to show.
  if (boosted(r) && r != "ru") {
    if (const EntryView* row = rowOf(s, viaOf(paths, r))) {
      h.Via = row->Tag;
      h.Ms = row->Ms;
      h.Loss = row->Loss;
    }
    h.Spark = spark_;
  }
  // h.Since is in seconds and s.Since in milliseconds. A game first seen at 1000 s gives 1003000,
  // so a connection up since 1003001 counts as a reconnect and one since 1003000 does not.
  if (boosted(r) && runAt_ && h.Since * 1000 + kReconnectMarginMs < s.Since) {
    h.Text = "Связь переподключилась, когда игра уже шла. Если она зависла — перезапусти её.";
  } else if (!on) {
    h.Text = "Игра запущена, но не ускоряется: включи связь.";
  } else if (!out.GamesOn) {
    h.Text = "Игра запущена, но «Игры» выключены — она идёт, как всё остальное.";
  } else if (!boosted(r)) {
    // Reached only with connection and games on, so what is missing is an entrance for the game's
    // region.
    h.Text = "Игра запущена, выбираю самый быстрый игровой сервер…";
  }
  return out;
}

}  // namespace quv
