#include "base/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_system.hpp"
#include "test_files.hpp"

namespace quv {
namespace {

namespace fs = std::filesystem;

TEST(WriteFile, CreatesFolderAndReplacesWholeFile) {
  test::TempDir dir;
  const std::string path = JoinPath(dir.Path(), "deep/er/settings.json");
  writeFile(path, "first, longer content");
  writeFile(path, "second");
  EXPECT_EQ(test::Slurp(path), "second");
  EXPECT_FALSE(fs::exists(PathFromUtf8(path + ".tmp")));
}

TEST(WriteFile, FailedWriteKeepsTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.File("settings.json");
  writeFile(path, "old");
  // The temporary file cannot be created when a folder has its name.
  fs::create_directories(PathFromUtf8(path + ".tmp"));
  writeFile(path, "new");
  EXPECT_EQ(test::Slurp(path), "old");
}

TEST(WriteFile, UnicodePathsRoundTrip) {
  test::TempDir dir;
  const std::string path = dir.File("Игры ✓.json");
  writeFile(path, "ok");
  EXPECT_EQ(ReadFile(path), "ok");
  EXPECT_TRUE(fs::exists(PathFromUtf8(path)));
}

TEST(Paths, ConversionsNeverThrow) {
  // Bytes that are not UTF-8 (a launcher's file may hold them) have no exact path.
  EXPECT_NO_THROW(PathFromUtf8("C:\\Games\xff\xfe"));
  EXPECT_EQ(PathFromUtf8Exact("C:\\Games\xff"), std::nullopt);
  EXPECT_EQ(PathFromUtf8Exact(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(PathFromUtf8Exact("Игры/x"), PathFromUtf8("Игры/x"));
  EXPECT_EQ(PathToUtf8Exact(PathFromUtf8("Игры ✓")), "Игры ✓");
#ifdef _WIN32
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
  fs::permissions(dir.Path(), shared, fs::perm_options::replace);
  ASSERT_TRUE(CreatePrivateDir(dir.File("a/b")));
  EXPECT_EQ(fs::status(dir.Path()).permissions() & fs::perms::all, shared);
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
  EXPECT_EQ(DataDir(sys), local.File("Quv"));
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(local.File("Quv"))));

  sys.env.erase("LOCALAPPDATA");
  EXPECT_EQ(DataDir(sys), roaming.File("Quv"));
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(roaming.File("Quv"))));
#ifndef _WIN32
  // Asked again, it is made owner-only again.
  fs::permissions(roaming.File("Quv"), fs::perms::all);
  DataDir(sys);
  EXPECT_EQ(fs::status(roaming.File("Quv")).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

}  // namespace
}  // namespace quv
