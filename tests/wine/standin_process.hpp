// The stand-in connection service as the tests run it: a child process on a pipe name of the
// test's own, or registered as "QuvService" in the prefix's service manager on the real pipe.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"
#include "win/pipe_win.hpp"
#include "win/wide.hpp"

namespace quv::test {

// What both forms share: the scenario the stand-in reads afresh for every connection and the
// log of the requests it received.
class StandInFiles {
 public:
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
  // The requests of one op, read.
  std::vector<Json> RequestsOf(std::string_view op) const {
    std::vector<Json> out;
    for (const std::string& line : Requests())
      if (auto j = ParseJson(line); j && (*j)["op"] == op) out.push_back(*j);
    return out;
  }
  // What its installer recorded (accepted, ended, started, left alone), read.
  std::vector<Json> InstallerLines() const {
    std::vector<Json> out;
    for (const std::string& line : Requests())
      if (auto j = ParseJson(line); j && j->contains("installer")) out.push_back(*j);
    return out;
  }

 protected:
  std::wstring fileArgs() const {
    return L" --scenario \"" + win::Wide(dir_.File("scenario.json")) + L"\" --log \"" +
           win::Wide(dir_.File("requests.log")) + L"\"";
  }

 private:
  TempDir dir_;
};

class StandIn : public StandInFiles {
 public:
  explicit StandIn(const std::string& scenario = "{}", int instances = 0) : pipe_(UniquePipe()) {
    SetScenario(scenario);
    std::wstring args = L"--pipe " + pipe_ + fileArgs();
    if (instances > 0) args += L" --instances " + std::to_wstring(instances);
    process_ = std::make_unique<Child>(SiblingProgram(L"service-standin.exe"), args);
    if (!WaitForPipe(pipe_, *process_))
      throw std::runtime_error("service-standin.exe did not open its pipe");
  }

  const std::wstring& Pipe() const { return pipe_; }
  DWORD Pid() const { return process_->Pid(); }
  // Admits this stand-in's process only.
  win::ServerCheck Check() const {
    return [pid = Pid()](unsigned long server) { return server == pid; };
  }

 private:
  std::wstring pipe_;
  std::unique_ptr<Child> process_;
};

// The stand-in registered as the service "QuvService" (own process, demand start), on the real
// pipe name. Under Wine the prefix's service processes end when its last ordinary process does,
// so the test program must outlive every use.
class ServiceStandIn : public StandInFiles {
 public:
  // Registers it stopped; a registration left behind by a test run that died is removed first.
  explicit ServiceStandIn(const std::string& scenario = "{}") {
    SetScenario(scenario);
    manager_.reset(
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager_) throw std::runtime_error("no service manager: " + win::LastErrorText());
    if (win::UniqueService old(OpenServiceW(manager_.get(), kName, kRights)); old) {
      stop(old.get());
      DeleteService(old.get());
    }
    const std::wstring binary =
        L"\"" + SiblingProgram(L"service-standin.exe") + L"\" --service" + fileArgs();
    service_.reset(CreateServiceW(manager_.get(), kName, kName, kRights, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service_) throw std::runtime_error("cannot register QuvService: " + win::LastErrorText());
  }
  ~ServiceStandIn() {
    stop(service_.get());
    DeleteService(service_.get());
  }
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  // Started the way the program starts it (startService); true once it runs and its pipe listens.
  bool Start() {
    win::startService();
    for (int i = 0; i < 500; ++i) {
      const SERVICE_STATUS_PROCESS s = Status();
      if (s.dwCurrentState == SERVICE_RUNNING) return WaitNamedPipeW(win::kServicePipe, 5000);
      if (s.dwCurrentState == SERVICE_STOPPED && i > 50) return false;
      Sleep(10);
    }
    return false;
  }
  // Running, whatever an earlier test left: started again when it is not.
  bool EnsureRunning() { return Status().dwCurrentState == SERVICE_RUNNING || Start(); }
  // True once it reports STOPPED and its process is gone (with it every instance of the pipe).
  bool Stop() { return stop(service_.get()); }

  SERVICE_STATUS_PROCESS Status() const { return statusOf(service_.get()); }
  // Removes the registration now (the destructor then finds nothing to do).
  void Remove() {
    stop(service_.get());
    DeleteService(service_.get());
    service_.reset();
  }

 private:
  static constexpr const wchar_t* kName = L"QuvService";
  static constexpr DWORD kRights = SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE;

  static SERVICE_STATUS_PROCESS statusOf(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS s{};
    DWORD size = 0;
    if (!service || !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                          reinterpret_cast<BYTE*>(&s), sizeof s, &size))
      s = {};
    return s;
  }

  static bool stop(SC_HANDLE service) {
    if (!service) return true;
    const SERVICE_STATUS_PROCESS before = statusOf(service);
    if (before.dwCurrentState == SERVICE_STOPPED) return true;
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, before.dwProcessId));
    SERVICE_STATUS ignored{};
    ControlService(service, SERVICE_CONTROL_STOP, &ignored);
    for (int i = 0; i < 1000 && statusOf(service).dwCurrentState != SERVICE_STOPPED; ++i) Sleep(10);
    if (statusOf(service).dwCurrentState != SERVICE_STOPPED) return false;
    return !process || WaitForSingleObject(process.get(), 10'000) == WAIT_OBJECT_0;
  }

  win::UniqueService manager_;
  win::UniqueService service_;
};

}  // namespace quv::test
