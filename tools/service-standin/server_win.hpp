// The stand-in's pipe server (Windows).
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <functional>
#include <string>

#include "win/handle.hpp"

namespace quv::standin {

struct ServerOptions {
  std::wstring pipe = L"\\\\.\\pipe\\QuvService";
  std::string scenarioFile;  // read afresh for every connection; no file: the defaults
  std::string logFile;       // every request appended as one JSON line
  DWORD instances = PIPE_UNLIMITED_INSTANCES;
};

// Security attributes whose DACL admits the current user only: a pipe that commands a
// privileged service must not take orders from other accounts on the machine.
class CurrentUserOnly {
 public:
  CurrentUserOnly();
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  win::UniqueLocal descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// Serves until `stop` is set (every wait, a scenario's delays included, ends then); returns 0
// after a stop and non-zero when the pipe cannot be created. `ready` runs once the pipe exists.
int Serve(const ServerOptions& options, HANDLE stop, const std::function<void()>& ready);

}  // namespace quv::standin
