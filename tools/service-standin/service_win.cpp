/*
 * Runs the pipe server under the Windows service manager and reports its state there.
 * RunAsService() gives its thread to the dispatcher, which starts serviceMain() on another thread,
 * where Serve() blocks. A stop request reaches control(), which sets the event that lets Serve()
 * return, and serviceMain() then reports STOPPED.
 */
#include "service_win.hpp"

#include <cstdio>
#include <mutex>

#include "win/error.hpp"

namespace quv::standin {

namespace {

// The service manager calls back without a context of ours: one service per process.
ServerOptions serviceOptions;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// control() and serviceMain() report from different threads and share the status record.
std::mutex statusMu;
SERVICE_STATUS status{};
// Never closed: connection tasks may still wait on it while the process ends.
HANDLE stopEvent = nullptr;

void report(DWORD state, DWORD exitCode = NO_ERROR) {
  std::lock_guard lock(statusMu);
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // The manager reads the specific code only alongside this marker, so a Serve() result of 1 is
  // reported as a service-specific error 1.
  status.dwWin32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  status.dwServiceSpecificExitCode = exitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? 3000 : 0;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before the event is set; otherwise serviceMain() could report STOPPED first and
      // this call would overwrite it.
      report(SERVICE_STOP_PENDING);
      SetEvent(stopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, control, nullptr);
  if (!statusHandle) return;
  report(SERVICE_START_PENDING);
  const int code = Serve(serviceOptions, stopEvent, [] { report(SERVICE_RUNNING); });
  report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

}  // namespace

int RunAsService(const ServerOptions& options) {
  // The options and the event must be in place before the dispatcher runs, since serviceMain()
  // reads both.
  serviceOptions = options;
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent) return 1;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr, "service-standin: not started by the service manager (%s)\n",
                 win::LastErrorText().c_str());
    return 1;
  }
  return 0;
}

}  // namespace quv::standin
