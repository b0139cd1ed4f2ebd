// The stand-in browser runtime from the tests' side: its registration for the user, as the real
// runtime's per-user installer makes it, its log and its commands.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv::test {

inline constexpr const char* kRuntimeClient =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const char* kRuntimeClientState =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The Windows build's stand-in runtime folder (it holds EBWebView\x64\EmbeddedBrowserWebView.dll).
inline std::string StandInRuntimeFolder() {
  win::WinSystem sys;
  return PathToUtf8(PathFromUtf8(sys.ProgramPath()).parent_path().parent_path() /
                    "webview-standin");
}

// Registers the stand-in for the user while it lives; its log is `log`, emptied first.
class StandInRuntime {
 public:
  explicit StandInRuntime(std::string log) : log_(std::move(log)) {
    win::WinSystem sys;
    sys.RegSetString(platform::RegRoot::CurrentUser, kRuntimeClient, "pv", "120.0.0.0");
    sys.RegSetString(platform::RegRoot::CurrentUser, kRuntimeClientState, "EBWebView",
                     StandInRuntimeFolder());
    SetEnvironmentVariableW(L"QUV_WEBVIEW_STANDIN_LOG", win::Wide(log_).c_str());
    Clear();
  }
  ~StandInRuntime() {
    RegDeleteKeyW(HKEY_CURRENT_USER, win::Wide(kRuntimeClientState).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, win::Wide(kRuntimeClient).c_str());
    SetEnvironmentVariableW(L"QUV_WEBVIEW_STANDIN", nullptr);
  }
  StandInRuntime(const StandInRuntime&) = delete;
  StandInRuntime& operator=(const StandInRuntime&) = delete;

  // What the next environment offers: see the stand-in's docs ("" for everything).
  static void Scenario(const std::string& words) {
    SetEnvironmentVariableW(L"QUV_WEBVIEW_STANDIN",
                            words.empty() ? nullptr : win::Wide(words).c_str());
  }

  void Clear() const { DeleteFileW(win::Wide(log_).c_str()); }

  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const auto text = ReadFile(log_);
    if (!text) return out;
    std::size_t at = 0;
    while (at < text->size()) {
      const std::size_t end = text->find('\n', at);
      out.push_back(text->substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  // The lines that begin with `prefix`, the prefix taken off.
  std::vector<std::string> LinesOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Lines())
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
  }

  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }

 private:
  std::string log_;
};

// A view's window inside `parent` (its text is the view's name in the log), or null.
inline HWND StandInView(HWND parent) {
  return FindWindowExW(parent, nullptr, L"QuvWebViewStandIn", nullptr);
}

inline std::string StandInViewName(HWND view) {
  wchar_t name[32] = {};
  GetWindowTextW(view, name, 32);
  return win::Narrow(name);
}

// Fires an event at a view: fields joined by tabs. 1: the program cancelled or handled it.
inline LRESULT StandInCommand(HWND view, const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
  COPYDATASTRUCT data{0x51, static_cast<DWORD>(line.size()), line.data()};
  DWORD_PTR answer = static_cast<DWORD_PTR>(-2);
  if (!SendMessageTimeoutW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK,
                           10'000, &answer))
    return -2;
  return static_cast<LRESULT>(answer);
}

// Runs this thread's messages until `done` or the time is up; what `done` says then.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

}  // namespace quv::test
