// The booster's access to this computer: the launchers' folders, the process list and starting
// a game, as game detection's Windows side provides them.
#pragma once

#include "games/host.hpp"

namespace quv::win {

class SysHost final : public BoosterHost {
 public:
  games::Paths Paths() override;
  games::Processes Running() override;
  bool Start(const games::Launch& launch) override;
  std::optional<std::string> OpenExe(std::uintptr_t owner, std::string_view title) override;
  std::string ExeTitle(const std::string& path) override;
};

}  // namespace quv::win
