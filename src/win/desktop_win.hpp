// The Windows implementation of the desktop seam: forwards to the Win32 layer.
#pragma once

#include "platform/desktop.hpp"
#include "win/handle.hpp"
#include "win/win32.hpp"

namespace quv::win {

class WinDesktop final : public platform::Desktop {
 public:
  void InitCom() override;
  // Call before the first window is created; awareness is fixed for the process after that.
  void SetDpiAwareness() override;
  // Claiming the same name twice on one object gives Other the second time, as its own mutex from
  // the first call still exists.
  platform::Instance ClaimInstance(std::string_view name) override;
  platform::Handle FindWindow(std::string_view className) override;
  // Call before asking the other process to show its window, or its own SetForegroundWindow may be
  // refused.
  bool AllowForeground(platform::Handle wnd) override;
  bool SendString(platform::Handle target, std::string_view text) override;
  std::optional<platform::CopyData> CopyDataOf(std::intptr_t lParam) override;

  std::expected<void, std::string> RegisterClass(std::string_view name, platform::Handle icon,
                                                 platform::Handle brush) override;
  std::expected<platform::Handle, std::string> CreateWindow(
      std::uint32_t exStyle, std::string_view className, std::string_view title,
      std::uint32_t style, int x, int y, int width, int height, platform::Handle parent,
      platform::WndProc proc) override;
  std::intptr_t DefWindowProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam) override;
  bool IsWindowVisible(platform::Handle wnd) override;
  void ShowWindow(platform::Handle wnd, int command) override;
  void SetWindowPos(platform::Handle wnd, platform::Handle insertAfter, int x, int y, int width,
                    int height, std::uint32_t flags) override;
  bool SetForegroundWindow(platform::Handle wnd) override;
  platform::Handle ForegroundWindow() override;
  void DestroyWindow(platform::Handle wnd) override;
  std::expected<void, std::string> DarkFrame(platform::Handle wnd, std::uint8_t red,
                                             std::uint8_t green, std::uint8_t blue) override;
  std::expected<void, std::string> DarkTitle(platform::Handle wnd) override;
  std::expected<void, std::string> CaptionColor(platform::Handle wnd, std::uint8_t red,
                                                std::uint8_t green, std::uint8_t blue) override;
  void SetTitle(platform::Handle wnd, std::string_view text) override;
  std::optional<platform::WindowPlacement> Placement(platform::Handle wnd) override;
  void SetPlacement(platform::Handle wnd, const platform::WindowPlacement& placement) override;
  std::uintptr_t Style(platform::Handle wnd) override;
  void SetStyle(platform::Handle wnd, std::uintptr_t style) override;
  bool Minimized(platform::Handle wnd) override;
  platform::Rect MonitorRect(platform::Handle wnd) override;
  std::pair<int, int> ClientOrigin(platform::Handle wnd) override;
  void SetMinTrackSize(std::intptr_t lParam, int width, int height) override;
  std::optional<platform::Rect> SuggestedRect(std::intptr_t lParam) override;
  void Loop() override;
  bool PostMessage(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                   std::intptr_t lParam) override;
  void PostQuit(int code) override;
  void SetTimer(platform::Handle wnd, std::uintptr_t id, std::chrono::milliseconds period) override;
  void KillTimer(platform::Handle wnd, std::uintptr_t id) override;
  std::uint32_t RegisterMessage(std::string_view name) override;

  platform::Handle Icon(int resource, int size) override;
  platform::Handle Brush(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override;
  std::uint32_t DPI(platform::Handle wnd) override;
  int SmallIconSize(std::uint32_t dpi) override;
  platform::Rect WorkArea(int x, int y) override;
  std::optional<std::pair<int, int>> CursorPos() override;
  bool KeyDown(int virtualKey) override;
  int MessageBox(platform::Handle owner, std::string_view text, std::string_view caption,
                 std::uint32_t flags) override;

  bool TrayAdd(const platform::Tray& tray, platform::Handle icon, std::string_view tip) override;
  void TrayUpdate(const platform::Tray& tray, platform::Handle icon, std::string_view tip) override;
  void TrayNotify(const platform::Tray& tray, std::string_view title, std::string_view text,
                  platform::Handle balloonIcon) override;
  void TrayRemove(const platform::Tray& tray) override;
  std::optional<platform::Rect> TrayRect(const platform::Tray& tray) override;

  std::uint32_t ShowMenu(platform::Handle owner, const std::vector<platform::MenuItem>& items,
                         std::uint32_t defaultId) override;

  std::uint32_t ClipboardSequence() override;
  std::optional<std::string> ClipboardText(platform::Handle owner, std::size_t limit) override;

  bool Open(std::string_view target) override;
  bool HasHandler(std::string_view schemeOrExtension) override;
  void Reveal(std::string_view path) override;
  std::chrono::milliseconds IdleTime() override;

  bool WriteThreadStacks(const std::string& path) override;

 private:
  // The single-instance mutex, held for as long as this object (the process's) lives.
  UniqueHandle instance_;
};

}  // namespace quv::win
