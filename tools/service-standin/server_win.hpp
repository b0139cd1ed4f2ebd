// The stand-in's pipe server (Windows).
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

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
  ~CurrentUserOnly();
  CurrentUserOnly(const CurrentUserOnly&) = delete;
  CurrentUserOnly& operator=(const CurrentUserOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Serves until the process ends; returns (non-zero) only when the pipe cannot be created. Writes
// "ready" and a line feed to standard output once the pipe exists.
int Serve(const ServerOptions& options);

}  // namespace quv::standin
