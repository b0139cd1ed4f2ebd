#include "base/files.hpp"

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

fs::path PathFromUtf8(std::string_view path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string PathToUtf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return PathToUtf8(PathFromUtf8(dir) / PathFromUtf8(name));
}

bool CreatePrivateDir(const std::string& dir) {
  std::error_code ec;
  const fs::path p = PathFromUtf8(dir);
  fs::create_directories(p, ec);
  if (!fs::is_directory(p, ec)) return false;
#ifndef _WIN32
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
  return true;
}

namespace {

bool writeNew(const std::string& path, std::string_view bytes) {
#ifdef _WIN32
  // The per-user data folder already keeps other users out; modes do not apply here.
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  return ::close(fd) == 0;
#endif
}

}  // namespace

void writeFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  const fs::path target = PathFromUtf8(path);
  if (target.has_parent_path()) CreatePrivateDir(PathToUtf8(target.parent_path()));
  const std::string tmp = path + ".tmp";
  if (!writeNew(tmp, bytes)) {
    fs::remove(PathFromUtf8(tmp), ec);
    return;
  }
  fs::rename(PathFromUtf8(tmp), target, ec);
  if (ec) fs::remove(PathFromUtf8(tmp), ec);
}

std::optional<std::string> ReadFile(const std::string& path, std::uintmax_t limit) {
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

std::string DataDir(platform::System& system) {
  std::string base = system.Getenv("LOCALAPPDATA");
  if (base.empty()) base = system.RoamingAppDataDir();
  const std::string dir = JoinPath(base, "Quv");
  CreatePrivateDir(dir);
  return dir;
}

}  // namespace quv
