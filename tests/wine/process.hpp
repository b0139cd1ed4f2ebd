// Child programs of the Wine tests.
#pragma once

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "win/system_win.hpp"

namespace quv::test {

// A pipe name no other test uses.
inline std::wstring UniquePipe() {
  static std::atomic<int> n{0};
  return L"\\\\.\\pipe\\QuvTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(n++);
}

// A program built next to the running test program.
inline std::wstring SiblingProgram(const wchar_t* name) {
  win::WinSystem sys;
  return (PathFromUtf8(sys.ProgramPath()).parent_path() / name).wstring();
}

// Open handles of this process, counted by probing handle values: Wine's GetProcessHandleCount
// is a stub that answers 0.
inline int HandleCount() {
  int n = 0;
  DWORD flags = 0;
  for (std::uintptr_t v = 4; v < 0x20000; v += 4)
    n += GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) != 0;
  return n;
}

inline int ThreadCount() {
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
    n += t.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  return n;
}

// Runs a program with its standard output captured, and the given text (when there is one) as
// its standard input; the exit code and the output.
inline std::pair<DWORD, std::string> RunCaptured(const std::wstring& program, const std::wstring& args,
                                                 std::optional<std::string> input = std::nullopt) {
  std::wstring commandLine = L"\"" + program + L"\" " + args;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {0xDEAD, ""};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE inRead = nullptr, inWrite = nullptr;
  if (input) {
    if (!CreatePipe(&inRead, &inWrite, &inherit, static_cast<DWORD>(input->size() + 1)))
      return {0xDEAD, ""};
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    DWORD wrote = 0;
    WriteFile(inWrite, input->data(), static_cast<DWORD>(input->size()), &wrote, nullptr);
    CloseHandle(inWrite);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input ? inRead : GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (inRead) CloseHandle(inRead);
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
