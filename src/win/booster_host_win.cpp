/*
 * Forwards the booster's requests to the Windows functions of the enclosing namespace and keeps no
 * state.
 */
#include "win/booster_host_win.hpp"

#include <windows.h>

#include "win/games_win.hpp"

namespace quv::win {

games::Paths SysHost::Paths() { return SystemPaths(); }

// The win:: prefix matters: a bare Running() would find this method and recurse.
games::Processes SysHost::Running() { return win::Running(); }

bool SysHost::Start(const games::Launch& launch) { return win::Start(launch); }

std::optional<std::string> SysHost::OpenExe(std::uintptr_t owner, std::string_view title) {
  return win::OpenExe(reinterpret_cast<HWND>(owner), title);
}

std::string SysHost::ExeTitle(const std::string& path) { return win::ExeTitle(path); }

}  // namespace quv::win
