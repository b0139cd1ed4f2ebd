// The real quv.exe, started as a user would start it.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "app/identity.hpp"
#include "base/files.hpp"
#include "test_files.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

std::wstring programPath() {
  win::WinSystem sys;
  const std::filesystem::path self = PathFromUtf8(sys.ProgramPath());
  return (self.parent_path() / L"quv.exe").wstring();
}

// This process's environment with LOCALAPPDATA replaced.
std::wstring environmentWith(const std::wstring& localAppData) {
  std::wstring block;
  LPWCH env = GetEnvironmentStringsW();
  for (LPWCH p = env; *p; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    if (_wcsnicmp(entry.c_str(), L"LOCALAPPDATA=", 13) == 0) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(env);
  block += L"LOCALAPPDATA=" + localAppData;
  block += L'\0';
  return block;
}

// Runs quv.exe with the arguments and waits for its exit code.
DWORD runQuv(const std::wstring& localAppData, const std::wstring& args) {
  std::wstring commandLine = L"\"" + programPath() + L"\" " + args;
  std::wstring env = environmentWith(localAppData);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
    return 0xDEAD;
  DWORD code = 0xBAD;
  if (WaitForSingleObject(pi.hProcess, 60'000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(QuvExe, StartsBuildsLocalStateAndKeepsItsIdentity) {
  win::WinSystem sys;
  SetAutostart(sys, false);
  test::TempDir local;
  const std::string dir = local.File("Quv");

  ASSERT_EQ(runQuv(win::Wide(local.Path()), L"--tray"), 0u);
  const std::string id = test::Slurp(JoinPath(dir, "install-id"));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(test::Slurp(JoinPath(dir, "settings.json")), "{\n  \"autostartAsked\": true\n}");
  EXPECT_EQ(sys.RegGetString(platform::RegRoot::CurrentUser, kRunKey, "Quv"),
            "\"" + win::Narrow(programPath()) + "\" --tray");

  // Second start: the user had turned autostart off; it stays off and the id stays.
  SetAutostart(sys, false);
  ASSERT_EQ(runQuv(win::Wide(local.Path()), L"--tray https://cinema.example/x"), 0u);
  EXPECT_EQ(test::Slurp(JoinPath(dir, "install-id")), id);
  EXPECT_FALSE(Autostart(sys));

  const auto log = lines(test::Slurp(JoinPath(dir, "app.log")));
  ASSERT_EQ(log.size(), 2u);
  const std::regex start(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Quv 1\.0\.16 \(202610210403\), Windows 10\.0\.\d+, WebView2 "", ключи запуска (\d))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log[0], m, start)) << log[0];
  EXPECT_EQ(m[1], "1");
  ASSERT_TRUE(std::regex_match(log[1], m, start)) << log[1];
  EXPECT_EQ(m[1], "2");
}

}  // namespace
}  // namespace quv
