// Temporary folders and test data for tests of both builds.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/files.hpp"

namespace quv::test {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("quv-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path() const { return PathToUtf8(path_); }
  std::string File(std::string_view name) const { return JoinPath(Path(), name); }

 private:
  std::filesystem::path path_;
};

// While it lives, writeFile of the path fails and leaves the file as it was: a folder that is not
// empty stands where the temporary file would go.
class WriteBlock {
 public:
  explicit WriteBlock(const std::string& path) : dir_(PathFromUtf8(path + ".tmp")) {
    std::filesystem::create_directories(dir_ / "held");
  }
  ~WriteBlock() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  WriteBlock(const WriteBlock&) = delete;
  WriteBlock& operator=(const WriteBlock&) = delete;

 private:
  std::filesystem::path dir_;
};

// A file of tests/unit/testdata. Under Wine the source tree is reached through drive Z:.
inline std::string TestData(std::string_view name) {
  std::string dir = QUV_TESTDATA;
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return JoinPath(dir, name);
}

inline std::string Slurp(const std::string& path) {
  return ReadFile(path).value_or("");
}

}  // namespace quv::test
