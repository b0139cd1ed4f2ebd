// The seam to the Windows desktop: windows, messages, timers, the notification area, menus,
// message boxes, the clipboard and the shell. The program's window logic is portable and talks
// to the desktop only through this; the Windows backend forwards to Win32, tests use a fake.
// Handles are Win32 handles as pointer-sized values; whoever receives one owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// <windows.h> defines some of the names below as macros for its A/W pairs; a file that includes
// it first must not see the seam under other names.
#undef CreateWindow
#undef DefWindowProc
#undef FindWindow
#undef MessageBox
#undef PostMessage
#undef RegisterClass

namespace quv::platform {

using Handle = std::uintptr_t;

// A window procedure over plain integers: window, message, wParam, lParam -> result.
using WndProc = std::function<std::intptr_t(Handle, std::uint32_t, std::uintptr_t, std::intptr_t)>;

// The Win32 message numbers and constants the portable window logic needs.
namespace msg {
inline constexpr std::uint32_t kMove = 0x0003;         // WM_MOVE
inline constexpr std::uint32_t kSize = 0x0005;         // WM_SIZE
inline constexpr std::uintptr_t kSizeMinimized = 1;    // SIZE_MINIMIZED
inline constexpr std::uint32_t kActivate = 0x0006;     // WM_ACTIVATE
inline constexpr std::uint32_t kSetFocus = 0x0007;     // WM_SETFOCUS
inline constexpr std::uint32_t kClose = 0x0010;        // WM_CLOSE
inline constexpr std::uint32_t kEraseBackground = 0x0014;  // WM_ERASEBKGND
inline constexpr std::uint32_t kGetMinMaxInfo = 0x0024;    // WM_GETMINMAXINFO
inline constexpr std::uint32_t kCopyData = 0x004A;     // WM_COPYDATA
inline constexpr std::uint32_t kContextMenu = 0x007B;  // WM_CONTEXTMENU
inline constexpr std::uint32_t kTimer = 0x0113;        // WM_TIMER
inline constexpr std::uint32_t kPowerBroadcast = 0x0218;
inline constexpr std::uintptr_t kPbtResumeSuspend = 0x7;     // PBT_APMRESUMESUSPEND
inline constexpr std::uintptr_t kPbtResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC
inline constexpr std::uint32_t kDpiChanged = 0x02E0;         // WM_DPICHANGED
inline constexpr std::uint32_t kApp = 0x8000;                // WM_APP
inline constexpr std::uint32_t kNinSelect = 0x0400;          // NIN_SELECT
inline constexpr std::uint32_t kNinKeySelect = 0x0401;       // NIN_KEYSELECT
inline constexpr std::uint32_t kNinBalloonUserClick = 0x0405;
}  // namespace msg

// Window styles, ShowWindow commands, SetWindowPos flags and the keys the window logic reads.
namespace ws {
inline constexpr std::uint32_t kPopup = 0x80000000;
inline constexpr std::uint32_t kClipChildren = 0x02000000;
inline constexpr std::uint32_t kOverlappedWindow = 0x00CF0000;
inline constexpr std::uint32_t kExTopmost = 0x08;
inline constexpr std::uint32_t kExToolWindow = 0x80;
}  // namespace ws
namespace sw {
inline constexpr int kHide = 0;
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMaximized = 3;
inline constexpr int kShow = 5;
inline constexpr int kRestore = 9;
}  // namespace sw
namespace swp {
inline constexpr std::uint32_t kNoSize = 0x01;
inline constexpr std::uint32_t kNoMove = 0x02;
inline constexpr std::uint32_t kNoZOrder = 0x04;
inline constexpr std::uint32_t kNoActivate = 0x10;
inline constexpr std::uint32_t kFrameChanged = 0x20;
inline constexpr std::uint32_t kShowWindow = 0x40;
}  // namespace swp
inline constexpr std::uintptr_t kTopmost = static_cast<std::uintptr_t>(-1);  // HWND_TOPMOST
inline constexpr std::uintptr_t kTop = 0;                                     // HWND_TOP
inline constexpr std::uint16_t kWaInactive = 0;                              // WA_INACTIVE
namespace vk {
inline constexpr int kShift = 0x10;
inline constexpr int kControl = 0x11;
}  // namespace vk

// MessageBox flags and answers.
namespace mb {
inline constexpr std::uint32_t kYesNo = 0x04;
inline constexpr std::uint32_t kIconError = 0x10;
inline constexpr std::uint32_t kIconWarning = 0x30;
inline constexpr std::uint32_t kIconInformation = 0x40;
inline constexpr std::uint32_t kSetForeground = 0x10000;
inline constexpr std::uint32_t kTopmost = 0x40000;
inline constexpr int kYes = 6;
}  // namespace mb

// Menu item flags (AppendMenuW).
namespace mf {
inline constexpr std::uint32_t kGrayed = 0x1;
inline constexpr std::uint32_t kChecked = 0x8;
inline constexpr std::uint32_t kSeparator = 0x800;
}  // namespace mf

// The notification-area icon: the window that receives its messages and the callback message.
// The icon's identifier is always 1.
struct Tray {
  Handle Wnd = 0;
  std::uint32_t Message = 0;
};

struct Rect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const Rect&) const = default;
};

// One popup-menu item; an id of 0 with kSeparator is a separator.
struct MenuItem {
  std::uint32_t Id = 0;
  std::string Text;
  std::uint32_t Flags = 0;
  bool operator==(const MenuItem&) const = default;
};

// A window's placement: its restored rectangle (workspace coordinates) and its show command.
struct WindowPlacement {
  Rect Normal;
  int Show = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// What a WM_COPYDATA message carries, read from its lParam.
struct CopyData {
  std::uintptr_t Data = 0;
  std::span<const std::byte> Bytes;
};

// WM_COPYDATA's dwData of the single-instance hand-over: "VUQ", the first letter lowest.
inline constexpr std::uintptr_t kHandOverMagic = 'V' | ('U' << 8) | ('Q' << 16);

enum class Instance { First, Other };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The calling thread's COM apartment (single-threaded); failure is ignored.
  virtual void InitCom() = 0;
  // Per-monitor DPI awareness, version 2; failure is ignored.
  virtual void SetDpiAwareness() = 0;
  // Creates the named mutex, held until the process ends. Other when it already existed.
  virtual Instance ClaimInstance(std::string_view name) = 0;
  virtual Handle FindWindow(std::string_view className) = 0;
  // Lets the process of the window set the foreground window (the running instance, after a
  // hand-over), and no other; false when the window's process is not known.
  virtual bool AllowForeground(Handle wnd) = 0;
  // WM_COPYDATA with the "VUQ" magic and the text's UTF-8 bytes; an empty text goes as one zero
  // byte. Waits for the receiver; true when it answered non-zero.
  virtual bool SendString(Handle target, std::string_view text) = 0;
  // The data of a WM_COPYDATA's lParam; nothing for a null lParam. Valid during the message.
  virtual std::optional<CopyData> CopyDataOf(std::intptr_t lParam) = 0;

  // Windows and messages (UI thread).
  virtual std::expected<void, std::string> RegisterClass(std::string_view name, Handle icon,
                                                         Handle brush) = 0;
  // A window of a class registered here; proc is this window's own procedure, from its first
  // message to its last (WM_NCDESTROY), and is destroyed with the window. An empty proc gives
  // every message the default handling.
  virtual std::expected<Handle, std::string> CreateWindow(std::uint32_t exStyle,
                                                          std::string_view className,
                                                          std::string_view title,
                                                          std::uint32_t style, int x, int y,
                                                          int width, int height, Handle parent,
                                                          WndProc proc) = 0;
  virtual std::intptr_t DefWindowProc(Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) = 0;
  virtual bool IsWindowVisible(Handle wnd) = 0;
  virtual void ShowWindow(Handle wnd, int command) = 0;
  virtual void SetWindowPos(Handle wnd, Handle insertAfter, int x, int y, int width, int height,
                            std::uint32_t flags) = 0;
  virtual bool SetForegroundWindow(Handle wnd) = 0;
  // The window the user works in now (0 when none).
  virtual Handle ForegroundWindow() = 0;
  virtual void DestroyWindow(Handle wnd) = 0;
  // The dark immersive frame with rounded corners and a border of that colour; older systems
  // refuse some of it, which changes only the looks.
  virtual std::expected<void, std::string> DarkFrame(Handle wnd, std::uint8_t red,
                                                     std::uint8_t green, std::uint8_t blue) = 0;
  // Only the dark immersive title bar (no border colour, no corners).
  virtual std::expected<void, std::string> DarkTitle(Handle wnd) = 0;
  // The caption in that colour with white text.
  virtual std::expected<void, std::string> CaptionColor(Handle wnd, std::uint8_t red,
                                                        std::uint8_t green, std::uint8_t blue) = 0;
  virtual void SetTitle(Handle wnd, std::string_view text) = 0;
  virtual std::optional<WindowPlacement> Placement(Handle wnd) = 0;
  virtual void SetPlacement(Handle wnd, const WindowPlacement& placement) = 0;
  // GWL_STYLE.
  virtual std::uintptr_t Style(Handle wnd) = 0;
  virtual void SetStyle(Handle wnd, std::uintptr_t style) = 0;
  virtual bool Minimized(Handle wnd) = 0;
  // The whole rectangle of the window's monitor; zero when it cannot be read.
  virtual Rect MonitorRect(Handle wnd) = 0;
  // The client area's top-left corner on the screen.
  virtual std::pair<int, int> ClientOrigin(Handle wnd) = 0;
  // WM_GETMINMAXINFO's lParam: sets the minimum tracking size.
  virtual void SetMinTrackSize(std::intptr_t lParam, int width, int height) = 0;
  // WM_DPICHANGED's lParam: the suggested rectangle.
  virtual std::optional<Rect> SuggestedRect(std::intptr_t lParam) = 0;
  // Runs the message loop until WM_QUIT or a retrieval failure.
  virtual void Loop() = 0;
  virtual bool PostMessage(Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) = 0;
  virtual void PostQuit(int code) = 0;
  virtual void SetTimer(Handle wnd, std::uintptr_t id, std::chrono::milliseconds period) = 0;
  virtual void KillTimer(Handle wnd, std::uintptr_t id) = 0;
  virtual std::uint32_t RegisterMessage(std::string_view name) = 0;

  // Resources and metrics.
  virtual Handle Icon(int resource, int size) = 0;
  virtual Handle Brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue) = 0;
  // The window's DPI, else the system's, else 96.
  virtual std::uint32_t DPI(Handle wnd) = 0;
  // The small-icon width at that DPI; 0 when unknown.
  virtual int SmallIconSize(std::uint32_t dpi) = 0;
  // The work area of the monitor nearest to the point.
  virtual Rect WorkArea(int x, int y) = 0;
  // The cursor in screen pixels; nothing when it cannot be read.
  virtual std::optional<std::pair<int, int>> CursorPos() = 0;
  // The key is held now (GetKeyState's high bit).
  virtual bool KeyDown(int virtualKey) = 0;
  virtual int MessageBox(Handle owner, std::string_view text, std::string_view caption,
                         std::uint32_t flags) = 0;

  // The notification area.
  virtual bool TrayAdd(const Tray& tray, Handle icon, std::string_view tip) = 0;
  virtual void TrayUpdate(const Tray& tray, Handle icon, std::string_view tip) = 0;
  virtual void TrayNotify(const Tray& tray, std::string_view title, std::string_view text,
                          Handle balloonIcon) = 0;
  virtual void TrayRemove(const Tray& tray) = 0;
  virtual std::optional<Rect> TrayRect(const Tray& tray) = 0;

  // Builds a popup menu, shows it at the cursor with the owner in front and destroys it; the
  // chosen id, 0 when dismissed. Modal: returns when the menu closes.
  virtual std::uint32_t ShowMenu(Handle owner, const std::vector<MenuItem>& items,
                                 std::uint32_t defaultId) = 0;

  // The clipboard.
  virtual std::uint32_t ClipboardSequence() = 0;
  // Unicode text of at most limit UTF-16 units; nothing when there is none, it cannot be read or
  // it is longer.
  virtual std::optional<std::string> ClipboardText(Handle owner, std::size_t limit) = 0;

  // The shell: opens a file, folder or URL with its default handler.
  virtual bool Open(std::string_view target) = 0;
  // Whether a URL scheme ("magnet") or a file extension (".torrent") has a program for "open".
  virtual bool HasHandler(std::string_view schemeOrExtension) = 0;
  // Explorer with the file selected.
  virtual void Reveal(std::string_view path) = 0;
  // Time since the user's last input; 0 when unknown.
  virtual std::chrono::milliseconds IdleTime() = 0;

  // Writes the call stacks of every thread of the process as text into the file at path
  // (created or truncated); false when the file cannot be created.
  virtual bool WriteThreadStacks(const std::string& path) = 0;
};

// A length of L device-independent pixels at dpi dots per inch, rounded to the nearest pixel.
constexpr int Scale(std::uint32_t dpi, int length) {
  return static_cast<int>((static_cast<std::int64_t>(dpi) * length + 48) / 96);
}

}  // namespace quv::platform
