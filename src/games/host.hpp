// How the booster touches the computer: the launchers' folders, the process list and starting a
// game. The Windows backend implements it over game detection's Windows side; tests use a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "games/detect.hpp"

namespace quv {

class BoosterHost {
 public:
  virtual ~BoosterHost() = default;
  virtual games::Paths Paths() = 0;
  virtual games::Processes Running() = 0;
  virtual bool Start(const games::Launch& launch) = 0;
  // The open-file dialog for a game's program, owned by the window; nothing when dismissed.
  virtual std::optional<std::string> OpenExe(std::uintptr_t owner, std::string_view title) = 0;
  // The name a program's version resource gives it, else its file name made readable.
  virtual std::string ExeTitle(const std::string& path) = 0;
};

}  // namespace quv
