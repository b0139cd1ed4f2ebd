// The booster page's whole input: the connection line, how games are routed, the running or last
// game with its route and delay history, the game cards and the region choices. Computed on the
// UI thread on every render while the booster window exists; identical inputs give identical
// text, so the window sends only what changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/booster/booster.hpp"
#include "base/json.hpp"

namespace quv {

struct ConnView {
  bool On = false;
  std::string Word{};
  std::string Server{};
  int Ms = 0;
  bool Busy = false;
  bool operator==(const ConnView&) const = default;
};

struct RegionOption {
  std::string ID{};
  std::string Name{};
  std::optional<quv::Legs> Legs{};
  bool operator==(const RegionOption&) const = default;
};

struct HeroView {
  std::string Mode = "none";  // "playing", "last" or "none"
  std::string ID{}, Name{}, Art{}, Logo{};
  std::int64_t Since = 0;  // Unix seconds
  std::string Via{};
  int Ms = 0;
  std::optional<double> Loss{};
  std::vector<int> Spark{};
  std::string Text{};
  bool CanPlay = false;
  std::string Region{};
  std::vector<RegionOption> Regions{};
  std::optional<quv::Legs> Legs{};
  bool RegionPending = false;
  bool operator==(const HeroView&) const = default;
};

struct GameCard {
  std::string ID{}, Name{}, Art{}, Hero{}, Cover{}, Logo{};
  std::string State = "missing";  // "missing", "installed" or "playing"
  bool Custom = false;
  std::string Region{};
  bool RU = false;
  std::string Note{};
  bool CanPlay = false;
  bool operator==(const GameCard&) const = default;
};

struct BoosterView {
  ConnView Conn{};
  std::string Sub{};
  bool HasRoute = false;
  bool GamesOn = false;
  HeroView Hero{};
  std::vector<GameCard> Mine{};
  std::vector<GameCard> All{};
  std::string Note{};
  std::vector<RegionOption> Regions{};
  bool operator==(const BoosterView&) const = default;
};

// Members in the declared order with the omission rules.
OrderedJson BoosterViewJson(const BoosterView& view);

// "ускоряется N игр" with the Russian plural of the count.
std::string CatalogNote(std::size_t games);

}  // namespace quv
