/*
 * Builds the settings, identity, roads, API client, secrets and profile, then joins them to the
 * model and the booster through callbacks. Choices made in the model or booster flow back into the
 * settings record through the save hooks, and changes are announced through the shared OnChange.
 * The model and the booster point at each other, so the booster is filled first and the model
 * completed last.
 */
#include "app/core/core.hpp"

#include <utility>

#include "app/identity.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

// Any stored value other than "direct", including an empty one, starts on "main".
std::string firstRoad(const Settings& settings) {
  return settings.Read([](const SettingsRecord& r) {
    return r.Road == "direct" ? std::string("direct") : std::string("main");
  });
}

Identity identityFor(const CoreParts& p) {
  if (!p.MissingInstallID) return NewIdentity(*p.System, p.Dir, p.Version, p.Build);
  return StoredIdentity(*p.System, p.Dir, p.Version, p.Build, *p.MissingInstallID);
}

}  // namespace

void StoreRegion(SettingsRecord& record, const std::string& id, const std::string& region) {
  auto& regions = record.GameRegions;
  // The lookup comes before the limit, so with 300 games stored a known one still changes its
  // region, while a 301st is dropped without an error.
  if (const auto it = regions.find(id); it != regions.end()) {
    it->second = region;
  } else if (regions.size() < kMaxGameRegions) {
    regions.emplace(id, region);
  }
}

// Members are initialised in their declared order, which this list relies on: the client takes the
// address of roads, and the profile takes the secrets and the client's address.
Core::Core(CoreParts p)
    : dir(p.Dir),
      settings(LoadSettings(p.Dir)),
      identity(identityFor(p)),
      roads(firstRoad(*settings)),
      client{.Identity = identity,
             .Pause = std::chrono::milliseconds(1200),
             .Transport = p.HTTP,
             .Roads = &roads},
      secrets(p.Secrets(p.Dir)),
      profile(NewProfile(p.Dir, *secrets, &client, *p.Time)) {
  Settings& s = *settings;
  roads.Save = [&s](const std::string& road) { s.Update([&](SettingsRecord& r) { r.Road = road; }); };
  roads.Logf = [](const std::string& line) { LogText(line); };
  profile->OnChange = p.OnChange;

  const auto [keepOn, noGames] = s.Read([](const SettingsRecord& r) {
    // A record without KeepOn counts as on.
    return std::pair{r.KeepOn.value_or(true), r.NoGames};
  });
  model.Svc = std::move(p.Call);
  model.Profile = profile.get();
  model.InitSettings(keepOn, noGames);
  model.SaveKeep = [&s](bool on) { s.Update([&](SettingsRecord& r) { r.KeepOn = on; }); };
  // The record stores the opposite sense, NoGames, hence the negation.
  model.SaveGames = [&s](bool on) { s.Update([&](SettingsRecord& r) { r.NoGames = !on; }); };
  model.OnChange = p.OnChange;
  // Calling an empty std::function throws, so a no-op takes its place.
  model.OnForgotOurs = p.OnForgotOurs ? std::move(p.OnForgotOurs) : [] {};
  model.Dialer = p.Dialer;
  model.Time = p.Time;

  // The booster: pictures over the program's roads, the user's own games and region choices from
  // the settings, the last game restored.
  games.Model = &model;
  games.Host = std::move(p.Games);
  games.APIBase = "https://" + OurSites().ApiHost;
  games.HTTP = std::make_shared<RoadsTransport>(p.HTTP, &roads);
  games.ArtDir = JoinPath(p.Dir, "art");
  games.Time = p.Time;
  games.Custom = [&s] { return s.Read(CustomGameInfos); };
  // The last use of p.OnChange: the profile and the model took copies above, so the move must stay
  // after them.
  games.OnChange = std::move(p.OnChange);
  games.Regions = [&s] { return s.Read([](const SettingsRecord& r) { return r.GameRegions; }); };
  games.SaveRegion = [&s](const std::string& id, const std::string& region) {
    s.Update([&](SettingsRecord& r) { StoreRegion(r, id, region); });
  };
  games.SaveLast = [&s](const std::string& id, std::int64_t at) {
    // Id and time go in one update, so they are not stored apart.
    s.Update([&](SettingsRecord& r) {
      r.LastGame = id;
      r.LastGameAt = at;
    });
  };
  const auto [id, at] = s.Read([](const SettingsRecord& r) { return std::pair{r.LastGame, r.LastGameAt}; });
  games.SetLast(id, at);

  // The model completed with the booster: its process lists and the regions' changes.
  model.Booster = &games;
  model.MyGames = [&s] { return s.Read(CustomGameProcesses); };
  // Capturing this is sound because Core can be neither copied nor moved. No region lists become
  // an empty map.
  model.Regions = [this] {
    return games.RegionProcs().value_or(std::map<std::string, std::vector<std::string>>{});
  };
  games.ApplyRegions = [this] { model.RegionsChanged(); };
}

}  // namespace quv
