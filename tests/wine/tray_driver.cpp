// The tray icon driven from outside, for the demo (scripts/run) and by hand:
//
//     tray-driver wait [SECONDS]        waits for the program's message window; prints its pid
//     tray-driver open                  opens the icon's menu and leaves it open
//     tray-driver choose POSITION       opens the menu and picks an item (1 first, -1 last);
//                                       exit 3 when the item is seen greyed (not under Wine,
//                                       where another process's menu cannot be read)
//     tray-driver close                 closes an open menu
//     tray-driver panel                 shows the connection panel (the icon's left click unless
//                                       it is up already) and waits until it is visible
//     tray-driver quit [SECONDS]        "Выйти из Quv" (the last item); waits for the program to end
//                                       and exits with its exit code
//     tray-driver window CLASS          waits until the program has a visible window of the class
//                                       (QuvCinema, QuvBooster, QuvPanel); prints its place
//     tray-driver dismiss CLASS         closes the program's windows of the class (WM_CLOSE)
//     tray-driver trust                 makes the web stand-in's authority ($QUV_WEB_DIR/ca.pem) a
//                                       root of this prefix
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cwchar>
#include <string>

#include "tray_driver.hpp"
#include "web_standin.hpp"
#include "win/handle.hpp"

namespace {

using namespace quv::test::tray;

void printItems(HWND menu) {
  const auto items = ReadMenu(menu);
  if (!items) return;
  for (const Item& i : *items) {
    if (i.separator) {
      std::printf("  ----\n");
      continue;
    }
    std::printf("  %s%s%s%s\n", i.text.c_str(), i.grayed ? " [greyed]" : "",
                i.checked ? " [checked]" : "", i.isDefault ? " [default]" : "");
  }
}

HWND messageWindowOrSay() {
  const HWND w = MessageWindow();
  if (!w) std::fprintf(stderr, "tray-driver: the program's message window is not there\n");
  return w;
}

HWND openOrSay(HWND owner) {
  const HWND menu = OpenMenu(owner, After(10s));
  if (!menu) std::fprintf(stderr, "tray-driver: the menu did not open\n");
  return menu;
}

int usage() {
  std::fprintf(stderr, "usage: tray-driver wait [SECONDS] | open | choose POSITION | close | panel | window CLASS | dismiss CLASS | quit [SECONDS] | trust\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  const std::wstring command = argv[1];
  const int number = argc > 2 ? _wtoi(argv[2]) : 0;
  if (command == L"trust") {
    quv::test::TrustTestAuthority();
    return 0;
  }
  if (command == L"wait") {
    HWND w = nullptr;
    if (!Until(After(std::chrono::seconds(number > 0 ? number : 60)),
               [&] { return (w = MessageWindow()) != nullptr; }))
      return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    std::printf("%lu\n", pid);
    return 0;
  }
  if (command == L"close") return Close(OpenMenuWindow(), After(5s)) ? 0 : 1;

  const HWND owner = messageWindowOrSay();
  if (!owner) return 1;
  if (command == L"panel") {
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    const auto panel = [pid] {
      for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"QuvPanel", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) return w;
      }
      return HWND{};
    };
    // As the notification area reports a click on the icon (id 1); a second click would hide it.
    if (!panel()) PostMessageW(owner, kTrayCallback, 0, MAKELPARAM(NIN_SELECT, 1));
    if (!Until(After(10s), [&] { return panel() != nullptr; })) {
      std::fprintf(stderr, "tray-driver: the panel did not show\n");
      return 1;
    }
    return 0;
  }
  if ((command == L"window" || command == L"dismiss") && argc > 2) {
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    const auto ofProgram = [pid, cls = std::wstring(argv[2])](bool visibleOnly) {
      for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, cls.c_str(), nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && (!visibleOnly || IsWindowVisible(w))) return w;
      }
      return HWND{};
    };
    if (command == L"dismiss") {
      if (const HWND w = ofProgram(true)) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_NORMAL, 10'000, &result);
      }
      return Until(After(10s), [&] { return ofProgram(true) == nullptr; }) ? 0 : 1;
    }
    HWND w = nullptr;
    if (!Until(After(30s), [&] { return (w = ofProgram(true)) != nullptr; })) {
      std::fprintf(stderr, "tray-driver: no such window\n");
      return 1;
    }
    RECT r{};
    GetWindowRect(w, &r);
    std::printf("%ld,%ld-%ld,%ld\n", r.left, r.top, r.right, r.bottom);
    return 0;
  }
  if (command == L"open") {
    const HWND menu = openOrSay(owner);
    if (!menu) return 1;
    RECT r{};
    GetWindowRect(menu, &r);
    std::printf("menu at %ld,%ld-%ld,%ld\n", r.left, r.top, r.right, r.bottom);
    printItems(menu);
    return 0;
  }
  if (command == L"choose" && number != 0) {
    const HWND menu = openOrSay(owner);
    if (!menu) return 1;
    printItems(menu);
    switch (Choose(menu, number, After(10s))) {
      case Choice::Chosen: return 0;
      case Choice::Refused: std::fprintf(stderr, "tray-driver: the item is greyed\n"); return 3;
      case Choice::NoMenu: return 1;
    }
  }
  if (command == L"quit") {
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    const quv::win::UniqueHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    const HWND menu = openOrSay(owner);
    if (!menu || Choose(menu, -1, After(10s)) != Choice::Chosen) return 1;
    const DWORD wait = static_cast<DWORD>(number > 0 ? number : 30) * 1000;
    if (!process || WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "tray-driver: the program did not end\n");
      return 1;
    }
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
  }
  return usage();
}
