// The Windows side of game detection: the launchers' folders, the process list, starting a
// game, and the two pieces that let a user add a game of their own.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <optional>
#include <string>
#include <string_view>

#include "games/detect.hpp"
#include "platform/system.hpp"

namespace quv::win {

// Steam's folder from the user's registry, the Epic and Riot folders under ProgramData, the
// local application-data and 32-bit program files folders from the environment; file owners
// answered by SystemFileOwners.
games::Paths SystemPaths(platform::System& system);
games::Paths SystemPaths();

// The running executables by name (a final ".exe" dropped, letter case as reported); empty when
// the process list cannot be read.
games::Processes Running();

// A link goes to the shell; an executable starts detached in its own folder with each argument
// quoted whole. True once it was handed over or started; a background task releases the process
// when it ends.
bool Start(const games::Launch& launch);

// The open-file dialog for one executable, modal on the calling (UI) thread; nothing when the
// user cancels or picks a file that is not an ".exe".
std::optional<std::string> OpenExe(HWND owner, std::string_view title);

// The display name of a game's executable (its version resource, else its file name).
std::string ExeTitle(const std::string& path);

// A text of the file's version resource, trimmed; empty when there is none.
std::string versionString(const std::string& path, std::string_view key);

}  // namespace quv::win
