#include "base/files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "fake_system.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

namespace fs = std::filesystem;

TEST(WriteFile, CreatesFolderAndReplacesWholeFile) {
  test::TempDir dir;
  const std::string path = JoinPath(dir.Path(), "deep/er/settings.json");
  EXPECT_TRUE(writeFile(path, "first, longer content").has_value());
  EXPECT_TRUE(writeFile(path, "second").has_value());
  // The second text is shorter than the first, so a tail left from the old content would show.
  EXPECT_EQ(test::Slurp(path), "second");
  EXPECT_FALSE(fs::exists(PathFromUtf8(path + ".tmp")));
}

// Every way the replacement can fail is reported, and the old file (if any) stays.
TEST(WriteFile, AFailedWriteIsReportedAndKeepsTheOldFile) {
  // Each block runs after "old" has been written and puts an obstacle in the way of the next
  // write.
  const struct {
    const char* name;
    std::function<void(const test::TempDir&)> block;
    const char* kept;   // the file's content afterwards; null: no file
    const char* error;  // the error: these words, then the path of the file named last
    const char* file;
  } cases[] = {
      {"the temporary file cannot be made: a folder has its name",
       [](const test::TempDir& d) { fs::create_directories(PathFromUtf8(d.File("a.json.tmp"))); },
       "old", "не записался ", "a.json.tmp"},
      {"the file cannot be replaced: a folder with content has its name",
       [](const test::TempDir& d) {
         // The temporary file can be written here, but a file cannot take the place of a folder.
         // The old file is removed by the set-up itself, hence no content to compare.
         fs::remove(PathFromUtf8(d.File("a.json")));
         fs::create_directories(PathFromUtf8(JoinPath(d.File("a.json"), "inside")));
       },
       nullptr, "не заменился ", "a.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.File("a.json");
    ASSERT_TRUE(writeFile(path, "old").has_value());
    c.block(dir);
    const auto written = writeFile(path, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), c.error + dir.File(c.file));
    if (c.kept) {
      EXPECT_EQ(test::Slurp(path), c.kept);
    }
    // Asks for a regular file rather than mere existence, because in the first case the ".tmp"
    // name belongs to the folder made by the set-up, which stays.
    EXPECT_FALSE(fs::is_regular_file(PathFromUtf8(path + ".tmp"))) << "nothing half-written left";
  }
  // The folder cannot be made: a file has its name.
  test::TempDir dir;
  ASSERT_TRUE(writeFile(dir.File("plain"), "x").has_value());
  EXPECT_FALSE(writeFile(JoinPath(dir.File("plain"), "a.json"), "new").has_value());
}

// Something left at the temporary name (by a crash, or by another user of a shared folder) is
// never written through: not a second name of another file, nor a link to one.
TEST(WriteFile, NothingAtTheTemporaryNameIsWrittenThrough) {
  test::TempDir dir;
  const std::string victim = JoinPath(dir.Path(), "victim.txt");
  const std::string path = JoinPath(dir.Path(), "settings.json");
  struct Case {
    const char* what;
    std::function<void(const fs::path& tmp, std::error_code& ec)> plant;
  } cases[] = {
      {"a second name", [&](const fs::path& tmp, std::error_code& ec) {
         fs::create_hard_link(PathFromUtf8(victim), tmp, ec);
       }},
#ifndef _WIN32
      {"a link", [&](const fs::path& tmp, std::error_code& ec) {
         fs::create_symlink(PathFromUtf8(victim), tmp, ec);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(victim, "keep me").has_value());
    std::error_code ec;
    c.plant(PathFromUtf8(path + ".tmp"), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(writeFile(path, "new settings").has_value());
    EXPECT_EQ(test::Slurp(victim), "keep me");
    EXPECT_EQ(test::Slurp(path), "new settings");
  }
}

TEST(WriteFile, UnicodePathsRoundTrip) {
  test::TempDir dir;
  const std::string path = dir.File("Игры ✓.json");
  writeFile(path, "ok");
  EXPECT_EQ(ReadFile(path), "ok");
  // Writing and reading could agree on the same wrong name, so the file is also looked up under
  // the converted path.
  EXPECT_TRUE(fs::exists(PathFromUtf8(path)));
}

TEST(Paths, ConversionsNeverThrow) {
  // Bytes that are not UTF-8 (a launcher's file may hold them) have no exact path.
  EXPECT_NO_THROW(PathFromUtf8("C:\\Games\xff\xfe"));
  EXPECT_EQ(PathFromUtf8Exact("C:\\Games\xff"), std::nullopt);
  // A NUL byte is valid UTF-8, yet it has no exact path either.
  EXPECT_EQ(PathFromUtf8Exact(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(PathFromUtf8Exact("Игры/x"), PathFromUtf8("Игры/x"));
  EXPECT_EQ(PathToUtf8Exact(PathFromUtf8("Игры ✓")), "Игры ✓");
#ifdef _WIN32
  // The literal is split because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(PathToUtf8(PathFromUtf8("a\xff" "b")), "a\uFFFDb");
  // A file name with an unpaired surrogate, as a folder listing may give it.
  const std::filesystem::path lone(std::wstring(L"dir\\a") + wchar_t(0xD800) + L"b");
  EXPECT_EQ(PathToUtf8(lone), "dir\\a\uFFFDb");
  EXPECT_EQ(PathToUtf8Exact(lone), std::nullopt);
#else
  EXPECT_EQ(PathToUtf8(PathFromUtf8("a\xff" "b")), "a\xff" "b");  // a path is its bytes
  EXPECT_EQ(PathToUtf8Exact(PathFromUtf8("a\xff" "b")), std::nullopt);
#endif
}

TEST(Paths, FileNameAndExtension) {
  const struct {
    std::string_view path, name, extension;
  } cases[] = {
      {R"(C:\Games\Hunt.exe)", "Hunt.exe", ".exe"},
      {"/games/Tarkov_BE.EXE", "Tarkov_BE.EXE", ".EXE"},
      {R"(C:\Games.d\Hunt)", "Hunt", ""},  // the dot is a folder's
      {"C:/a.b/c", "c", ""},
      {"archive.tar.gz", "archive.tar.gz", ".gz"},
      {".hidden", ".hidden", ".hidden"},
      {"name.", "name.", "."},
      {R"(dir\)", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileName(c.path), c.name) << c.path;
    EXPECT_EQ(FileExtension(c.path), c.extension) << c.path;
  }
}

TEST(ReadFile, MissingOrTooLargeIsNothing) {
  test::TempDir dir;
  EXPECT_EQ(ReadFile(dir.File("none")), std::nullopt);
  writeFile(dir.File("big"), std::string(100, 'x'));
  EXPECT_EQ(ReadFile(dir.File("big"), 99), std::nullopt);
  EXPECT_EQ(ReadFile(dir.File("big"), 100)->size(), 100u);
}

// A reader of the file that polls it (another thread here, another process alike) never makes
// its replace fail: on Windows a file held open cannot be renamed over.
TEST(ReadFile, AReaderNeverBlocksTheFilesReplace) {
  test::TempDir dir;
  const std::string path = dir.File("scenario.json");
  const std::string bytes(256u << 10, 'x');
  ASSERT_TRUE(writeFile(path, bytes));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, partial{0};
  std::thread reader([&] {
    while (!done) {
      const auto got = ReadFile(path);
      ++reads;
      partial += got && got->size() != bytes.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int failed = 0;
  for (int i = 0; i < 40; ++i) failed += !writeFile(path, bytes).has_value();
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0) << "of 40 replaces, " << reads << " reads beside them";
  EXPECT_EQ(partial, 0);  // every read saw one whole file
}

#ifndef _WIN32
TEST(WriteFile, IsOwnerOnly) {
  test::TempDir dir;
  const std::string path = dir.File("sub/secret");
  writeFile(path, "x");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.File("sub")).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(CreatePrivateDir, MakesNewFoldersOwnerOnlyAndLeavesOthersAlone) {
  test::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
  // Sets 0755 explicitly so that the later comparisons do not depend on the umask or on how the
  // temporary folder was made.
  fs::permissions(dir.Path(), shared, fs::perm_options::replace);
  ASSERT_TRUE(CreatePrivateDir(dir.File("a/b")));
  EXPECT_EQ(fs::status(dir.Path()).permissions() & fs::perms::all, shared);
  // The folder in between is new as well, so it must be as private as the last one.
  EXPECT_EQ(fs::status(dir.File("a")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.File("a/b")).permissions() & fs::perms::all, fs::perms::owner_all);

  // Writing a file into an existing folder of someone else's choosing does not change it.
  writeFile(dir.File("note"), "x");
  EXPECT_EQ(fs::status(dir.Path()).permissions() & fs::perms::all, shared);
}
#endif

TEST(DataDir, PrefersLocalAppDataAndFallsBackToRoaming) {
  test::TempDir local, roaming;
  test::FakeSystem sys;
  sys.env["LOCALAPPDATA"] = local.Path();
  sys.roaming = roaming.Path();
  // The roaming folder is set too, so this shows an order of preference and not just the one
  // choice available.
  EXPECT_EQ(DataDir(sys), local.File("Quv"));
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(local.File("Quv"))));

  sys.env.erase("LOCALAPPDATA");
  EXPECT_EQ(DataDir(sys), roaming.File("Quv"));
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(roaming.File("Quv"))));
#ifndef _WIN32
  // Asked again, it is made owner-only again.
  fs::permissions(roaming.File("Quv"), fs::perms::all);
  // The folder already exists with mode 0777, and the call must narrow it to 0700. An existing
  // parent folder, by contrast, is left as it was in the test above.
  DataDir(sys);
  EXPECT_EQ(fs::status(roaming.File("Quv")).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

}  // namespace
}  // namespace quv
