// The connection panel: the borderless flyout beside the tray icon (or the cinema's connection
// line) that shows the carried panel page. Made on first use, then only hidden and shown; it
// hides as soon as it loses activation. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/connection/view.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/surfaces.hpp"
#include "app/views/panel_logic.hpp"
#include "app/views/view_window.hpp"
#include "base/time.hpp"
#include "platform/desktop.hpp"
#include "webview/webview.hpp"

namespace quv {

class Panel final : public PanelSurface, public CarriedPageWindow {
 public:
  // The hidden window with its dark frame, registered with the browser host; nothing (logged)
  // when it cannot be made.
  static std::unique_ptr<Panel> Create(Shell& shell);

  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  bool Visible() const override { return visible; }
  Clock::time_point HiddenAt() const override { return hiddenAt; }
  void Hide() override { hide(); }
  void Close() override;
  void Render(const View& view, const View&) override { state(view); }
  void FromTray(std::optional<platform::Rect> icon) override;
  void At(const platform::Rect& rect) override;
  bool TrayAnchored() const override { return fromTray; }
  bool DeleteCookies() override { return view && view->DeleteAllCookies().has_value(); }
  void DropView() override { dropView(); }
  void Attach() override { attachView(); }
  platform::Handle Window() const override { return hwnd; }
  std::intptr_t Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;

  void show();
  void hide();
  void place();
  void state(const View& view);
  void push(bool force);
  void message(const std::string& text) override;

  bool visible = false;
  bool fromTray = true;
  Clock::time_point hiddenAt{};
  int heightCSS = kPanelHeightCSS;
  platform::Rect anchor;
  bool anchorTray = true;

 private:
  explicit Panel(Shell& shell);
  bool viewShown() const override { return visible; }
  void post(std::string_view text);
};

}  // namespace quv
