#include "win/games_win.hpp"

// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <tlhelp32.h>
#include <winver.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "win/file_owners_win.hpp"
#include "win/handle.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"
#include "win/win32.hpp"

namespace quv::win {

namespace {

constexpr DWORD kStartFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;  // 0x208
constexpr DWORD kOpenFlags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                             OFN_EXPLORER | OFN_DONTADDTORECENT;  // 0x02081808
static_assert(kStartFlags == 0x208 && kOpenFlags == 0x02081808);
constexpr DWORD kVersionLimit = 4u << 20;

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

games::Paths SystemPaths(platform::System& system) {
  games::Paths paths;
  paths.LocalAppData = system.Getenv("LOCALAPPDATA");
  paths.ProgramFiles = system.Getenv("ProgramFiles(x86)");
  const auto steam =
      system.RegGetString(platform::RegRoot::CurrentUser, "Software\\Valve\\Steam", "SteamPath");
  if (steam && !steam->empty()) {
    paths.Steam = *steam;
    // The registry value may use forward slashes: "c:/games/steam" becomes "c:\games\steam".
    std::replace(paths.Steam.begin(), paths.Steam.end(), '/', '\\');
  }
  // Without ProgramData both fields keep their defaults, rather than becoming paths relative to
  // the current folder.
  if (const std::string data = system.Getenv("ProgramData"); !data.empty()) {
    paths.EpicManifests = JoinPath(
        JoinPath(JoinPath(JoinPath(data, "Epic"), "EpicGamesLauncher"), "Data"), "Manifests");
    paths.RiotData = JoinPath(data, "Riot Games");
  }
  paths.Owners = &SystemFileOwners();
  return paths;
}

games::Paths SystemPaths() {
  WinSystem system;
  return SystemPaths(system);
}

games::Processes Running() {
  games::Processes running;
  // A failed snapshot is INVALID_HANDLE_VALUE, not null, hence UniqueFile rather than
  // UniqueHandle.
  const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return running;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok;
       ok = Process32NextW(snapshot.get(), &entry)) {
    std::string name = Narrow(std::wstring_view(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH)));
    // The comparison ignores case but the rest of the name keeps its own: "Game.EXE" becomes
    // "Game". A process named just ".exe" ends up empty and is skipped.
    if (AsciiLower(name).ends_with(".exe")) name.resize(name.size() - 4);
    if (!name.empty()) running.insert(std::move(name));
  }
  return running;
}

bool Start(const games::Launch& launch) {
  if (!launch.URL.empty()) return Open(launch.URL);
  if (launch.Exe.empty() || hasNul(launch.Exe) || launch.Exe.find('"') != std::string::npos)
    return false;
  // The program name splits by quotes alone (a path holds none); every argument is quoted by
  // the C runtime's rules, so a catalog value stays one argument whatever it holds.
  std::string commandLine = "\"" + launch.Exe + "\"";
  for (const std::string& arg : launch.Args) {
    if (hasNul(arg)) return false;
    commandLine += " " + WindowsArg(arg);
  }
  // A program found through a folder anyone may write is looked at again as it starts, and held
  // against writing and deleting until it has: it cannot be swapped since it was found.
  UniqueFile held;
  if (launch.Guarded) {
    held = OpenTrusted(launch.Exe, FILE_SHARE_READ);
    if (!held) return false;
  }
  const std::wstring exe = Wide(launch.Exe);
  std::wstring line = Wide(commandLine);
  const std::wstring folder = PathFromUtf8(launch.Exe).parent_path().wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, kStartFlags, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi))
    return false;
  // Nothing waits for the game: a thread held for its whole session would be one of the task
  // threads, and the running game is found by its process name anyway.
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  return true;
}

std::optional<std::string> OpenExe(HWND owner, std::string_view title) {
  // The filter is a list of label and pattern pairs, each string ended by a NUL and the whole list
  // by one more. The NULs are appended singly because a literal passed as a C string would stop at
  // the first.
  std::wstring filter = Wide("Программа игры (*.exe)");
  filter += L'\0';
  filter += L"*.exe";
  filter += L'\0';
  filter += L'\0';
  const std::wstring caption = hasNul(title) ? std::wstring() : Wide(title);
  // The leading NUL tells the dialog there is no initial file name. A selection too long for the
  // buffer makes the call fail, which is reported as nothing chosen.
  std::vector<wchar_t> file(4096, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
  ofn.Flags = kOpenFlags;
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  std::string path = Narrow(std::wstring_view(file.data(), wcsnlen(file.data(), file.size())));
  // The filter does not bind the user, who can type another file name, so the extension is checked
  // again.
  if (!games::HasExeExtension(path)) return std::nullopt;
  return path;
}

std::string versionString(const std::string& path, std::string_view key) {
  if (hasNul(path) || hasNul(key)) return {};
  const std::wstring file = Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  // Zero means no version resource or an unreadable file; the upper bound keeps a file from
  // dictating a huge allocation.
  if (size < 1 || size > kVersionLimit) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  // Language and code page blocks to try, in order: the file's first declared translation, then
  // common fallbacks. A duplicate only costs a repeated lookup.
  std::vector<std::wstring> blocks;
  void* translation = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translation, &length) &&
      translation != nullptr && length >= 4) {
    const auto* pair = static_cast<const WORD*>(translation);
    wchar_t first[9];
    // Language 0x0409 with code page 0x04b0 gives "040904b0": eight digits, plus the terminator
    // that makes the buffer nine long.
    std::swprintf(first, 9, L"%04x%04x", pair[0], pair[1]);
    blocks.emplace_back(first);
  }
  for (const wchar_t* block : {L"040904b0", L"040904e4", L"041904b0", L"000004b0"})
    blocks.emplace_back(block);
  const std::wstring name = Wide(key);
  for (const std::wstring& block : blocks) {
    const std::wstring query = L"\\StringFileInfo\\" + block + L"\\" + name;
    void* value = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(data.data(), query.c_str(), &value, &chars) || value == nullptr ||
        chars == 0)
      continue;
    const auto* text = static_cast<const wchar_t*>(value);
    // The reported length may include the terminator, so it serves only as an upper bound for the
    // search. A blank value does not end the loop; the next block is tried.
    const std::string found(TrimSpace(Narrow(std::wstring_view(text, wcsnlen(text, chars)))));
    if (!found.empty()) return found;
  }
  return {};
}

// ExeTitleOf chooses which keys to ask for; each request opens and reads the version resource
// anew.
std::string ExeTitle(const std::string& path) {
  return games::ExeTitleOf(path, [&](std::string_view key) { return versionString(path, key); });
}

}  // namespace quv::win
