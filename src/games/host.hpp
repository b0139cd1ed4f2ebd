// How the booster touches the computer: the launchers' folders, the process list and starting a
// game. The Windows backend implements it over game detection's Windows side; tests use a fake.
#pragma once

#include "games/detect.hpp"

namespace quv {

class BoosterHost {
 public:
  virtual ~BoosterHost() = default;
  virtual games::Paths Paths() = 0;
  virtual games::Processes Running() = 0;
  virtual bool Start(const games::Launch& launch) = 0;
};

}  // namespace quv
