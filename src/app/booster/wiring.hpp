// The booster joined to the settings and the connection model as the program runs it. The
// program and quv-tool share it, so that both send the service the same game lists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/booster/booster.hpp"
#include "app/connection/model.hpp"
#include "app/settings.hpp"
#include "base/time_source.hpp"
#include "setup/roads.hpp"

namespace quv {

// Region choices are stored for at most this many games; a stored game can always change its.
inline constexpr std::size_t kMaxGameRegions = 300;

struct GamesWiring {
  std::string DataDir;
  quv::Settings* Settings = nullptr;
  quv::Roads* Roads = nullptr;  // art is fetched over them
  std::shared_ptr<BoosterHost> Host;
  TimeSource* Time = &RealTime();
  std::function<void()> OnChange;
};

// Sets the booster's hooks, gives it the last game from the settings, and completes the model:
// its booster, the process names of the user's own games and the names per chosen region.
void WireBooster(Booster& booster, Model& model, const GamesWiring& with);

// The settings update of a region choice: a new game only while fewer than 300 are stored.
void StoreRegion(SettingsRecord& record, const std::string& id, const std::string& region);

}  // namespace quv
