// Child programs of the Wine tests.
#pragma once

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "win/error.hpp"
#include "win/handle.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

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
// is a stub that answers 0. Wine hands out the lowest free value, so the probe stops after 4096
// values in a row that are no handle (each probe asks the server: all 32768 took about a second).
inline int HandleCount() {
  int n = 0;
  DWORD flags = 0;
  int misses = 0;
  for (std::uintptr_t v = 4; v < 0x20000 && misses < 4096; v += 4) {
    const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) != 0;
    n += open;
    misses = open ? 0 : misses + 1;
  }
  return n;
}

inline int ThreadCount() {
  const win::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  int n = 0;
  for (BOOL ok = Thread32First(snap.get(), &t); ok; ok = Thread32Next(snap.get(), &t))
    n += t.th32OwnerProcessID == GetCurrentProcessId();
  return n;
}

// The last error as its number and text, for a failure that says why.
inline std::string startError() {
  const DWORD code = GetLastError();
  return std::to_string(code) + " " + win::ErrorText(code);
}

// CreateProcessW for the tests' children. Wine now and then fails a start with
// ERROR_INTERNAL_ERROR: the new process ended before any code of its own ran (in a measurement on
// this project's machines, two of 14,400 starts beside children being terminated, none of 9,100
// without).
// Such a start is made once more, with a line on standard error; any other failure is the test's.
inline BOOL StartProcess(const wchar_t* application, std::wstring commandLine, BOOL inherit,
                         DWORD flags, void* environment, const wchar_t* folder,
                         STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
  for (int attempt = 0;; ++attempt) {
    // CreateProcessW may write into the command line: each attempt gets a fresh copy.
    std::wstring line = commandLine;
    if (CreateProcessW(application, line.data(), nullptr, nullptr, inherit, flags, environment,
                       folder, &si, &pi))
      return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 1) return FALSE;
    std::fprintf(stderr, "Wine did not start %s (the new process ended at once): once more\n",
                 win::Narrow(commandLine).c_str());
  }
}

// A program running beside the test, its standard output thrown away (its complaints on
// standard error kept), ended with the object.
class Child {
 public:
  Child(const std::wstring& program, const std::wstring& args) {
    std::wstring commandLine = L"\"" + program + L"\" " + args;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const win::UniqueFile null(
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = null.get();
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!StartProcess(nullptr, commandLine, TRUE, 0, nullptr, nullptr, si, pi))
      throw std::runtime_error("cannot start " + win::Narrow(program) + ": " + startError());
    win::UniqueHandle thread(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  DWORD Pid() const { return pid_; }
  bool Running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }
  void Stop() {
    if (!process_) return;
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), 10'000);
    process_.reset();
  }

 private:
  win::UniqueHandle process_;
  DWORD pid_ = 0;
};

// Waits until a pipe instance listens (waiting does not take the connection) or the child ends.
inline bool WaitForPipe(const std::wstring& pipe, const Child& child) {
  for (int i = 0; i < 500; ++i) {
    if (WaitNamedPipeW(pipe.c_str(), 20)) return true;
    if (!child.Running()) return false;
    Sleep(10);
  }
  return false;
}

// Runs a program with its standard output captured, and the given text (when there is one) as
// its standard input; the exit code and the output.
inline std::pair<DWORD, std::string> RunCaptured(const std::wstring& program,
                                                 const std::wstring& args,
                                                 std::optional<std::string> input = std::nullopt) {
  std::wstring commandLine = L"\"" + program + L"\" " + args;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  win::UniqueHandle readEnd, writeEnd;
  if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0))
    return {0xDEAD, "no output pipe: " + startError()};
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  win::UniqueHandle inRead;
  if (input) {
    win::UniqueHandle inWrite;
    if (!CreatePipe(inRead.put(), inWrite.put(), &inherit, static_cast<DWORD>(input->size() + 1)))
      return {0xDEAD, "no input pipe: " + startError()};
    SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);
    DWORD wrote = 0;
    WriteFile(inWrite.get(), input->data(), static_cast<DWORD>(input->size()), &wrote, nullptr);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input ? inRead.get() : GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd.get();
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL started = StartProcess(nullptr, commandLine, TRUE, 0, nullptr, nullptr, si, pi);
  writeEnd.reset();
  inRead.reset();
  if (!started) return {0xDEAD, "cannot start " + win::Narrow(program) + ": " + startError()};
  const win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  DWORD code = 0xBAD;
  if (WaitForSingleObject(process.get(), 60'000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.get(), &code);
  return {code, out};
}

}  // namespace quv::test
