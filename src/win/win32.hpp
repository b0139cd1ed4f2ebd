// The Win32 layer: the one place that talks to the Windows user interface, shell and desktop
// window manager. Small operations that fix the flags and constants the program relies on.
// Texts are UTF-8 here and UTF-16 at the call; a text holding a NUL is passed as a null string.
// Handles handed out (window, icon, brush) belong to the caller; what the layer holds itself
// (a menu until it is shown, the clipboard while it reads) it releases itself.
#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

// The layer and the desktop seam use these names for their own operations; the A/W macros of
// <windows.h> would rename them in some files and not in others. The seam's header takes them
// back too, but only where it is read first: a file may have included it before <windows.h>.
#undef CreateWindow
#undef DefWindowProc
#undef FindWindow
#undef MessageBox
#undef PostMessage
#undef RegisterClass

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"
#include "win/handle.hpp"

namespace quv::win {

using Msg = MSG;
using Point = POINT;

// WINDOWPLACEMENT followed by one more rectangle. Length is the size of the whole record, as
// GetWindowPlacement and SetWindowPlacement expect of whoever fills it.
struct Placement {
  UINT Length = 60;
  UINT Flags = 0;
  UINT ShowCmd = 0;
  POINT MinPos{};
  POINT MaxPos{};
  RECT Normal{};
  RECT Device{};

  WINDOWPLACEMENT* get() { return reinterpret_cast<WINDOWPLACEMENT*>(this); }
};
static_assert(sizeof(Placement) == 60);
static_assert(offsetof(Placement, Normal) == offsetof(WINDOWPLACEMENT, rcNormalPosition));

// A colour as three bytes, red in the lowest byte of the COLORREF.
constexpr COLORREF Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) |
         (static_cast<COLORREF>(blue) << 16);
}

HBRUSH Brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Registers a class whose windows each forward to their own procedure (see CreateWindow).
std::expected<void, std::string> RegisterClass(std::string_view className, HICON icon,
                                               HBRUSH background);
// A window of a class registered by RegisterClass; proc answers its messages from the first one
// CreateWindowExW sends to WM_NCDESTROY, after which it is destroyed. No menu, this module's
// instance.
std::expected<HWND, std::string> CreateWindow(DWORD exStyle, std::string_view className,
                                              std::string_view title, DWORD style, int x, int y,
                                              int width, int height, HWND parent,
                                              platform::WndProc proc);
// Runs the message loop until WM_QUIT or a retrieval failure. A message the filter consumes
// (returns true for) is neither translated nor dispatched.
void Loop(const std::function<bool(const Msg&)>& filter = {});

void SetTitle(HWND wnd, std::string_view text);
// The window's DPI; without a window, or when it gives 0, the system's; when that is 0, 96.
UINT DPI(HWND wnd);
// The work area of the monitor nearest the point; the whole rectangle of the window's monitor.
// Zero rectangles when the monitor cannot be read.
RECT WorkArea(int x, int y);
RECT MonitorRect(HWND wnd);

// DwmSetWindowAttribute with a 32-bit value; "DwmSetWindowAttribute(N): 0xHHHHHHHH" on failure.
std::expected<void, std::string> dwmSet(HWND wnd, DWORD attribute, std::uint32_t value);
// Caption in the colour with white text; a visible window's frame is repainted.
std::expected<void, std::string> CaptionColor(HWND wnd, std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue);
// Round corners and a border of that colour.
std::expected<void, std::string> Rounded(HWND wnd, COLORREF border);

namespace handle_traits {
struct Menu {
  using type = HMENU;
  static type invalid() { return nullptr; }
  static void close(type h) { DestroyMenu(h); }
};
}  // namespace handle_traits

// A popup menu, built anew for every showing: Show destroys it whatever is chosen.
class Menu {
 public:
  Menu();
  // flags: 0, MF_GRAYED, MF_CHECKED, MF_SEPARATOR.
  void Add(UINT id, std::string_view text, UINT flags);
  void SetDefault(UINT id);
  // At the cursor with the owner in front; the chosen id, 0 when dismissed. Modal.
  UINT Show(HWND owner);
  HMENU get() const { return menu_.get(); }

 private:
  Unique<handle_traits::Menu> menu_;
};

// LoadImageW of this module's icon resource at size x size; null on failure.
HICON Icon(int resource, int size);
int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT flags);
UINT RegisterMessage(std::string_view name);
HWND FindWindow(std::string_view className);

// WM_COPYDATA with the "VUQ" magic and the text's UTF-8 bytes (an empty text as one zero byte);
// waits until the receiver has handled it. True when it answered non-zero.
bool SendString(HWND target, std::string_view text);
// Unicode text of at most limit UTF-16 units; nothing when there is none, the clipboard stays
// busy through three tries 20 ms apart, or the text is longer (never cut).
std::optional<std::string> ClipboardText(HWND owner, std::size_t limit);

// A file, folder or URL with its default handler.
bool Open(std::string_view target);
// Explorer with the file selected.
void Reveal(std::string_view path);
// Whether a URL scheme or file extension has a program for "open".
bool HasHandler(std::string_view scheme);

// The notification-area icon (identifier 1) of a window; callbacks arrive in version-4 form.
struct Tray {
  HWND Wnd = nullptr;
  UINT Message = 0;

  // Texts are cut to the shell's arrays: tip 127 units, balloon title 63, balloon text 255.
  bool Add(HICON icon, std::string_view tip) const;
  void Update(HICON icon, std::string_view tip) const;
  // Without an icon, the system's balloon; either way quiet time is respected.
  void Notify(std::string_view title, std::string_view text, HICON balloonIcon) const;
  void Remove() const;
  std::optional<RECT> Rect() const;
};

// Time since the user's last input in milliseconds; 0 when it cannot be read.
std::uint32_t IdleTime();

}  // namespace quv::win
