#include "win/booster_host_win.hpp"

#include "win/games_win.hpp"

namespace quv::win {

games::Paths SysHost::Paths() { return SystemPaths(); }

games::Processes SysHost::Running() { return win::Running(); }

bool SysHost::Start(const games::Launch& launch) { return win::Start(launch); }

}  // namespace quv::win
