// The stand-in run by the service manager, as the real connection service is.
#pragma once

#include "server_win.hpp"

namespace quv::standin {

inline constexpr const wchar_t* kServiceName = L"QuvService";

// Connects to the service manager and serves the pipe until the manager stops the service;
// reports START_PENDING, RUNNING once the pipe exists, STOP_PENDING and STOPPED. Returns when
// the service has stopped; non-zero when the process was not started by the service manager.
int RunAsService(const ServerOptions& options);

}  // namespace quv::standin
