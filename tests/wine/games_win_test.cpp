// Game detection's Windows side against the prefix: the registry and environment, the process
// list, starting a game detached, and version resources.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/tasks.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "win/file_owners_win.hpp"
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
                         .Owners = &win::SystemFileOwners(),
                     }));

    // Nothing of either without the value and without ProgramData.
    ASSERT_TRUE(sys.RegSetString(RegRoot::CurrentUser, kSteamKey, "SteamPath", ""));
    const EnvVar noData(L"ProgramData", nullptr);
    EXPECT_EQ(win::SystemPaths(), (games::Paths{.LocalAppData = "C:\\users\\q\\AppData\\Local",
                                                .ProgramFiles = "C:\\Program Files (x86)",
                                                .Owners = &win::SystemFileOwners()}));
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

// Hands the file to another Unix user, which is how a file another account made looks in a Wine
// prefix: Wine keeps no owner of its own for a file and shows the Unix owner, this prefix's user
// or, for anyone else, ANONYMOUS LOGON. chown runs as a Unix program (Wine starts those too and
// gives no handle to wait on); only root may give a file away. False when it did not happen.
bool plantedByAnother(const std::string& path) {
  const fs::path p = PathFromUtf8(path);
  std::wstring command = L"chown 65534 \"" + p.filename().wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\usr\\bin\\chown", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      p.parent_path().c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 100; ++i) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
      const win::UniqueLocal owned(descriptor);
      BYTE anonymous[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof anonymous;
      if (CreateWellKnownSid(WinAnonymousSid, nullptr, anonymous, &size) &&
          EqualSid(owner, anonymous))
        return true;
    }
    Sleep(100);
  }
  return false;
}

TEST(GamesWin, OwnersTrustedAreAdministratorsTheSystemAndTheUser) {
  const win::UniqueHandle token([] {
    HANDLE t = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t);
    return t;
  }());
  BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size));
  EXPECT_TRUE(win::TrustedOwner(reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  const struct {
    const wchar_t* sid;
    bool trusted;
  } cases[] = {
      {L"S-1-5-32-544", true},  // Administrators
      {L"S-1-5-18", true},      // SYSTEM
      {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},  // TrustedInstaller
      {L"S-1-5-21-1004336348-1177238915-682003330-1001", false},  // another user
      {L"S-1-5-32-545", false},                                   // Users
      {L"S-1-1-0", false},                                        // Everyone
      {L"S-1-5-7", false},                                        // ANONYMOUS LOGON
      {L"S-1-5-19", false},                                       // LOCAL SERVICE
  };
  for (const auto& c : cases) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
    const win::UniqueLocal owned(sid);
    EXPECT_EQ(win::TrustedOwner(sid), c.trusted) << win::Narrow(c.sid);
  }
  EXPECT_FALSE(win::TrustedOwner(nullptr));
}

// The Riot folder under ProgramData is writable by every user: detection on this computer takes
// the client only from files the user can trust.
TEST(GamesWin, DetectionRefusesARiotClientPlantedByAnotherUser) {
  test::TempDir dir;
  const std::string data = dir.File("Riot Games");
  const std::string client =
      copyStub(L"game_stub_bare.exe", dir.File("Riot Client\\RiotClientServices.exe"));
  const std::string installs = JoinPath(data, "RiotClientInstalls.json");
  std::string inJson;  // backslashes doubled
  for (const char c : client) inJson += c == '\\' ? std::string(2, c) : std::string(1, c);
  writeFile(installs, "{\"rc_default\":\"" + inJson + "\"}");
  writeFile(JoinPath(data, "Metadata\\valorant.live\\valorant.live.product_settings.yaml"), "x");
  const std::vector<Info> catalog{{.ID = "val", .Riot = "valorant"}};
  games::Paths paths = win::SystemPaths();
  paths.RiotData = data;
  platform::FileOwners& owners = win::SystemFileOwners();
  EXPECT_TRUE(owners.Trusted(installs));  // made by this prefix's user
  EXPECT_FALSE(owners.Trusted(dir.File("missing")));
  EXPECT_FALSE(owners.Trusted(""));
  ASSERT_EQ(games::Detect(catalog, paths).size(), 1u);

  for (const std::string& planted : {client, installs}) {
    const std::string copy = planted + ".mine";
    fs::copy_file(PathFromUtf8(planted), PathFromUtf8(copy));
    if (!plantedByAnother(planted)) GTEST_SKIP() << "files cannot be given away here (not root)";
    EXPECT_FALSE(owners.Trusted(planted));
    EXPECT_TRUE(games::Detect(catalog, paths).empty()) << planted;
    // The user's own file again.
    fs::remove(PathFromUtf8(planted));
    fs::rename(PathFromUtf8(copy), PathFromUtf8(planted));
    EXPECT_EQ(games::Detect(catalog, paths).size(), 1u) << planted;
  }
  // Read through the handle its owner was checked on.
  EXPECT_EQ(owners.ReadTrusted(installs, 1 << 20), ReadFile(installs));
  EXPECT_FALSE(owners.ReadTrusted(installs, 4));  // past the limit

  // Found, then handed to another user before it starts: not started.
  const std::vector<games::Found> found = games::Detect(catalog, paths);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].Launch.Guarded);
  ASSERT_TRUE(plantedByAnother(client));
  EXPECT_FALSE(win::Start(found[0].Launch));

  // A folder above the files given away: what it holds may be swapped, so none of it is trusted.
  ASSERT_TRUE(plantedByAnother(data));
  EXPECT_FALSE(owners.Trusted(installs));
  EXPECT_FALSE(owners.ReadTrusted(installs, 1 << 20));
  EXPECT_TRUE(games::Detect(catalog, paths).empty());
}

}  // namespace
}  // namespace quv
