// A game of the booster's catalog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quv {

struct Info {
  std::string ID{};
  std::string Name{};
  std::vector<std::string> Process{};  // executable names
  std::int64_t Steam = 0;            // application id
  std::string Epic{};
  std::string Riot{};
  bool Roblox = false;
  std::string Cover{}, Hero{}, Logo{};  // art paths
  std::string Region{};                 // "eu", "asia" or empty
  bool RU = false;
  std::string Exe{};  // found on this machine; never part of the catalog's JSON
  bool operator==(const Info&) const = default;
};

}  // namespace quv
