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
#include "base/liveness.hpp"
#include "base/time.hpp"
#include "platform/desktop.hpp"
#include "webview/webview.hpp"

namespace quv {

class Panel final : public PanelSurface {
 public:
  // The hidden window with its dark frame, registered with the browser host; nothing (logged)
  // when it cannot be made.
  static std::unique_ptr<Panel> Create(Shell& shell);
  ~Panel() override;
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
  void DropView() override;
  void Attach() override { attach(); }
  platform::Handle Window() const override { return hwnd; }
  std::intptr_t Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;

  void attach();
  void show();
  void hide();
  void place();
  void state(const View& view);
  void push(bool force);
  void message(const std::string& text);

  Shell& a;
  platform::Handle hwnd = 0;
  std::shared_ptr<webview::WebView> view;
  bool ready = false;
  bool visible = false;
  bool fromTray = true;
  Clock::time_point hiddenAt{};
  PageFeed feed;  // the state text last posted and the art keys sent since the page loaded
  int heightCSS = kPanelHeightCSS;
  bool focusing = false;
  platform::Rect anchor;
  bool anchorTray = true;

 private:
  explicit Panel(Shell& shell);
  void post(std::string_view text);
  void processFailed(int kind);

  // Callbacks that outlive the panel (the environment's waiters, the view's events) check this.
  Liveness alive_;
};

}  // namespace quv
