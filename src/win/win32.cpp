#include "win/win32.hpp"

// clang-format off
#include <dwmapi.h>
#include <shlwapi.h>
// clang-format on

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <span>
#include <utility>

#include "base/cleanup.hpp"
#include "win/error.hpp"
#include "win/win32_internal.hpp"

// user32, gdi32, shell32, dwmapi and shlwapi are linked at build time rather than resolved by
// name: every procedure used is there on Windows 10 1607, which the per-window DPI calls need
// anyway, and the import table documents what the program calls.

namespace quv::win {

namespace {

// Flag sets whose values the program relies on.
constexpr UINT kMenuFlags = TPM_RIGHTBUTTON | TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_RETURNCMD;
static_assert(kMenuFlags == 0x12A);
constexpr UINT kFramePos =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
static_assert(kFramePos == 0x37);
constexpr UINT kTrayAdd = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
static_assert(kTrayAdd == 0x87);
constexpr UINT kTrayUpdate = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
static_assert(kTrayUpdate == 0x86);
constexpr DWORD kBalloonQuiet = NIIF_RESPECT_QUIET_TIME;
static_assert(kBalloonQuiet == 0x80);
constexpr DWORD kBalloonIcon = NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME;
static_assert(kBalloonIcon == 0xA4);
constexpr DWORD kCaptionColor = 35, kTextColor = 36, kCornerPreference = 33, kBorderColor = 34;
constexpr std::uint32_t kRoundCorners = 2;
constexpr UINT kTrayId = 1;

// The records as the system expects them, sizes in their first field.
static_assert(sizeof(WNDCLASSEXW) == 80);
static_assert(sizeof(MONITORINFO) == 40);
static_assert(sizeof(NOTIFYICONDATAW) == 976);
static_assert(sizeof(NOTIFYICONIDENTIFIER) == 40);
static_assert(sizeof(LASTINPUTINFO) == 8);
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// A UTF-8 text as a Win32 string argument: null when the text holds a NUL.
class WideArg {
 public:
  explicit WideArg(std::string_view utf8) {
    if (auto wide = internal::toUtf16(utf8)) text_.emplace(wide->begin(), wide->end());
  }
  const wchar_t* get() const { return text_ ? text_->c_str() : nullptr; }

 private:
  std::optional<std::wstring> text_;
};

HINSTANCE thisModule() {
  return GetModuleHandleW(nullptr);
}

template <std::size_t N>
void copyCut(std::string_view utf8, wchar_t (&array)[N]) {
  internal::copyCut(utf8, std::span<char16_t>(reinterpret_cast<char16_t*>(array), N));
}

// Each window's own portable procedure lives in its user data from its first message to its
// last. CreateWindowExW sends messages (WM_GETMINMAXINFO first) before it returns or hands its
// creation parameter to anyone, so the procedure waits in a thread-local slot and the window's
// first message claims it: the windows of one thread are made one at a time, and a window made
// while another is being made (from within its procedure) saves and restores the slot.
struct WindowProc {
  platform::WndProc proc;
  int calls = 0;      // calls under way: a procedure may destroy its own window inside one
  bool gone = false;  // after WM_NCDESTROY; freed when the last call under way returns
};
thread_local WindowProc* creating = nullptr;

WindowProc* procFor(HWND wnd) {
  auto* own = reinterpret_cast<WindowProc*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!own && creating) {
    own = std::exchange(creating, nullptr);
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(own));
  }
  return own;
}

// The one native procedure of the classes registered here. noexcept: an exception must not
// unwind through user32's frames.
LRESULT CALLBACK forward(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  WindowProc* own = procFor(wnd);
  if (!own) return DefWindowProcW(wnd, message, wParam, lParam);
  ++own->calls;
  const LRESULT result =
      own->proc ? own->proc(reinterpret_cast<platform::Handle>(wnd), message, wParam, lParam)
                : DefWindowProcW(wnd, message, wParam, lParam);
  --own->calls;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    own->gone = true;
  }
  if (own->gone && own->calls == 0) delete own;
  return result;
}

RECT monitorRect(HMONITOR monitor, bool work) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return RECT{};
  return work ? info.rcWork : info.rcMonitor;
}

NOTIFYICONDATAW trayData(const Tray& tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray.Wnd;
  data.uID = kTrayId;
  data.uCallbackMessage = tray.Message;
  return data;
}

bool shellOpen(const wchar_t* file, const wchar_t* parameters) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace

HBRUSH Brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return CreateSolidBrush(Rgb(red, green, blue));
}

std::expected<void, std::string> RegisterClass(std::string_view className, HICON icon,
                                               HBRUSH background) {
  const WideArg name(className);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = forward;
  wc.hInstance = thisModule();
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name.get();
  const ATOM atom = RegisterClassExW(&wc);
  if (atom == 0) return std::unexpected(LastErrorText());
  return {};
}

std::expected<HWND, std::string> CreateWindow(DWORD exStyle, std::string_view className,
                                              std::string_view title, DWORD style, int x, int y,
                                              int width, int height, HWND parent,
                                              platform::WndProc proc) {
  const WideArg cls(className), text(title);
  auto own = std::make_unique<WindowProc>(std::move(proc));
  WindowProc* const outer = std::exchange(creating, own.get());
  HWND wnd = CreateWindowExW(exStyle, cls.get(), text.get(), style, x, y, width, height, parent,
                             nullptr, thisModule(), nullptr);
  const DWORD error = GetLastError();
  // Claimed: the window owns it now (and has freed it already if creation failed after that).
  if (creating != own.get()) (void)own.release();
  creating = outer;
  if (!wnd) return std::unexpected(ErrorText(error));
  return wnd;
}

void Loop(const std::function<bool(const Msg&)>& filter) {
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) return;
    if (filter && filter(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void SetTitle(HWND wnd, std::string_view text) {
  SetWindowTextW(wnd, WideArg(text).get());
}

UINT DPI(HWND wnd) {
  UINT dpi = wnd ? GetDpiForWindow(wnd) : 0;
  if (dpi == 0) dpi = GetDpiForSystem();
  return dpi == 0 ? 96 : dpi;
}

RECT WorkArea(int x, int y) {
  return monitorRect(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), true);
}

RECT MonitorRect(HWND wnd) {
  return monitorRect(MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), false);
}

std::expected<void, std::string> dwmSet(HWND wnd, DWORD attribute, std::uint32_t value) {
  const DWORD data = value;
  const HRESULT hr = DwmSetWindowAttribute(wnd, attribute, &data, sizeof data);
  if (hr < 0) {
    return std::unexpected(fmt::format("DwmSetWindowAttribute({}): 0x{:08X}", attribute,
                                       static_cast<std::uint32_t>(hr)));
  }
  return {};
}

std::expected<void, std::string> CaptionColor(HWND wnd, std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue) {
  auto caption = dwmSet(wnd, kCaptionColor, Rgb(red, green, blue));
  auto text = dwmSet(wnd, kTextColor, Rgb(0xFF, 0xFF, 0xFF));
  if (IsWindowVisible(wnd)) SetWindowPos(wnd, nullptr, 0, 0, 0, 0, kFramePos);
  return caption ? text : caption;
}

std::expected<void, std::string> Rounded(HWND wnd, COLORREF border) {
  auto corners = dwmSet(wnd, kCornerPreference, kRoundCorners);
  auto color = dwmSet(wnd, kBorderColor, border);
  return corners ? color : corners;
}

Menu::Menu() : menu_(CreatePopupMenu()) {}

void Menu::Add(UINT id, std::string_view text, UINT flags) {
  if (menu_) AppendMenuW(menu_.get(), flags, id, WideArg(text).get());
}

void Menu::SetDefault(UINT id) {
  if (menu_) SetMenuDefaultItem(menu_.get(), id, FALSE);
}

UINT Menu::Show(HWND owner) {
  // Taken out first: the menu is destroyed on the way out, whatever was chosen.
  const Unique<handle_traits::Menu> menu = std::move(menu_);
  if (!menu) return 0;
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(owner);
  // With TPM_RETURNCMD the result is the chosen id, 0 when dismissed.
  return static_cast<UINT>(TrackPopupMenuEx(menu.get(), kMenuFlags, at.x, at.y, owner, nullptr));
}

HICON Icon(int resource, int size) {
  return static_cast<HICON>(
      LoadImageW(thisModule(), MAKEINTRESOURCEW(resource), IMAGE_ICON, size, size, 0));
}

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT flags) {
  return MessageBoxW(owner, WideArg(text).get(), WideArg(caption).get(), flags);
}

UINT RegisterMessage(std::string_view name) {
  const WideArg wide(name);
  return wide.get() ? RegisterWindowMessageW(wide.get()) : 0;
}

HWND FindWindow(std::string_view className) {
  // A null class would match any top-level window.
  const WideArg cls(className);
  return cls.get() ? FindWindowW(cls.get(), nullptr) : nullptr;
}

bool SendString(HWND target, std::string_view text) {
  std::string bytes = internal::copyDataBytes(text);
  COPYDATASTRUCT data{};
  data.dwData = platform::kHandOverMagic;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.data();
  return SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) != 0;
}

std::optional<std::string> ClipboardText(HWND owner, std::size_t limit) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  bool open = false;
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    if (attempt > 0) Sleep(20);  // another program holds it for a moment, typically
    open = OpenClipboard(owner) != FALSE;
  }
  if (!open) return std::nullopt;
  const Cleanup close([] { CloseClipboard(); });
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::nullopt;
  const auto* units = static_cast<const char16_t*>(GlobalLock(data));
  if (!units) return std::nullopt;
  const Cleanup unlock([data] { GlobalUnlock(data); });  // runs before close
  const auto text = internal::clipboardText(units, GlobalSize(data) / sizeof(char16_t), limit);
  if (!text) return std::nullopt;
  return Utf16ToUtf8(*text);
}

bool Open(std::string_view target) {
  // Neither a NUL nor an empty target names anything; the shell would open some folder.
  const WideArg file(target);
  if (!file.get() || target.empty()) return false;
  return shellOpen(file.get(), nullptr);
}

void Reveal(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return;
  const WideArg parameters("/select,\"" + std::string(path) + "\"");
  shellOpen(L"explorer.exe", parameters.get());
}

bool HasHandler(std::string_view scheme) {
  const WideArg name(scheme);
  if (!name.get()) return false;
  wchar_t exe[1024] = {};
  DWORD size = std::size(exe);
  const HRESULT hr = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCSTR_EXECUTABLE, name.get(),
                                       L"open", exe, &size);
  return hr >= 0 && exe[0] != L'\0';
}

bool Tray::Add(HICON icon, std::string_view tip) const {
  NOTIFYICONDATAW data = trayData(*this);
  data.uFlags = kTrayAdd;
  data.hIcon = icon;
  copyCut(tip, data.szTip);
  const bool added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  // Callbacks in the version-4 form: the event in lParam's low word, the anchor in wParam.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return added;
}

void Tray::Update(HICON icon, std::string_view tip) const {
  NOTIFYICONDATAW data = trayData(*this);
  data.uFlags = kTrayUpdate;
  data.hIcon = icon;
  copyCut(tip, data.szTip);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::Notify(std::string_view title, std::string_view text, HICON balloonIcon) const {
  NOTIFYICONDATAW data = trayData(*this);
  data.uFlags = NIF_INFO;
  copyCut(title, data.szInfoTitle);
  copyCut(text, data.szInfo);
  data.dwInfoFlags = balloonIcon ? kBalloonIcon : kBalloonQuiet;
  data.hBalloonIcon = balloonIcon;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::Remove() const {
  NOTIFYICONDATAW data = trayData(*this);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

std::optional<RECT> Tray::Rect() const {
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof id;
  id.hWnd = Wnd;
  id.uID = kTrayId;
  RECT rect{};
  if (Shell_NotifyIconGetRect(&id, &rect) < 0) return std::nullopt;
  return rect;
}

std::uint32_t IdleTime() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return 0;
  return internal::idleSince(GetTickCount(), info.dwTime);
}

}  // namespace quv::win
