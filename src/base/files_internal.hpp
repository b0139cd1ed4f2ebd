// The operating system's part of writeFile and ReadFile: POSIX in files.cpp, Win32 in
// src/win/files_win.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quv::internal {

// Creates or truncates the file (owner-only where modes apply), writes the bytes and flushes
// them to the disk. False on any failure.
bool writeDurably(const std::string& path, std::string_view bytes);
// Renames from over to, replacing it, and returns once the rename is on the disk.
bool replaceDurably(const std::string& from, const std::string& to);
// The whole file, or nothing when it cannot be read or is longer than limit. On Windows the file
// is opened sharing read, write and delete, and held only while it is read.
std::optional<std::string> readAll(const std::string& path, std::uintmax_t limit);

}  // namespace quv::internal
