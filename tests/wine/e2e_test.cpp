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
#include "ipc/protocol.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "base/files.hpp"
#include "test_files.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

std::wstring programPath() {
  return test::SiblingProgram(L"quv.exe");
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

TEST(QuvToolCall, AsksTheServiceAndPrintsItsReply) {
  test::StandIn service(R"({"startDelayMs": 60000, "version": "9.9"})");
  const std::wstring tool = test::SiblingProgram(L"quv-tool.exe");
  const std::wstring pipe = L" --pipe " + service.Pipe();

  auto [code, out] = test::RunCaptured(tool, L"call status" + pipe);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(out, "{\"ok\":true,\"status\":{\"state\":\"off\",\"keepOn\":false,\"version\":\"9.9\"}}\n");

  std::tie(code, out) =
      test::RunCaptured(tool, L"call start -" + pipe, R"({"config":"{}","keepOn":true})");
  EXPECT_EQ(code, 0u);
  const auto reply = DecodeResponse(out);
  ASSERT_TRUE(reply.has_value()) << out;
  EXPECT_EQ(reply->Status->State, "starting");
  EXPECT_TRUE(reply->Status->KeepOn);
  const auto log = service.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], R"({"config":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","keepOn":true,"op":"start"})");

  // The op given on the command line wins over one inside the request.
  std::tie(code, out) = test::RunCaptured(tool, L"call stop -" + pipe, R"({"op":"start"})");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(service.Requests().back(), R"({"op":"stop"})");
}

TEST(QuvToolCall, NoServiceAndBadRequests) {
  const std::wstring tool = test::SiblingProgram(L"quv-tool.exe");
  const std::wstring nowhere = L" --pipe " + test::UniquePipe();
  EXPECT_EQ(test::RunCaptured(tool, L"call status" + nowhere),
            std::make_pair(DWORD{1}, std::string("{\"error\":\"служба подключения Quv не отвечает\"}\n")));
  EXPECT_EQ(test::RunCaptured(tool, L"call start -" + nowhere, "[1]").first, 2u);
  EXPECT_EQ(test::RunCaptured(tool, L"call start -" + nowhere, R"({"keepOn":1})").first, 2u);
  EXPECT_EQ(test::RunCaptured(tool, L"call" + nowhere).first, 2u);
  // A request never comes on the command line, where every process could read it.
  EXPECT_EQ(test::RunCaptured(tool, L"call start \"{}\"" + nowhere).first, 2u);
  // Only pipes of this computer.
  for (const wchar_t* pipe : {L"\\\\server\\pipe\\QuvService", L"\\\\.\\pipe\\a\\b", L"a/b"})
    EXPECT_EQ(test::RunCaptured(tool, std::wstring(L"call status --pipe ") + pipe).first, 2u) << pipe;
}

}  // namespace
}  // namespace quv
