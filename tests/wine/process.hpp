// Child programs of the Wine tests.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <utility>

namespace quv::test {

// Runs a program with its standard output captured; the exit code and the output.
inline std::pair<DWORD, std::string> RunCaptured(const std::wstring& program, const std::wstring& args) {
  std::wstring commandLine = L"\"" + program + L"\" " + args;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {0xDEAD, ""};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (started && ::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(readEnd);
  if (!started) return {0xDEAD, ""};
  DWORD code = 0xBAD;
  if (WaitForSingleObject(pi.hProcess, 60'000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {code, out};
}

}  // namespace quv::test
