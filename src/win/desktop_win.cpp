/*
 * Carries out the program's desktop operations with Win32 calls, either directly or through the
 * helper functions of the win namespace. Callers pass opaque platform handles and UTF-8 text; the
 * small converters at the top turn handles, rectangles and tray descriptions into the Win32 types
 * and back, so no Windows type reaches the caller. Many methods share their name with the function
 * they forward to, so the win:: or :: in front is essential: the bare name would find the method
 * itself. Almost nothing is remembered between calls; the exception is the mutex that marks the
 * running instance.
 */
#include "win/desktop_win.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <algorithm>

#include "win/stacks_win.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

// Copies edges, not a position and size: right and bottom stay coordinates, so the width is Right
// minus Left.
platform::Rect rect(const RECT& r) {
  return platform::Rect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                        static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
}

HWND hwnd(platform::Handle h) {
  return reinterpret_cast<HWND>(h);
}
HICON hicon(platform::Handle h) {
  return reinterpret_cast<HICON>(h);
}
template <typename H>
platform::Handle handle(H h) {
  return reinterpret_cast<platform::Handle>(h);
}

// Built afresh for each tray call from the window and its message number, so every call about one
// icon must bring the same pair.
Tray tray(const platform::Tray& t) {
  return Tray{hwnd(t.Wnd), t.Message};
}

}  // namespace

// COM is set up per thread, so this has to run on the thread that will use it. A single-threaded
// apartment also expects that thread to keep pumping messages.
void WinDesktop::InitCom() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void WinDesktop::SetDpiAwareness() {
  // Fails when the manifest already set it, or before Windows 10 1703; either is fine.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// The mutex is never locked; the mere existence of its name is the signal. The name lives as long
// as some process holds a handle to it, hence the handle is kept in the object. A second call with
// the same name in this process answers Other too, as the first handle is still open.
platform::Instance WinDesktop::ClaimInstance(std::string_view name) {
  const std::wstring wide = Wide(name);
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, wide.c_str()));
  // Read before the move below, which may close an earlier handle and so overwrite the thread's
  // last error.
  const DWORD error = GetLastError();
  instance_ = std::move(mutex);
  return error == ERROR_ALREADY_EXISTS ? platform::Instance::Other : platform::Instance::First;
}

platform::Handle WinDesktop::FindWindow(std::string_view className) {
  return handle(win::FindWindow(className));
}

// Lets the process that owns the window bring itself to the front. Windows grants this only if the
// calling process may take the foreground itself, so it has to be called while that right is still
// held.
bool WinDesktop::AllowForeground(platform::Handle wnd) {
  DWORD process = 0;
  if (!wnd || !GetWindowThreadProcessId(hwnd(wnd), &process) || process == 0) return false;
  return AllowSetForegroundWindow(process) != FALSE;
}

bool WinDesktop::SendString(platform::Handle target, std::string_view text) {
  return win::SendString(hwnd(target), text);
}

// Meant for the lParam of WM_COPYDATA only, as the cast is unchecked. A message that carries a
// number but no bytes still gives a result, with Data set and Bytes left empty.
std::optional<platform::CopyData> WinDesktop::CopyDataOf(std::intptr_t lParam) {
  if (lParam == 0) return std::nullopt;
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  platform::CopyData out;
  out.Data = data->dwData;
  if (data->lpData && data->cbData > 0)
    out.Bytes = {static_cast<const std::byte*>(data->lpData), data->cbData};
  return out;
}

std::expected<void, std::string> WinDesktop::RegisterClass(std::string_view name,
                                                           platform::Handle icon,
                                                           platform::Handle brush) {
  return win::RegisterClass(name, hicon(icon), reinterpret_cast<HBRUSH>(brush));
}

std::expected<platform::Handle, std::string> WinDesktop::CreateWindow(
    std::uint32_t exStyle, std::string_view className, std::string_view title, std::uint32_t style,
    int x, int y, int width, int height, platform::Handle parent, platform::WndProc proc) {
  auto wnd = win::CreateWindow(exStyle, className, title, style, x, y, width, height, hwnd(parent),
                               std::move(proc));
  if (!wnd) return std::unexpected(std::move(wnd.error()));
  return handle(*wnd);
}

std::intptr_t WinDesktop::DefWindowProc(platform::Handle wnd, std::uint32_t message,
                                        std::uintptr_t wParam, std::intptr_t lParam) {
  return DefWindowProcW(hwnd(wnd), message, wParam, lParam);
}

bool WinDesktop::IsWindowVisible(platform::Handle wnd) {
  return ::IsWindowVisible(hwnd(wnd)) != FALSE;
}

void WinDesktop::ShowWindow(platform::Handle wnd, int command) {
  ::ShowWindow(hwnd(wnd), command);
}

// insertAfter may also be one of the special values such as HWND_TOPMOST, which pass through the
// cast unchanged.
void WinDesktop::SetWindowPos(platform::Handle wnd, platform::Handle insertAfter, int x, int y,
                              int width, int height, std::uint32_t flags) {
  ::SetWindowPos(hwnd(wnd), hwnd(insertAfter), x, y, width, height, flags);
}

// Windows may refuse when another process owns the foreground; AllowForeground, called over there,
// is what lifts the refusal.
bool WinDesktop::SetForegroundWindow(platform::Handle wnd) {
  return ::SetForegroundWindow(hwnd(wnd)) != FALSE;
}

platform::Handle WinDesktop::ForegroundWindow() {
  return reinterpret_cast<platform::Handle>(::GetForegroundWindow());
}

void WinDesktop::DestroyWindow(platform::Handle wnd) {
  ::DestroyWindow(hwnd(wnd));
}

std::expected<void, std::string> WinDesktop::DarkFrame(platform::Handle wnd, std::uint8_t red,
                                                       std::uint8_t green, std::uint8_t blue) {
  constexpr DWORD kUseImmersiveDarkMode = 20;
  auto dark = dwmSet(hwnd(wnd), kUseImmersiveDarkMode, 1);
  // Tried even when the dark mode call failed, since the two settings are independent. RGB puts
  // red in the lowest byte: 0x12, 0x34, 0x56 becomes 0x00563412.
  auto rounded = Rounded(hwnd(wnd), RGB(red, green, blue));
  // The first failure wins: the dark mode error if there is one, else whatever the second call
  // gave.
  return dark ? rounded : dark;
}

std::expected<void, std::string> WinDesktop::DarkTitle(platform::Handle wnd) {
  constexpr DWORD kUseImmersiveDarkMode = 20;
  return dwmSet(hwnd(wnd), kUseImmersiveDarkMode, 1);
}

std::expected<void, std::string> WinDesktop::CaptionColor(platform::Handle wnd, std::uint8_t red,
                                                          std::uint8_t green, std::uint8_t blue) {
  return win::CaptionColor(hwnd(wnd), red, green, blue);
}

void WinDesktop::SetTitle(platform::Handle wnd, std::string_view text) {
  win::SetTitle(hwnd(wnd), text);
}

// Gives the restored rectangle even while the window is minimized or maximized. For ordinary
// top-level windows it is in workspace coordinates, which leave out the taskbar, so hand it back
// to SetPlacement and not to SetWindowPos.
std::optional<platform::WindowPlacement> WinDesktop::Placement(platform::Handle wnd) {
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  if (!GetWindowPlacement(hwnd(wnd), &p)) return std::nullopt;
  return platform::WindowPlacement{rect(p.rcNormalPosition), static_cast<int>(p.showCmd)};
}

void WinDesktop::SetPlacement(platform::Handle wnd, const platform::WindowPlacement& placement) {
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  // The current placement is read first so that the flags and the minimized and maximized
  // positions survive; only the normal rectangle and the show state are replaced.
  if (!GetWindowPlacement(hwnd(wnd), &p)) return;
  p.rcNormalPosition = {placement.Normal.Left, placement.Normal.Top, placement.Normal.Right,
                        placement.Normal.Bottom};
  p.showCmd = static_cast<UINT>(placement.Show);
  SetWindowPlacement(hwnd(wnd), &p);
}

std::uintptr_t WinDesktop::Style(platform::Handle wnd) {
  return static_cast<std::uintptr_t>(GetWindowLongPtrW(hwnd(wnd), GWL_STYLE));
}

// Windows caches frame data, so a changed border or caption shows only after SetWindowPos with
// SWP_FRAMECHANGED.
void WinDesktop::SetStyle(platform::Handle wnd, std::uintptr_t style) {
  SetWindowLongPtrW(hwnd(wnd), GWL_STYLE, static_cast<LONG_PTR>(style));
}

bool WinDesktop::Minimized(platform::Handle wnd) {
  return IsIconic(hwnd(wnd)) != FALSE;
}

platform::Rect WinDesktop::MonitorRect(platform::Handle wnd) {
  return rect(win::MonitorRect(hwnd(wnd)));
}

std::pair<int, int> WinDesktop::ClientOrigin(platform::Handle wnd) {
  POINT p{0, 0};
  ClientToScreen(hwnd(wnd), &p);
  return {p.x, p.y};
}

// For WM_GETMINMAXINFO: writes into the structure Windows passed, so it must run while that
// message is being handled. The size is that of the whole window, frame included.
void WinDesktop::SetMinTrackSize(std::intptr_t lParam, int width, int height) {
  if (lParam == 0) return;
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  info->ptMinTrackSize = {width, height};
}

// For messages whose lParam points to a RECT, such as WM_DPICHANGED; the cast is unchecked.
std::optional<platform::Rect> WinDesktop::SuggestedRect(std::intptr_t lParam) {
  if (lParam == 0) return std::nullopt;
  return rect(*reinterpret_cast<const RECT*>(lParam));
}

void WinDesktop::Loop() {
  win::Loop();
}

bool WinDesktop::PostMessage(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  return PostMessageW(hwnd(wnd), message, wParam, lParam) != FALSE;
}

// WM_QUIT goes to the calling thread's queue, so call it on the thread that runs Loop.
void WinDesktop::PostQuit(int code) {
  PostQuitMessage(code);
}

void WinDesktop::SetTimer(platform::Handle wnd, std::uintptr_t id,
                          std::chrono::milliseconds period) {
  // Clamped in the wide type before the cast to UINT, so that a negative or huge period cannot
  // wrap: -5 and 0 both become 10 ms, the system's minimum.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(period.count(), USER_TIMER_MINIMUM,
                                                             USER_TIMER_MAXIMUM);
  ::SetTimer(hwnd(wnd), id, static_cast<UINT>(ms), nullptr);
}

void WinDesktop::KillTimer(platform::Handle wnd, std::uintptr_t id) {
  ::KillTimer(hwnd(wnd), id);
}

std::uint32_t WinDesktop::RegisterMessage(std::string_view name) {
  return win::RegisterMessage(name);
}

platform::Handle WinDesktop::Icon(int resource, int size) {
  return handle(win::Icon(resource, size));
}

platform::Handle WinDesktop::Brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return handle(win::Brush(red, green, blue));
}

std::uint32_t WinDesktop::DPI(platform::Handle wnd) {
  return win::DPI(hwnd(wnd));
}

int WinDesktop::SmallIconSize(std::uint32_t dpi) {
  return GetSystemMetricsForDpi(SM_CXSMICON, dpi);
}

platform::Rect WinDesktop::WorkArea(int x, int y) {
  const RECT r = win::WorkArea(x, y);
  return {r.left, r.top, r.right, r.bottom};
}

std::optional<std::pair<int, int>> WinDesktop::CursorPos() {
  POINT p{};
  if (!GetCursorPos(&p)) return std::nullopt;
  return std::pair{static_cast<int>(p.x), static_cast<int>(p.y)};
}

bool WinDesktop::KeyDown(int virtualKey) {
  // The high bit means pressed, the low bit toggled: Caps Lock switched on but released gives 1,
  // and 1 & 0x8000 is 0. The state is that of the last message this thread took from its queue,
  // not of the keyboard at this instant.
  return (static_cast<unsigned short>(GetKeyState(virtualKey)) & 0x8000u) != 0;
}

int WinDesktop::MessageBox(platform::Handle owner, std::string_view text, std::string_view caption,
                           std::uint32_t flags) {
  return win::MessageBox(hwnd(owner), text, caption, flags);
}

bool WinDesktop::TrayAdd(const platform::Tray& t, platform::Handle icon, std::string_view tip) {
  return tray(t).Add(hicon(icon), tip);
}

void WinDesktop::TrayUpdate(const platform::Tray& t, platform::Handle icon, std::string_view tip) {
  tray(t).Update(hicon(icon), tip);
}

void WinDesktop::TrayNotify(const platform::Tray& t, std::string_view title, std::string_view text,
                            platform::Handle balloonIcon) {
  tray(t).Notify(title, text, hicon(balloonIcon));
}

void WinDesktop::TrayRemove(const platform::Tray& t) {
  tray(t).Remove();
}

std::optional<platform::Rect> WinDesktop::TrayRect(const platform::Tray& t) {
  // An absent rectangle stays absent; only a present one is converted.
  return tray(t).Rect().transform(rect);
}

std::uint32_t WinDesktop::ShowMenu(platform::Handle owner,
                                   const std::vector<platform::MenuItem>& items,
                                   std::uint32_t defaultId) {
  Menu menu;
  for (const platform::MenuItem& item : items) menu.Add(item.Id, item.Text, item.Flags);
  // Comes after the items, so that the id already has its entry; 0 means no default item.
  if (defaultId != 0) menu.SetDefault(defaultId);
  return menu.Show(hwnd(owner));
}

// The number changes with the clipboard's contents, so comparing two readings detects a change
// without opening the clipboard.
std::uint32_t WinDesktop::ClipboardSequence() {
  return GetClipboardSequenceNumber();
}

std::optional<std::string> WinDesktop::ClipboardText(platform::Handle owner, std::size_t limit) {
  return win::ClipboardText(hwnd(owner), limit);
}

bool WinDesktop::Open(std::string_view target) {
  return win::Open(target);
}

bool WinDesktop::HasHandler(std::string_view schemeOrExtension) {
  return win::HasHandler(schemeOrExtension);
}

void WinDesktop::Reveal(std::string_view path) {
  win::Reveal(path);
}

std::chrono::milliseconds WinDesktop::IdleTime() {
  return std::chrono::milliseconds(win::IdleTime());
}

bool WinDesktop::WriteThreadStacks(const std::string& path) {
  return win::WriteThreadStacks(path);
}

}  // namespace quv::win
