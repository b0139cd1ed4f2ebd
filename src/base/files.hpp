// Files of the data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quv::platform {
class System;
}

namespace quv {

// Paths are UTF-8 text inside the program; these convert at the file-system boundary (on Windows
// a narrow path would otherwise be read in the ANSI code page). They never throw: on Windows,
// bytes that are not UTF-8 and UTF-16 names with an unpaired surrogate become U+FFFD (elsewhere a
// path is its bytes). Where such a path would name the wrong file, use the exact forms below.
std::filesystem::path PathFromUtf8(std::string_view path);
std::string PathToUtf8(const std::filesystem::path& path);
// Nothing when the text is not UTF-8 or holds a NUL (no file of the system has that name).
std::optional<std::filesystem::path> PathFromUtf8Exact(std::string_view path);
// Nothing when the name has no UTF-8 form: an unpaired surrogate on Windows, bytes that are not
// UTF-8 elsewhere.
std::optional<std::string> PathToUtf8Exact(const std::filesystem::path& path);
std::string JoinPath(std::string_view dir, std::string_view name);

// The last element of a path: what follows its last "\" or "/" (the whole text without one).
std::string_view FileName(std::string_view path);
// The extension with its dot: from the last "." that no "\" or "/" follows; empty without one.
std::string_view FileExtension(std::string_view path);

// Creates the folder and missing parents, each folder made here owner-only (0700) where modes
// apply; folders that already exist keep their mode. False on failure.
bool CreatePrivateDir(const std::string& dir);

// Replaces a file safely: the bytes go to path + ".tmp" (owner-only), which is then renamed over
// the path. A failed write leaves the old file in place and says which step failed (the text
// names the path, never the bytes). A caller that may go on without the file says so at the call.
std::expected<void, std::string> writeFile(const std::string& path, std::string_view bytes);

// The whole file, or nothing when it is missing, unreadable or larger than the limit.
std::optional<std::string> ReadFile(const std::string& path,
                                    std::uintmax_t limit = 64ull * 1024 * 1024);

// The per-user data folder: LOCALAPPDATA\Quv, else the roaming application-data folder\Quv.
// Created (owner-only) every time it is asked for.
std::string DataDir(platform::System& system);

}  // namespace quv
