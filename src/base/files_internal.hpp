// The operating system's part of writeFile: POSIX in files.cpp, Win32 in src/win/files_win.cpp.
#pragma once

#include <string>
#include <string_view>

namespace quv::internal {

// Creates or truncates the file (owner-only where modes apply), writes the bytes and flushes
// them to the disk. False on any failure.
bool writeDurably(const std::string& path, std::string_view bytes);
// Renames from over to, replacing it, and returns once the rename is on the disk.
bool replaceDurably(const std::string& from, const std::string& to);

}  // namespace quv::internal
