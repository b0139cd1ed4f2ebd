/*
 * Joins the booster and the model through closures that read the shared settings each time they
 * run, so a later change needs no new wiring. The closures hold references to the settings,
 * booster and model, so all three must outlive the hooks. Region choices go both ways: the model
 * asks the booster for process names, and the booster tells the model when to apply a change.
 */
#include "app/booster/wiring.hpp"

#include <utility>

#include "base/files.hpp"
#include "setup/oursites.hpp"

namespace quv {

void StoreRegion(SettingsRecord& record, const std::string& id, const std::string& region) {
  auto& regions = record.GameRegions;
  // A stored id is overwritten even at the limit. With 300 games stored, a choice for a 301st is
  // dropped without an error, while any of the 300 can still change.
  if (const auto it = regions.find(id); it != regions.end()) {
    it->second = region;
  } else if (regions.size() < kMaxGameRegions) {
    regions.emplace(id, region);
  }
}

void WireBooster(Booster& booster, Model& model, const GamesWiring& with) {
  Settings& settings = *with.Settings;
  booster.Model = &model;
  booster.Host = with.Host;
  booster.APIBase = "https://" + OurSites().ApiHost;
  booster.HTTP = std::make_shared<RoadsTransport>(nullptr, with.Roads);
  booster.ArtDir = JoinPath(with.DataDir, "art");
  booster.Time = with.Time;
  booster.Custom = [&settings] { return settings.Read(CustomGameInfos); };
  booster.OnChange = with.OnChange;
  booster.Regions = [&settings] {
    return settings.Read([](const SettingsRecord& r) { return r.GameRegions; });
  };
  booster.SaveRegion = [&settings](const std::string& id, const std::string& region) {
    settings.Update([&](SettingsRecord& r) { StoreRegion(r, id, region); });
  };
  booster.SaveLast = [&settings](const std::string& id, std::int64_t at) {
    settings.Update([&](SettingsRecord& r) {
      r.LastGame = id;
      r.LastGameAt = at;
    });
  };
  const auto [id, at] = settings.Read([](const SettingsRecord& r) {
    return std::pair{r.LastGame, r.LastGameAt};
  });
  booster.SetLast(id, at);

  model.Booster = &booster;
  model.MyGames = [&settings] { return settings.Read(CustomGameProcesses); };
  model.Regions = [&booster] {
    return booster.RegionProcs().value_or(std::map<std::string, std::vector<std::string>>{});
  };
  booster.ApplyRegions = [&model] { model.RegionsChanged(); };
}

}  // namespace quv
