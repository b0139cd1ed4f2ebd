// The status record every surface shows, and its JSON form (the panel receives these keys at the
// top level of its message).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quv {

using Phase = std::string;  // "", "noSetup", "off", "starting", "on", "failed", "noService"

struct EntryView {
  std::string ID{};
  std::string Tag{};
  int Ms = 0;
  bool Up = false;
  std::string Detail{};
  bool Silent = false;
  bool Measuring = false;
  bool Games = false;
  std::optional<double> Loss{};
  bool operator==(const EntryView&) const = default;
};

// The booster's card of the current or last game.
struct LastGame {
  std::string ID{}, Name{}, Art{}, Hero{}, Logo{}, Note{};
  bool Playing = false;
  bool CanPlay = false;
  bool operator==(const LastGame&) const = default;
};

struct GamesView {
  bool On = false;
  std::string Note{};
  std::optional<LastGame> Last{};
  bool operator==(const GamesView&) const = default;
};

struct View {
  quv::Phase Phase{};
  std::string Orb{};
  bool Failed = false;
  std::string Word{};
  std::int64_t Since = 0;
  std::string Trouble{};
  std::string Note{};
  std::string Server{};
  int ServerMs = 0;
  std::string Pinned{};
  std::vector<EntryView> Entrances{};  // written as null when empty
  bool KeepOn = false;
  std::string SetupLine{};
  bool IsKeys = false;
  bool Foreign = false;
  bool Refreshing = false;
  bool Adding = false;
  std::string AddError{};
  std::string Via{};
  std::string ViaName{};
  std::optional<GamesView> Games{};
  std::string Update{};
  bool Cabinet = false;
  bool Found = false;
  bool operator==(const View&) const = default;
};

// Members in the declared order with the omission rules.
OrderedJson ViewJson(const View& view);
OrderedJson LastGameJson(const LastGame& game);

}  // namespace quv
