// The stand-in connection service as a child process, on a pipe name of the test's own.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv::test {

class StandIn {
 public:
  explicit StandIn(const std::string& scenario = "{}", int instances = 0) : pipe_(UniquePipe()) {
    SetScenario(scenario);
    std::wstring commandLine = L"\"" + SiblingProgram(L"service-standin.exe") + L"\" --pipe " +
                               pipe_ + L" --scenario \"" + win::Wide(dir_.File("scenario.json")) +
                               L"\" --log \"" + win::Wide(dir_.File("requests.log")) + L"\"";
    if (instances > 0) commandLine += L" --instances " + std::to_wstring(instances);
    // Its "ready" line is not wanted in the test's output; its complaints are.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = null;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &process_);
    CloseHandle(null);
    if (!started) throw std::runtime_error("service-standin.exe did not start");
    // Ready once an instance listens; waiting for it does not take the connection.
    for (int i = 0; i < 500; ++i) {
      if (WaitNamedPipeW(pipe_.c_str(), 20)) return;
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) break;
      Sleep(10);
    }
    stop();
    throw std::runtime_error("service-standin.exe did not open its pipe");
  }
  ~StandIn() { stop(); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::wstring& Pipe() const { return pipe_; }
  // Read afresh by the stand-in for every connection.
  void SetScenario(const std::string& json) {
    writeFile(dir_.File("scenario.json"), json);  // replaced whole: never read half-written
  }
  // The request log, a JSON line per request received.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::istringstream in(Slurp(dir_.File("requests.log")));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  void stop() {
    if (!process_.hProcess) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10'000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
  }

  TempDir dir_;
  std::wstring pipe_;
  PROCESS_INFORMATION process_{};
};

}  // namespace quv::test
