// Game detection's Windows side against the prefix: the registry and environment, the process
// list, starting a game detached, and version resources.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/tasks.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "win/games_win.hpp"
#include "win/handle.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;

constexpr std::string_view kSteamKey = "Software\\Valve\\Steam";

// An environment variable set for the test and put back after it.
class EnvVar {
 public:
  EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
    SetEnvironmentVariableW(name, value);
  }
  ~EnvVar() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// A copy of a stand-in game under another name.
std::string copyStub(const wchar_t* stub, const std::string& path) {
  fs::create_directories(PathFromUtf8(path).parent_path());
  fs::copy_file(test::SiblingProgram(stub), PathFromUtf8(path),
                fs::copy_options::overwrite_existing);
  return path;
}

// The process of that executable name, when one runs.
std::optional<DWORD> processOf(const std::wstring& exeName) {
  const win::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry))
    if (_wcsicmp(entry.szExeFile, exeName.c_str()) == 0) return entry.th32ProcessID;
  return std::nullopt;
}

TEST(GamesWin, SystemPathsFromRegistryAndEnvironment) {
  win::WinSystem sys;
  const auto oldSteam = sys.RegGetString(RegRoot::CurrentUser, kSteamKey, "SteamPath");
  const bool hadKey = sys.RegKeyExists(RegRoot::CurrentUser, kSteamKey);
  {
    const EnvVar local(L"LOCALAPPDATA", L"C:\\users\\q\\AppData\\Local");
    const EnvVar x86(L"ProgramFiles(x86)", L"C:\\Program Files (x86)");
    const EnvVar data(L"ProgramData", L"C:\\ProgramData");
    ASSERT_TRUE(sys.RegSetString(RegRoot::CurrentUser, kSteamKey, "SteamPath",
                                 "c:/program files (x86)/steam"));
    const games::Paths paths = win::SystemPaths();
    EXPECT_EQ(paths, (games::Paths{
                         .Steam = "c:\\program files (x86)\\steam",
                         .EpicManifests = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests",
                         .RiotData = "C:\\ProgramData\\Riot Games",
                         .LocalAppData = "C:\\users\\q\\AppData\\Local",
                         .ProgramFiles = "C:\\Program Files (x86)",
                     }));

    // Nothing of either without the value and without ProgramData.
    ASSERT_TRUE(sys.RegSetString(RegRoot::CurrentUser, kSteamKey, "SteamPath", ""));
    const EnvVar noData(L"ProgramData", nullptr);
    EXPECT_EQ(win::SystemPaths(), (games::Paths{.LocalAppData = "C:\\users\\q\\AppData\\Local",
                                                .ProgramFiles = "C:\\Program Files (x86)"}));
  }
  if (oldSteam) {
    sys.RegSetString(RegRoot::CurrentUser, kSteamKey, "SteamPath", *oldSteam);
  } else if (hadKey) {
    sys.RegRemoveValue(RegRoot::CurrentUser, kSteamKey, "SteamPath");
  } else {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");  // only when we made it and it is empty
  }
}

TEST(GamesWin, RunningSeesAGameByItsNameWithoutExtension) {
  test::TempDir dir;
  const std::string fake = copyStub(L"game_stub_bare.exe", dir.File("QuvFakeGame.exe"));
  const std::string upper = copyStub(L"game_stub_bare.exe", dir.File("QuvUpperGame.EXE"));
  const std::vector<Info> catalog{{.ID = "lower", .Process = {"quvfakegame"}},
                                  {.ID = "fake", .Process = {"QuvFakeGame"}},
                                  {.ID = "upper", .Process = {"QuvUpperGame"}}};
  EXPECT_FALSE(win::Running().contains("QuvFakeGame"));
  {
    test::Child game(win::Wide(fake), L"--wait");
    test::Child second(win::Wide(upper), L"--wait");
    const games::Processes running = win::Running();
    EXPECT_TRUE(running.contains("QuvFakeGame"));
    EXPECT_TRUE(running.contains("QuvUpperGame"));
    EXPECT_FALSE(running.contains("quvfakegame"));
    EXPECT_EQ(games::Playing(catalog, running), "fake");
    game.Stop();
    EXPECT_EQ(games::Playing(catalog, win::Running()), "upper");
  }
  EXPECT_EQ(games::Playing(catalog, win::Running()), "");
}

TEST(GamesWin, StartKeepsEveryArgumentWholeAndRunsInTheGamesFolder) {
  test::TempDir dir;
  const std::string folder = dir.File("Quv Game Folder");
  const std::string exe = copyStub(L"game_stub_bare.exe", JoinPath(folder, "QuvStartGame.exe"));
  const std::vector<std::string> args{"--launch-product=valorant", "two words",
                                      R"(say "hi" \" --evil)", R"(trailing\)", "",
                                      "игра"};
  ASSERT_TRUE(win::Start({.Exe = exe, .Args = args}));
  // Detached: found by name and waited for; gone already means it has written its file.
  if (const auto pid = processOf(L"QuvStartGame.exe")) {
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, *pid));
    if (process) {
      EXPECT_EQ(WaitForSingleObject(process.get(), 30'000), WAIT_OBJECT_0);
    }
  }
  std::string want;
  for (const std::string& arg : args) want += arg + "\n";
  EXPECT_EQ(test::Slurp(JoinPath(folder, "args.txt")), want);
  EXPECT_TRUE(WaitTasksIdle(std::chrono::seconds(10)));  // the releasing task ended with it

  EXPECT_FALSE(win::Start({}));
  EXPECT_FALSE(win::Start({.Exe = dir.File("missing.exe")}));
  EXPECT_FALSE(win::Start({.Exe = exe, .Args = {std::string("a\0b", 3)}}));
}

TEST(GamesWin, VersionResourceNamesTheGameUnlessGeneric) {
  test::TempDir dir;
  const std::string withVersion =
      copyStub(L"game_stub.exe", dir.File("HuntGame-Win64-Shipping.exe"));
  const std::string bareExe = copyStub(L"game_stub_bare.exe", dir.File("sub\\Hunt2-Win64-Shipping.exe"));

  // Found through the translation table's block only.
  EXPECT_EQ(win::versionString(withVersion, "ProductName"), "Unreal Engine 5");
  EXPECT_EQ(win::versionString(withVersion, "Comments"), "padded text");
  EXPECT_EQ(win::versionString(withVersion, "CompanyName"), "");
  EXPECT_EQ(win::versionString(bareExe, "ProductName"), "");
  EXPECT_EQ(win::versionString(dir.File("missing.exe"), "ProductName"), "");

  EXPECT_EQ(win::ExeTitle(withVersion), "Quv Stub Game");
  EXPECT_EQ(win::ExeTitle(bareExe), "Hunt2");
}

}  // namespace
}  // namespace quv
