// Detect over a Steam install of 300 appmanifest files in three libraries (art for a third of
// them) and 50 Epic manifests, with a catalog of 80 games: once cold (the fixture's pages dropped
// from the page cache first) and then warm. Prints time and what the process read (Linux's
// /proc/self/io: read calls and bytes); asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "games/detect.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Io {
  long long calls = 0, bytes = 0;
};

Io readIo() {
  Io io;
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "syscr:") io.calls = value;
    if (key == "rchar:") io.bytes = value;
  }
  return io;
}

// Drops the fixture's file pages from the page cache (written back first), so that the next
// read goes to the disk. Folder entries stay cached: the kernel offers no unprivileged way out.
void dropPages(const fs::path& root) {
  ::sync();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("quv-detect-bench-" + std::to_string(::getpid()));
  const fs::path steam = root / "Steam", lib2 = root / "Lib2", lib3 = root / "Lib3";
  std::string folders = "\"libraryfolders\"\n{\n";
  const fs::path libraries[] = {steam, lib2, lib3};
  for (int l = 0; l < 3; ++l) {
    folders += "\t\"" + std::to_string(l) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libraries[l].string() +
               "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n";
    for (int i = 0; i < 100; ++i) {
      const int id = 1000 + l * 100 + i;
      folders += "\t\t\t\"" + std::to_string(id) + "\"\t\t\"123456789\"\n";
      put(libraries[l] / "steamapps" / ("appmanifest_" + std::to_string(id) + ".acf"),
          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(id) + "\"\n\t\"name\"\t\t\"Game " +
              std::to_string(id) + "\"\n" + std::string(600, ' ') + "\n}\n");
      if (i % 3 == 0) {
        const fs::path cache = steam / "appcache" / "librarycache";
        put(cache / (std::to_string(id) + "_header.jpg"), std::string(20000, 'j'));
        put(cache / std::to_string(id) / "library_hero.jpg", std::string(50000, 'j'));
        put(cache / std::to_string(id) / "deadbeef" / "logo.png", std::string(8000, 'p'));
      }
    }
    folders += "\t\t}\n\t}\n";
  }
  put(steam / "steamapps" / "libraryfolders.vdf", folders + "}\n");
  const fs::path epic = root / "Epic" / "Manifests";
  for (int i = 0; i < 50; ++i) {
    const std::string name = "EpicGame" + std::to_string(i);
    put(epic / (std::to_string(100000 + i) + ".item"),
        R"({"FormatVersion":0,"bIsIncompleteInstall":false,"AppName":")" + name +
            R"(","DisplayName":"Epic Game )" + std::to_string(i) +
            R"(","CatalogNamespace":"ns)" + std::to_string(i) +
            R"(","CatalogItemId":"0123456789abcdef0123456789abcdef","InstallLocation":"D:\\Games\\)" +
            name + R"(","Padding":")" + std::string(1500, 'x') + R"("})");
  }

  std::vector<quv::Info> catalog;
  for (int i = 0; i < 60; ++i)
    catalog.push_back({.ID = "s" + std::to_string(i), .Steam = 1000 + i * 6});  // half installed
  for (int i = 0; i < 20; ++i)
    catalog.push_back({.ID = "e" + std::to_string(i), .Epic = "epicgame" + std::to_string(i * 3)});
  const quv::games::Paths paths{.Steam = steam.string(), .EpicManifests = epic.string()};

  auto run = [&](const char* label) {
    const Io before = readIo();
    const quv::bench::Stopwatch watch;
    const auto found = quv::games::Detect(catalog, paths);
    const double took = watch.Ms();
    const Io after = readIo();
    std::printf("%-5s %7.2f ms  found %zu  read calls %lld  bytes read %lld\n", label, took,
                found.size(),
                after.calls - before.calls, after.bytes - before.bytes);
  };
  std::printf("Detect: 300 appmanifest files in 3 libraries, 100 art folders, 50 Epic manifests, "
              "80 catalog games\n");
  dropPages(root);
  run("cold");
  for (int i = 0; i < 5; ++i) run("warm");
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
