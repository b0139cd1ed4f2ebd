/*
 * Keeps the state behind the booster window: which catalog games are installed, which one is
 * running, which was played last, their pictures and the region each is routed through. Tick
 * gathers this from the host and the connection model, and the other methods answer from what it
 * stored; Play and Boost know only games that a Tick has found. Shared state is guarded by mu_,
 * and the memory of pictures on disk by artSeenMu_. Slow work and callbacks run outside mu_, with
 * results published under it in one step, though LastGame may look at the picture folder while
 * holding it.
 */
#include "app/booster/booster.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <system_error>

#include "app/connection/model.hpp"
#include "app/connection/view.hpp"
#include "base/cleanup.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/files_internal.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace quv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxArtKey = 200;  // leaves room for ".tmp" under every name limit
constexpr auto kArtRequestLimit = std::chrono::seconds(20);

struct SourceLabel {
  const char* Source;
  const char* Note;
};
constexpr std::array<SourceLabel, 5> kSourceNotes{{{"steam", "нашлась в Steam"},
                                                   {"epic", "нашлась в Epic Games"},
                                                   {"riot", "нашлась в Riot Client"},
                                                   {"roblox", "нашлась на компьютере"},
                                                   {"custom", "своя игра"}}};

// Device names Windows opens instead of a file, whatever the extension ("NUL.png" is the null
// device).
bool isDeviceName(std::string_view name) {
  // Cuts at the first dot, not the last, so "nul.tar.png" is caught as "nul".
  const std::string base = AsciiLower(name.substr(0, name.find('.')));
  for (const char* d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (base == d) return true;
  // Refuses "com1.png" but lets "com10.png" through. A superscript digit takes two bytes in UTF-8,
  // so such names miss this four-byte test and need the one below.
  if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
      base[3] >= '0' && base[3] <= '9')
    return true;
  // COM¹ … LPT³: superscript digits count too.
  if ((base.starts_with("com") || base.starts_with("lpt")) &&
      (base.substr(3) == "\u00b9" || base.substr(3) == "\u00b2" || base.substr(3) == "\u00b3"))
    return true;
  return false;
}

// Guards every key before it is joined to ArtDir. A separator or ".." would lead out of the
// folder, and on NTFS a colon would name a stream of another file.
bool plainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxArtKey) return false;
  if (!ValidUtf8(name)) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    if (std::string_view("\\/:<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  // Windows drops trailing dots and spaces, so "a." would be "a".
  if (name.back() == '.' || name.back() == ' ') return false;
  // Downloads pass through key + ".tmp": a key of that form would be another key's half-written
  // file.
  if (AsciiLower(name).ends_with(".tmp")) return false;
  return !isDeviceName(name);
}

// The type comes from the file name alone, and any extension other than .png and .webp counts as
// JPEG.
std::string mediaTypeOf(std::string_view path) {
  const std::string_view ext = FileExtension(path);
  if (EqualFold(ext, ".png")) return "image/png";
  if (EqualFold(ext, ".webp")) return "image/webp";
  return "image/jpeg";
}

// The pointer leads into the caller's vector and is good only while that vector lives unchanged.
// If an ID occurs twice, the first entry wins.
const Info* findGame(const std::vector<Info>& catalog, std::string_view id) {
  for (const Info& g : catalog)
    if (g.ID == id) return &g;
  return nullptr;
}

}  // namespace

// Members at their default are left out, so a latency of 0 means unknown and is not sent; a direct
// route alone becomes {"direct":true}.
OrderedJson LegsJson(const Legs& legs) {
  OrderedJson j = OrderedJson::object();
  if (!legs.Node.empty()) j["node"] = legs.Node;
  if (legs.NodeMs != 0) j["nodeMs"] = legs.NodeMs;
  if (!legs.Region.empty()) j["region"] = legs.Region;
  if (legs.RegionMs != 0) j["regionMs"] = legs.RegionMs;
  if (legs.Direct) j["direct"] = true;
  return j;
}

bool IsRegionKey(std::string_view key) {
  for (const RegionLabel& r : kRegions)
    if (key == r.Key) return true;
  return false;
}

std::string RegionName(std::string_view key) {
  for (const RegionLabel& r : kRegions)
    if (key == r.Key) return r.Name;
  return {};
}

std::string SourceNote(std::string_view source) {
  for (const SourceLabel& s : kSourceNotes)
    if (source == s.Source) return s.Note;
  return {};
}

// Turns a reference into a flat file name: "/s/games/dota/cover.png" becomes "dota_cover.png" and
// "/img/a.png" becomes "_img_a.png". An empty result means the reference cannot be stored and is
// skipped.
std::string ArtKeyOf(std::string_view reference) {
  if (!reference.starts_with('/')) return {};
  if (reference.starts_with("/s/games/")) reference.remove_prefix(9);
  std::string key(reference);
  for (char& c : key)
    if (c == '/') c = '_';
  return plainFileName(key) ? key : std::string();
}

// --- Small helpers -----------------------------------------------------------------------------

WallClock::time_point Booster::now() const { return Time->Now(); }

// Callers release their locks first, so the handler may call back into the booster without a
// deadlock.
void Booster::changed() const {
  if (OnChange) OnChange();
}

std::optional<std::map<std::string, std::string>> Booster::choices() const {
  if (!Regions) return std::nullopt;
  return Regions();
}

std::string Booster::storedChoice(std::string_view id) const {
  const auto all = choices();
  if (!all) return {};
  const auto it = all->find(std::string(id));
  return it == all->end() ? std::string() : it->second;
}

void Booster::SetLast(std::string_view id, std::int64_t unixSeconds) {
  // The settings file can hold any number; outside years 1970-9999 it is as if never played
  // (the time arithmetic of the tick and the notes stays in range).
  constexpr std::int64_t kLastYear9999 = 253'402'300'799;
  std::lock_guard lock(mu_);
  lastID_ = std::string(id);
  // Zero stands for an unknown time: LastGame then shows the general note instead of how long ago
  // it was.
  lastAt_ = unixSeconds >= 0 && unixSeconds <= kLastYear9999 ? unixSeconds : 0;
}

// --- Catalog -----------------------------------------------------------------------------------

std::vector<Info> Booster::catalog() const {
  if (!Model || !Model->Profile) return {};
  std::optional<ServerProfile> server = Model->Profile->Server();
  if (!server) return {};
  // With a foreign subscription the user's own games are left out. Otherwise they follow the
  // server's, so findGame prefers the server's entry when IDs clash.
  if (!Custom || server->Foreign) return std::move(server->Games);
  std::vector<Info> all = std::move(server->Games);
  std::vector<Info> own = Custom();
  all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return all;
}

// Joins the IDs in catalog order, as in "cs2,dota,". Tick detects again when this text changes, so
// an added, removed or reordered game triggers it, while a changed picture or process name does
// not.
std::string Booster::catalogKey(const std::vector<Info>& catalog) {
  std::string key;
  for (const Info& g : catalog) key += g.ID + ",";
  return key;
}

// --- Art ---------------------------------------------------------------------------------------

std::string Booster::artCached(std::string_view reference) const {
  if (reference.empty() || ArtDir.empty()) return {};
  // Every render of the booster window asks for every catalog picture: the folder is looked at
  // once per reference until the next LoadArt changes it.
  std::lock_guard lock(artSeenMu_);
  const auto it = artSeen_.find(reference);
  if (it != artSeen_.end()) return it->second;
  // A missing picture is remembered too, as an empty path, so a file that appears later goes
  // unseen until LoadArt clears the map.
  std::string path = artOnDisk(reference);
  artSeen_.emplace(std::string(reference), path);
  return path;
}

std::string Booster::artOnDisk(std::string_view reference) const {
  if (reference.empty() || ArtDir.empty()) return {};
  const std::string key = ArtKeyOf(reference);
  if (key.empty()) return {};
  const std::string path = JoinPath(ArtDir, key);
  std::error_code ec;
  // A link in the folder is not ours: its target would be sent to a page.
  const fs::file_status st = fs::symlink_status(PathFromUtf8(path), ec);
  if (ec || !fs::is_regular_file(st)) return {};
  // An empty file counts as absent, which makes LoadArt download it again.
  const auto size = fs::file_size(PathFromUtf8(path), ec);
  if (ec || size == 0) return {};
  return path;
}

bool Booster::fetchArt(const Context& ctx, http::Transport& transport,
                       const std::string& reference, const std::string& key) const {
  std::string base = APIBase;
  while (base.ends_with('/')) base.pop_back();
  const auto origin = ParseUrl(base);
  // The reference starts with a slash, since ArtKeyOf gives no key otherwise, so it extends the
  // path. The comparison below still checks the parsed result, scheme included.
  const auto url = ParseUrl(base + reference);
  // The reference names a picture on the API host, never another host.
  if (!origin || !url || origin->Host.empty() || url->Host != origin->Host ||
      url->Scheme != origin->Scheme)
    return false;
  http::Request request;
  request.URL = *url;
  request.Ctx = ctx.WithTimeout(kArtRequestLimit);
  auto response = transport.RoundTrip(request);
  if (!response) return false;
  std::expected<std::string, std::string> body =
      response->Body ? http::ReadAtMost(*response->Body, kArtDownloadLimit)
                     : std::expected<std::string, std::string>(std::string());
  response->Body.reset();
  const std::string type = response->Header.Get("Content-Type").value_or("");
  // A body that fills the whole limit may have been cut there, so it is refused like an empty one.
  if (!body || response->Status != 200 || body->empty() || body->size() >= kArtDownloadLimit ||
      !type.starts_with("image/"))
    return false;
  const std::string path = JoinPath(ArtDir, key);
  // The picture is written under a temporary name and then moved into place, so a reader never
  // finds half a picture under its final name.
  const std::string tmp = path + ".tmp";
  std::error_code ec;
  // A leftover of that name might be a link; writing through it would land elsewhere.
  fs::remove(PathFromUtf8(tmp), ec);
  if (!internal::writeDurably(tmp, *body) || !internal::replaceDurably(tmp, path)) {
    fs::remove(PathFromUtf8(tmp), ec);
    return false;
  }
  return true;
}

void Booster::LoadArt(const Context& ctx) {
  if (ArtDir.empty() || APIBase.empty()) return;
  std::set<std::string> wanted;
  std::vector<std::pair<std::string, std::string>> downloads;  // reference, key
  for (const Info& g : catalog()) {
    for (const std::string* ref : {&g.Cover, &g.Hero, &g.Logo}) {
      if (ref->empty()) continue;
      const std::string key = ArtKeyOf(*ref);
      if (key.empty()) continue;
      // One picture named twice crosses the network once.
      if (!wanted.insert(key).second) continue;
      // Asks the disk directly, because artCached could repeat an answer from before the file
      // appeared or vanished.
      if (artOnDisk(*ref).empty()) downloads.emplace_back(*ref, key);
    }
  }
  // With no catalog, or one without usable pictures, the clean-up below is skipped and the stored
  // pictures stay.
  if (wanted.empty()) return;
  CreatePrivateDir(ArtDir);

  int saved = 0;
  const std::shared_ptr<http::Transport> transport = HTTP ? HTTP : http::DefaultTransport();
  if (transport) {
    for (const auto& [ref, key] : downloads) {
      // Cancelling ends the downloads but not the clean-up, which is still correct because wanted
      // was completed beforehand.
      if (ctx.Done()) break;
      if (fetchArt(ctx, *transport, ref, key)) ++saved;
    }
  }

  std::error_code ec;
  std::vector<fs::path> stray;
  for (fs::directory_iterator it(PathFromUtf8(ArtDir), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Paths are collected first and removed afterwards, so the folder does not change under the
    // iterator. Leftover ".tmp" files go too, as no key may end that way.
    if (!wanted.contains(PathToUtf8(it->path().filename()))) stray.push_back(it->path());
  }
  // remove, not remove_all: a stray folder is left unless empty, and a link is removed itself.
  for (const fs::path& p : stray) fs::remove(p, ec);
  {
    std::lock_guard lock(artSeenMu_);
    // Cleared even when nothing was saved, because the removals alone can make remembered paths
    // wrong.
    artSeen_.clear();
  }

  if (saved > 0) changed();
}

// The caller holds mu_. Gives each path one lasting key, so the page gets the prefix with a number
// and never the path itself. Numbers come from the map's size, so entries must not be erased
// singly, or a number would be given out twice.
std::string Booster::artForLocked(const std::string& path) {
  if (path.empty()) return {};
  if (const auto it = artKey_.find(path); it != artKey_.end()) return it->second;
  std::string key = kPageArtPrefix + std::to_string(artKey_.size() + 1);
  artKey_[path] = key;
  artPath_[key] = path;
  return key;
}

std::string Booster::ArtData(std::string_view key) const {
  std::string path;
  {
    std::lock_guard lock(mu_);
    const auto it = artPath_.find(std::string(key));
    if (it == artPath_.end()) return {};
    // The path is copied out so that the file is read without the lock. Only keys handed out by
    // artForLocked are found here, so a page cannot ask for other files.
    path = it->second;
  }
  const std::optional<std::string> bytes = ReadFile(path, kArtReadLimit);
  if (!bytes || bytes->empty()) return {};
  return "data:" + mediaTypeOf(path) + ";base64," + Base64Encode(*bytes);
}

// Searches the encoded text instead of walking the tree, so keys are found at any depth. A key
// used twice is returned twice.
std::vector<std::string> Booster::ArtKeys(const OrderedJson& record) {
  const std::string text = WireEncode(record);
  const std::string marker = std::string("\"") + kPageArtPrefix;
  std::vector<std::string> keys;
  std::size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string::npos) {
    const std::size_t start = pos + 1;
    const std::size_t end = text.find('"', start);
    if (end == std::string::npos) break;
    keys.push_back(text.substr(start, end - start));
    pos = end;
  }
  return keys;
}

// --- Regions -----------------------------------------------------------------------------------

std::string Booster::RegionFor(std::string_view id, const std::vector<Info>& catalog,
                               const std::set<std::string>& available) const {
  const Info* game = findGame(catalog, id);
  const std::string choice = storedChoice(id);
  if (!choice.empty() && available.contains(choice)) {
    // "ru" needs a game marked for it. With that choice, an unknown game gets "auto", while a
    // known game without the mark falls through to its own region, such as "eu" if that is
    // available.
    if (choice != "ru") return choice;
    if (!game) return "auto";
    if (game->RU) return "ru";
  }
  if (game && (game->Region == "eu" || game->Region == "asia") &&
      available.contains(game->Region))
    return game->Region;
  return "auto";
}

std::optional<std::map<std::string, std::vector<std::string>>> Booster::RegionProcs() const {
  const auto all = choices();
  if (!all || all->empty()) return std::nullopt;
  std::map<std::string, std::vector<std::string>> procs;
  for (const Info& g : catalog()) {
    const auto it = all->find(g.ID);
    if (it == all->end() || !IsRegionKey(it->second)) continue;
    // The list is created even for a game without processes, so a chosen region can appear with an
    // empty list.
    std::vector<std::string>& list = procs[it->second];
    list.insert(list.end(), g.Process.begin(), g.Process.end());
  }
  return procs;
}

bool Booster::SetRegion(std::string_view id, std::string_view region) {
  const std::vector<Info> all = catalog();
  const Info* game = findGame(all, id);
  // Choosing the stored region again returns false and saves nothing.
  if (!IsRegionKey(region) || !SaveRegion || !game || region == storedChoice(id) ||
      (region == "ru" && !game->RU))
    return false;
  SaveRegion(std::string(id), std::string(region));
  bool running = false;
  {
    std::lock_guard lock(mu_);
    running = !playing_.empty();
    // Routes are not changed under a running game; the flag makes Tick apply them once no game is
    // running.
    if (running) regionPending_ = true;
  }
  if (!running && ApplyRegions) ApplyRegions();
  changed();
  return true;
}

std::optional<Legs> Booster::legsOf(const std::map<std::string, std::string>& via,
                                    const std::optional<ServerProfile>& profile,
                                    std::string_view region, const quv::View& view) {
  if (region == "ru") return Legs{.Direct = true};
  const auto v = via.find(std::string(region));
  if (v == via.end() || v->second.empty()) return std::nullopt;
  const std::string& entrance = v->second;
  std::string node;
  if (profile)
    for (const Entrance& e : profile->Entrances)
      if (e.ID == entrance) node = e.Node;
  Legs legs;
  for (const EntryView& row : view.Entrances)
    if (row.ID == entrance) {
      legs.Node = row.Tag;
      legs.NodeMs = row.Ms;
      break;
    }
  // A known node replaces the row's tag with its exit label, while the latency from the row stays.
  // Without a node the tag is shown and the region part remains empty.
  if (!node.empty() && profile) {
    legs.Node = ExitLabel(node, profile->Entrances);
    if (const auto r = profile->GameRegions.find(std::string(region));
        r != profile->GameRegions.end()) {
      legs.Region = r->second.Name;
      if (const auto ms = r->second.RTT.find(node); ms != r->second.RTT.end())
        legs.RegionMs = ms->second;
    }
  }
  if (legs.Node.empty()) return std::nullopt;
  return legs;
}

// --- Tick, play, boost ------------------------------------------------------------------------

namespace {

std::int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

int msOf(const View& view, std::string_view entrance) {
  for (const EntryView& row : view.Entrances)
    if (row.ID == entrance) return row.Ms;
  return 0;
}

}  // namespace

void Booster::Tick(bool force) {
  // Overlapping unforced ticks would only repeat the same work; a forced one always runs.
  bool expected = false;
  // Only the tick that set the flag clears it, so a forced tick running alongside does not open
  // the way for a third.
  const bool owner = ticking_.compare_exchange_strong(expected, true);
  if (!owner && !force) return;
  const Cleanup release([&] {
    if (owner) ticking_ = false;
  });

  const std::vector<Info> cat = catalog();
  if (cat.empty() || !Host) return;
  const WallClock::time_point at = now();
  const std::string key = catalogKey(cat);
  bool due = force;
  {
    std::lock_guard lock(mu_);
    // A clock set back must not hold the old results until it catches up.
    due = due || key != foundKey_ || at - foundAt_ > kDetectionAge || at < foundAt_;
  }
  std::optional<std::vector<games::Found>> detected;
  // Detection and the process list are fetched before mu_ is taken, so the window's queries do not
  // wait for them.
  if (due) detected = games::Detect(cat, Host->Paths());
  const std::string running = games::Playing(cat, Host->Running());

  std::string via;
  int ms = 0;
  if (Model) {
    const quv::Model::Paths paths = Model->GamePaths();
    const std::string region = RegionFor(running, cat, paths.Available);
    if (const auto it = paths.Via.find(region); it != paths.Via.end()) via = it->second;
    if (!via.empty()) ms = msOf(Model->Snapshot(), via);
  }

  // Decisions are made under the lock and carried out after it, since the callbacks may come back
  // into the booster.
  bool changedNow = false, save = false, apply = false;
  std::string savedID;
  std::int64_t savedAt = 0;
  {
    std::lock_guard lock(mu_);
    if (detected) {
      found_ = std::move(*detected);
      foundAt_ = at;
      foundKey_ = key;
      changedNow = true;
    }
    if (running != playing_) {
      playing_ = running;
      if (running.empty()) {
        runAt_.reset();
        // Takes and resets the flag in one go, so postponed regions are applied once. Going
        // straight from one game to another does not get here, and they keep waiting.
        apply = std::exchange(regionPending_, false);
      } else {
        runAt_ = at;
      }
      changedNow = true;
    }
    // A time ahead of the clock (the clock was set back) is rewritten too.
    const std::int64_t seconds = unixSeconds(at);
    // A running game is saved when it first appears and then only after more than
    // kLastPlayedRefresh seconds, which spares a settings write on each tick.
    if (!running.empty() && (running != lastID_ || seconds - lastAt_ > kLastPlayedRefresh ||
                             lastAt_ > seconds)) {
      lastID_ = running;
      lastAt_ = seconds;
      save = true;
      savedID = lastID_;
      savedAt = lastAt_;
      changedNow = true;
    }
    // Latencies of different entrances must not share one graph, so a new path starts it afresh.
    if (via != sparkVia_) {
      spark_.clear();
      sparkVia_ = via;
    }
    // Zero means no measurement and adds no point.
    if (!via.empty() && ms > 0 && (at - sparkAt_ >= kSparkPeriod || at < sparkAt_)) {
      spark_.push_back(ms);
      if (spark_.size() > kSparkLength)
        spark_.erase(spark_.begin(), spark_.end() - static_cast<std::ptrdiff_t>(kSparkLength));
      sparkAt_ = at;
      changedNow = true;
    }
  }
  if (apply && ApplyRegions) ApplyRegions();
  if (save && SaveLast) SaveLast(savedID, savedAt);
  if (changedNow) changed();
}

bool Booster::Play(std::string_view id) {
  std::optional<games::Launch> launch;
  {
    std::lock_guard lock(mu_);
    for (const games::Found& f : found_)
      if (f.ID == id) launch = f.Launch;
  }
  // The game is started outside the lock, and a failed start leaves the last played game as it
  // was.
  if (!launch || !Host || !Host->Start(*launch)) return false;
  std::int64_t at = 0;
  {
    std::lock_guard lock(mu_);
    lastID_ = std::string(id);
    lastAt_ = at = unixSeconds(now());
  }
  if (SaveLast) SaveLast(std::string(id), at);
  changed();
  return true;
}

// Needs Model to be set. Measures on the steady clock, so changing the system time neither
// shortens nor stretches the wait.
void Booster::waitOn(const Context& ctx) {
  const Clock::time_point deadline = Time->Steady() + kBoostWait;
  // Gives the request just made time to show in the phase; without the pause, an old kFailed or
  // kOn could end the wait at once.
  if (!Time->Wait(ctx, kBoostFirstPause)) return;
  while (Time->Steady() < deadline) {
    const quv::Phase phase = Model->Phase();
    if (phase == kOn || phase == kFailed || phase == kNoService || phase == kNoSetup) return;
    if (!Time->Wait(ctx, kBoostPollPause)) return;
  }
}

bool Booster::Boost(const Context& ctx, std::string_view id) {
  {
    // Checked before touching the connection, so a game that cannot be launched does not switch it
    // on.
    std::lock_guard lock(mu_);
    if (std::none_of(found_.begin(), found_.end(),
                     [&](const games::Found& f) { return f.ID == id; }))
      return false;
  }
  if (Model) {
    const quv::View s = Model->Snapshot();
    bool switched = false;
    if (s.Games && !s.Games->On) {
      Model->SetGames(true);
      switched = true;
    }
    if (s.Phase == kOff || s.Phase == kFailed) {
      Model->Connect();
      waitOn(ctx);
    } else if (switched) {
      waitOn(ctx);
    }
  }
  // Runs however the wait ended, so a failed or slow connection does not keep the game from
  // starting.
  return Play(id);
}

bool Booster::Playing() const {
  std::lock_guard lock(mu_);
  return !playing_.empty();
}

std::vector<int> Booster::Spark() const {
  std::lock_guard lock(mu_);
  return spark_;
}

std::string Booster::HeroID() {
  std::lock_guard lock(mu_);
  return playing_.empty() ? lastID_ : playing_;
}

std::optional<quv::LastGame> Booster::LastGame(const std::vector<Info>& catalog,
                                               const std::string& via, bool boosted,
                                               const quv::View& view) {
  // Held to the end because id and found point into guarded state. artCached takes artSeenMu_
  // inside it, so no code may take the two locks in the opposite order.
  std::lock_guard lock(mu_);
  const std::string& id = playing_.empty() ? lastID_ : playing_;
  const Info* entry = id.empty() ? nullptr : findGame(catalog, id);
  if (!entry || entry->Name.empty()) return std::nullopt;
  quv::LastGame g{.ID = id, .Name = entry->Name};
  g.Playing = id == playing_;
  const games::Found* found = nullptr;
  for (const games::Found& f : found_)
    if (f.ID == id) found = &f;
  if (found) {
    g.Art = artForLocked(found->Header);
    g.Hero = artForLocked(found->Hero);
    g.Logo = artForLocked(found->Logo);
    g.CanPlay = true;
  }
  // Pictures found with the installed game come first, and downloaded ones fill only the gaps.
  if (g.Hero.empty()) g.Hero = artForLocked(artCached(entry->Hero));
  if (g.Logo.empty()) g.Logo = artForLocked(artCached(entry->Logo));
  if (g.Art.empty()) g.Art = artForLocked(artCached(entry->Cover));

  // The connection began after the game did. A game seen at second 1000 counts as 1,000,000 ms,
  // and view.Since must exceed that by more than the margin, so a near-simultaneous start is not
  // reported.
  if (g.Playing && boosted && runAt_ &&
      unixSeconds(*runAt_) * 1000 + kReconnectMarginMs < view.Since) {
    g.Note = kNoteReconnected;
  } else if (g.Playing && boosted) {
    const int ms = msOf(view, via);
    g.Note = ms > 0 ? std::string(kNoteBoosting) + " · " + std::to_string(ms) + " мс"
                    : std::string(kNoteBoosting);
  } else if (g.Playing && view.Phase == kOn && view.Games && !view.Games->On) {
    g.Note = kNoteGamesOff;
  } else if (g.Playing) {
    g.Note = kNoteNotBoosted;
  } else {
    std::string ago;
    if (lastAt_ > 0)
      ago = games::Ago(WallClock::time_point(std::chrono::seconds(lastAt_)), now(), *Time);
    g.Note = ago.empty() ? std::string(kNoteLastGame) : ago;
  }
  return g;
}

}  // namespace quv
