/*
 * Answers questions about the machine from Win32 calls: environment, folders, system version,
 * random bytes and registry values. Text is UTF-8 on the caller's side and is converted with Wide
 * and Narrow at each call. Where the length of a result is not known beforehand, the call is
 * repeated with a larger buffer. The methods share no state and report failure through the return
 * value: an empty string, a default value, false or nullopt. WebView2Version is built on
 * RegGetString.
 */
#include "win/system_win.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <utility>
#include <vector>

#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

HKEY rootKey(platform::RegRoot root) {
  return root == platform::RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}


}  // namespace

std::string WinSystem::Getenv(std::string_view name) {
  const std::wstring wname = Wide(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    // An unset variable and an empty one both give zero here, so the caller cannot tell them
    // apart.
    if (n == 0) return "";
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    // When the buffer is too small, n counts the terminator as well: a value of 300 characters
    // gives 301, and the next pass gives 300, which passes the test above. Looping also covers a
    // value that grows between two calls.
    buf.resize(n);
  }
}

std::string WinSystem::RoamingAppDataDir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path)
    out = Narrow(path);
  // The shell's string has to be released even when the call failed; a null pointer is accepted.
  CoTaskMemFree(path);
  return out;
}

std::string WinSystem::ProgramPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    // A truncated path returns the buffer's full size, so only a smaller n proves that the whole
    // path arrived.
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    // Doubling runs from 260 through 520 and 1040 up to 33280; a path that does not fit even there
    // gives up.
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

platform::OsVersionNumbers WinSystem::OsVersion() {
  // RtlGetVersion reports the true version; GetVersionEx is shimmed by the manifest.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // ntdll is loaded in every process, so this handle is borrowed and must not be freed.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (auto fn = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
      if (fn(&info) == 0) return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    }
  }
  return {};
}

bool WinSystem::RandomBytes(std::span<std::uint8_t> out) {
  // The algorithm handle must be null when the system-preferred generator is requested.
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string WinSystem::WebView2Version() {
  // The runtime's installer registers it with the updater, machine-wide or for this user alone;
  // read there, the version needs no loader library beside the program. An empty value or
  // "0.0.0.0" is a runtime that was removed.
  constexpr std::string_view client =
      "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::pair<platform::RegRoot, std::string> places[] = {
      {platform::RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\" + std::string(client)},
      {platform::RegRoot::LocalMachine, "SOFTWARE\\" + std::string(client)},
      {platform::RegRoot::CurrentUser, "Software\\" + std::string(client)},
  };
  // Machine-wide entries come before the user's own, and the first usable version ends the search.
  for (const auto& [root, key] : places) {
    const std::optional<std::string> version = RegGetString(root, key, "pv");
    if (version && !version->empty() && *version != "0.0.0.0") return *version;
  }
  return "";
}

bool WinSystem::RegKeyExists(platform::RegRoot root, std::string_view key) {
  UniqueRegKey k;
  // A key that exists but cannot be opened for reading counts as absent too.
  return RegOpenKeyExW(rootKey(root), Wide(key).c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

std::optional<std::string> WinSystem::RegGetString(platform::RegRoot root, std::string_view key,
                                                   std::string_view name) {
  UniqueRegKey k;
  if (RegOpenKeyExW(rootKey(root), Wide(key).c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring wname = Wide(name);
  std::vector<BYTE> buf(512);
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buf.size());
    const LSTATUS st = RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, buf.data(), &size);
    if (st == ERROR_MORE_DATA) {
      // size now holds the bytes needed; the query is repeated because the value may change in
      // between.
      buf.resize(size + sizeof(wchar_t));
      continue;
    }
    // Text of type REG_EXPAND_SZ is returned with its %NAME% references unexpanded.
    if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // The stored data need not end with a terminator, or may carry several.
    std::wstring_view text(reinterpret_cast<const wchar_t*>(buf.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return Narrow(text);
  }
}

bool WinSystem::RegSetString(platform::RegRoot root, std::string_view key, std::string_view name,
                             std::string_view value) {
  UniqueRegKey k;
  if (RegCreateKeyExW(rootKey(root), Wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring data = Wide(value);
  // The byte count must include the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  return RegSetValueExW(k.get(), Wide(name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WinSystem::RegRemoveValue(platform::RegRoot root, std::string_view key,
                               std::string_view name) {
  UniqueRegKey k;
  if (RegOpenKeyExW(rootKey(root), Wide(key).c_str(), 0, KEY_SET_VALUE, k.put()) != ERROR_SUCCESS)
    return false;
  // Deleting a value that is not there gives false, just like a missing key.
  return RegDeleteValueW(k.get(), Wide(name).c_str()) == ERROR_SUCCESS;
}

}  // namespace quv::win
