// Drives the program's tray icon from another process the way a user's clicks do: the icon's
// callback message opens the context menu, keys move through it. Under Wine a menu of another
// process cannot be read (its handle is not valid outside its owner), so items are addressed by
// position; where it can be read, the items' texts and states are reported too.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "win/wide.hpp"

namespace quv::test::tray {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline After(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Checks until the condition holds or the deadline passes; UI state of another process has no
// signal to wait on.
template <typename F>
bool Until(Deadline deadline, F condition) {
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kMnGetHMenu = 0x01E1;  // MN_GETHMENU

inline HWND MessageWindow() { return FindWindowW(L"QuvMessage", nullptr); }

inline HWND OpenMenuWindow() {
  const HWND menu = FindWindowW(L"#32768", nullptr);
  return menu && IsWindowVisible(menu) ? menu : nullptr;
}

// Where a right click on the icon would be: the notification area at the right end of the
// taskbar, else the bottom right corner of the screen.
inline POINT IconPoint() {
  RECT r{};
  if (const HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr); bar && GetWindowRect(bar, &r))
    return {r.right - 12, (r.top + r.bottom) / 2};
  return {GetSystemMetrics(SM_CXSCREEN) - 12, GetSystemMetrics(SM_CYSCREEN) - 12};
}

// The icon's right click as the program receives it (notification-icon version 4: the event in
// the low word of lParam, the icon id in the high word, the anchor point in wParam); the menu
// window once it shows.
inline HWND OpenMenu(HWND owner, Deadline deadline) {
  const POINT at = IconPoint();
  SetCursorPos(at.x, at.y);
  PostMessageW(owner, kTrayCallback, MAKEWPARAM(at.x, at.y), MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  Until(deadline, [&] { return (menu = OpenMenuWindow()) != nullptr; });
  return menu;
}

struct Item {
  std::string text;
  UINT id = 0;
  bool grayed = false, checked = false, isDefault = false, separator = false;
};

// The open menu's items; nothing where the menu of another process cannot be read (Wine).
inline std::optional<std::vector<Item>> ReadMenu(HWND menuWindow) {
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, kMnGetHMenu, 0, 0));
  const int count = menu ? GetMenuItemCount(menu) : -1;
  if (count < 0) return std::nullopt;
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, i, TRUE, &info)) return std::nullopt;
    items.push_back({win::Narrow(text), info.wID, (info.fState & MFS_GRAYED) != 0,
                     (info.fState & MFS_CHECKED) != 0, (info.fState & MFS_DEFAULT) != 0,
                     (info.fType & MFT_SEPARATOR) != 0});
  }
  return items;
}

inline void Key(HWND menuWindow, WPARAM key) {
  PostMessageW(menuWindow, WM_KEYDOWN, key, 1);
  PostMessageW(menuWindow, WM_KEYUP, key, 0xC0000001);
}

enum class Choice { Chosen, Refused, NoMenu };

// Selects the item at a position counted over the items keys land on (separators skipped): 1 is
// the first, -1 the last; then Enter, and the menu closes. Where the menu can be read, a greyed
// item is not pressed: the menu is closed with Escape and the answer is Refused. (Under Wine, a
// greyed item takes the Enter and the menu closes with nothing chosen.)
inline Choice Choose(HWND menuWindow, int position, Deadline deadline) {
  if (!menuWindow || !IsWindowVisible(menuWindow)) return Choice::NoMenu;
  if (const auto items = ReadMenu(menuWindow)) {
    std::vector<const Item*> reachable;
    for (const Item& i : *items)
      if (!i.separator) reachable.push_back(&i);
    const int n = static_cast<int>(reachable.size());
    const int index = position > 0 ? position - 1 : n + position;
    if (index < 0 || index >= n || reachable[index]->grayed) {
      Key(menuWindow, VK_ESCAPE);
      return Choice::Refused;
    }
  }
  const WPARAM key = position > 0 ? VK_DOWN : VK_UP;
  for (int i = 0; i < (position > 0 ? position : -position); ++i) Key(menuWindow, key);
  Key(menuWindow, VK_RETURN);
  return Until(deadline, [&] { return !IsWindow(menuWindow) || !IsWindowVisible(menuWindow); })
             ? Choice::Chosen
             : Choice::NoMenu;
}

inline bool Close(HWND menuWindow, Deadline deadline) {
  if (!menuWindow) return true;
  Key(menuWindow, VK_ESCAPE);
  return Until(deadline, [&] { return !IsWindow(menuWindow) || !IsWindowVisible(menuWindow); });
}

}  // namespace quv::test::tray
