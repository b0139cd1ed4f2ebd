// What the end-to-end suites share: a data folder of their own (the LOCALAPPDATA of the programs
// they start), the stand-in registered as "QuvService", quv-tool run over that folder, quv.exe
// started over it and found by its message window, and the program's log. A suite derives from
// EndToEnd<itself> (each suite its own state); a Wine start is slow, so what it starts in
// SetUpTestSuite lives for the suite, and a failed step leaves `problem`, which fails every test.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "test_files.hpp"
#include "tray_driver.hpp"
#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::test {

// The program the suites run: the build's, or a copy a suite has put elsewhere.
inline std::wstring& ProgramCopy() {
  static std::wstring path;
  return path;
}
inline std::wstring ProgramPath() {
  return ProgramCopy().empty() ? SiblingProgram(L"quv.exe") : ProgramCopy();
}

// This process's environment with LOCALAPPDATA replaced.
inline std::wstring EnvironmentWith(const std::wstring& localAppData) {
  std::wstring block;
  LPWCH env = GetEnvironmentStringsW();
  for (LPWCH p = env; *p; p += wcslen(p) + 1) {
    if (_wcsnicmp(p, L"LOCALAPPDATA=", 13) == 0) continue;
    block.append(p).push_back(L'\0');
  }
  FreeEnvironmentStringsW(env);
  block.append(L"LOCALAPPDATA=" + localAppData).push_back(L'\0');
  return block;
}

// The top-level windows of a class that the process has.
inline std::vector<HWND> WindowsOf(DWORD pid, const wchar_t* windowClass) {
  std::vector<HWND> out;
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, windowClass, nullptr));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) out.push_back(w);
  }
  return out;
}

// One quv.exe with its own LOCALAPPDATA; terminated with the object unless it has ended.
class Quv {
 public:
  Quv(const std::string& localAppData, const std::wstring& args) {
    std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + args;
    std::wstring env = EnvironmentWith(win::Wide(localAppData));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!StartProcess(nullptr, commandLine, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                      nullptr, si, pi))
      return;
    win::UniqueHandle thread(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
  }
  // One started by someone else, such as the service's installer.
  explicit Quv(DWORD pid)
      : process_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                             FALSE, pid)),
        pid_(pid) {}
  ~Quv() {
    if (process_ && !Exited(std::chrono::milliseconds(0))) {
      TerminateProcess(process_.get(), 99);
      WaitForSingleObject(process_.get(), 10'000);
    }
  }
  Quv(const Quv&) = delete;
  Quv& operator=(const Quv&) = delete;

  bool Started() const { return static_cast<bool>(process_); }
  DWORD Pid() const { return pid_; }
  std::optional<DWORD> Exited(std::chrono::milliseconds wait) const {
    if (!process_ ||
        WaitForSingleObject(process_.get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  // Its message window, once it exists.
  HWND Window(tray::Deadline deadline) const {
    HWND found = nullptr;
    tray::Until(deadline, [&] {
      const std::vector<HWND> mine = WindowsOf(pid_, L"QuvMessage");
      return (found = mine.empty() ? nullptr : mine.front()) != nullptr;
    });
    return found;
  }

 private:
  win::UniqueHandle process_;
  DWORD pid_ = 0;
};

// The program log's lines without their time prefix ("yyyy/mm/dd hh:mm:ss ").
inline std::vector<std::string> LogLines(const std::string& dir) {
  std::vector<std::string> out;
  std::istringstream in(Slurp(JoinPath(dir, "app.log")));
  for (std::string l; std::getline(in, l);) out.push_back(l.size() >= 20 ? l.substr(20) : l);
  return out;
}

inline std::size_t CountStarting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// What quv-tool printed, and its one line of JSON when it printed one.
struct ToolRun {
  DWORD code = 0;
  std::string out;
  Json view;
};

template <class Suite>
class EndToEnd : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    quv.reset();
    service.reset();
    local.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(problem.empty()) << problem;
    if (quv) {
      ASSERT_FALSE(quv->Exited(std::chrono::milliseconds(0))) << "quv.exe ended";
    }
  }

  // A fresh LOCALAPPDATA; the data folder in it is made by the first program that writes there.
  static void makeFolder() { local = std::make_unique<TempDir>(); }
  static std::string dir() { return local->File("Quv"); }
  static std::string file(std::string_view name) { return JoinPath(dir(), name); }

  // The stand-in registered as "QuvService" with the scenario and started the way the program
  // starts it; false with `problem` set.
  static bool startService(const std::string& scenario) {
    try {
      service = std::make_unique<ServiceStandIn>(scenario);
    } catch (const std::exception& e) {
      problem = e.what();
      return false;
    }
    if (!service->Start()) {
      problem = "the stand-in service did not start";
      return false;
    }
    return true;
  }
  // The service runs, started again when an earlier test stopped it.
  static bool serviceRunning() { return service->EnsureRunning(); }

  // quv-tool with args over the data folder, input (when given) on its standard input.
  static ToolRun tool(const std::wstring& args, std::optional<std::string> input = std::nullopt) {
    ToolRun run;
    std::tie(run.code, run.out) =
        RunCaptured(SiblingProgram(L"quv-tool.exe"),
                    args + L" --dir \"" + win::Wide(dir()) + L"\"", std::move(input));
    std::istringstream in(run.out);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
      if (auto j = ParseJson(line)) lines.push_back(*j);
    if (lines.size() == 1) run.view = lines[0];
    return run;
  }

  // quv.exe with args over the data folder, once its message window exists; false with
  // `problem` set to what became of it and its log.
  static bool startProgram(const std::wstring& args) {
    quv = std::make_unique<Quv>(local->Path(), args);
    wnd = quv->Started() ? quv->Window(tray::After(std::chrono::seconds(60))) : nullptr;
    if (wnd) return true;
    if (!quv->Started()) {
      problem = "quv.exe did not start: " + win::Narrow(ProgramPath());
      return false;
    }
    const auto code = quv->Exited(std::chrono::milliseconds(0));
    problem = "quv.exe made no message window (" +
              (code ? "exit code " + std::to_string(*code) : std::string("still running")) +
              ", " + win::Narrow(ProgramPath()) + "); its log:";
    for (const std::string& line : log()) problem += "\n  " + line;
    return false;
  }

  static std::vector<std::string> log() { return LogLines(dir()); }
  // At least `times` lines of the log start with prefix, within wait.
  static bool logged(std::string_view prefix, std::size_t times, std::chrono::seconds wait) {
    return tray::Until(tray::After(wait), [&] { return CountStarting(log(), prefix) >= times; });
  }

  static inline std::unique_ptr<TempDir> local;
  static inline std::unique_ptr<ServiceStandIn> service;
  static inline std::unique_ptr<Quv> quv;
  static inline HWND wnd = nullptr;  // the program's message window
  static inline std::string problem;
};

}  // namespace quv::test
