// What the stand-in's libraries share: UTF-8 and UTF-16, the environment, and where the library
// itself lies. Each library links its own copy (inline), so ThisLibrary is the caller's module.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

namespace standin {

inline std::string Narrow(const wchar_t* w) {
  if (!w) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}
inline std::string Narrow(const std::wstring& w) {
  return Narrow(w.c_str());
}

inline std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The variable's value; empty when unset or longer than 4096 characters.
inline std::wstring EnvVar(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

inline HMODULE ThisLibrary() {
  HMODULE m = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisLibrary), &m);
  return m;
}

// The library's folder, with its trailing separator.
inline std::wstring LibraryFolder() {
  wchar_t buf[MAX_PATH * 2] = {};
  GetModuleFileNameW(ThisLibrary(), buf, MAX_PATH * 2);
  const std::wstring p = buf;
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

}  // namespace standin
