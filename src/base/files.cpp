#include "base/files.hpp"

#include "base/files_internal.hpp"
#include "base/text.hpp"
#include "platform/system.hpp"

#include <cstdio>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quv {

namespace fs = std::filesystem;

// The standard library's own conversions (path(u8string), u8string()) throw on Windows on text
// without a UTF-16 or UTF-8 form; the program's converters replace instead. Elsewhere a path is
// its bytes and nothing is converted.
fs::path PathFromUtf8(std::string_view path) {
#ifdef _WIN32
  const std::u16string wide = Utf8ToUtf16(path);
  return fs::path(std::wstring(wide.begin(), wide.end()));
#else
  return fs::path(std::string(path));
#endif
}

std::string PathToUtf8(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
#else
  return path.native();
#endif
}

std::optional<fs::path> PathFromUtf8Exact(std::string_view path) {
  if (!ValidUtf8(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
  return PathFromUtf8(path);
}

std::optional<std::string> PathToUtf8Exact(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  if (!ValidUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())))
    return std::nullopt;
#else
  if (!ValidUtf8(path.native())) return std::nullopt;
#endif
  return PathToUtf8(path);
}

std::string_view FileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FileExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find_first_of("\\/", dot) != std::string_view::npos)
    return {};
  return path.substr(dot);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return PathToUtf8(PathFromUtf8(dir) / PathFromUtf8(name));
}

bool CreatePrivateDir(const std::string& dir) {
  std::error_code ec;
  const fs::path p = PathFromUtf8(dir);
  if (fs::is_directory(p, ec)) return true;
  // Level by level, so that only the folders made here are made owner-only: an existing parent
  // (a home folder, a shared temporary folder) keeps its mode.
  fs::path built = p.root_path();  // a drive ("C:") is no folder to test or make
  for (const fs::path& part : p.relative_path()) {
    built /= part;
    if (fs::exists(built, ec)) continue;
    if (!fs::create_directory(built, ec) && !fs::is_directory(built, ec)) return false;
#ifndef _WIN32
    fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
  }
  return fs::is_directory(p, ec);
}

#ifndef _WIN32
namespace internal {

bool writeDurably(const std::string& path, std::string_view bytes) {
  // A new file, never one that is there: a link (or a second name of another file) left at the
  // temporary name would have the bytes written through it. What is there is unlinked first
  // (the link itself, not what it names); one made again in between refuses the open.
  ::unlink(path.c_str());
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

bool replaceDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename itself lives in the folder: flush it too, or a power cut may undo it.
  const std::string dir = PathToUtf8(PathFromUtf8(to).parent_path());
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

}  // namespace internal
#endif

std::expected<void, std::string> writeFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  const fs::path target = PathFromUtf8(path);
  if (target.has_parent_path()) CreatePrivateDir(PathToUtf8(target.parent_path()));
  const std::string tmp = path + ".tmp";
  // The bytes reach the disk before the rename, so a power cut leaves the old file or the new
  // one, never an empty one.
  if (!internal::writeDurably(tmp, bytes)) {
    fs::remove(PathFromUtf8(tmp), ec);
    return std::unexpected("не записался " + tmp);
  }
  // On Windows a reader holding the old file open makes this fail.
  if (!internal::replaceDurably(tmp, path)) {
    fs::remove(PathFromUtf8(tmp), ec);
    return std::unexpected("не заменился " + path);
  }
  return {};
}

#ifndef _WIN32
std::optional<std::string> internal::readAll(const std::string& path, std::uintmax_t limit) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return data;
}
#endif

std::optional<std::string> ReadFile(const std::string& path, std::uintmax_t limit) {
  return internal::readAll(path, limit);
}

std::string DataDir(platform::System& system) {
  std::string base = system.Getenv("LOCALAPPDATA");
  if (base.empty()) base = system.RoamingAppDataDir();
  const std::string dir = JoinPath(base, "Quv");
  CreatePrivateDir(dir);
#ifndef _WIN32
  // The program's own folder is made owner-only again whenever it is asked for.
  std::error_code ec;
  fs::permissions(PathFromUtf8(dir), fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
  return dir;
}

}  // namespace quv
