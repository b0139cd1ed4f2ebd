#include "app/views/view_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/log.hpp"

namespace quv {

ViewWindow::ViewWindow(Shell& shell, BrowserWindow& self, WindowKind kind)
    : a(shell), self_(self), kind_(kind) {
  a.Browsers().Register(self_, kind_.Order);
}

ViewWindow::~ViewWindow() {
  a.Browsers().Unregister(self_);
  destroy();
}

std::expected<void, std::string> ViewWindow::create(std::uint32_t exStyle, std::string_view title,
                                                    std::uint32_t style, const platform::Rect& at) {
  platform::Desktop& d = a.Desktop();
  // The procedure may outlive the object (a window destroyed after it); the desktop does not.
  auto made = d.CreateWindow(
      exStyle, kind_.Class, title, style, at.Left, at.Top, at.Right - at.Left, at.Bottom - at.Top,
      0,
      [this, &d, alive = watch()](platform::Handle w, std::uint32_t m, std::uintptr_t wp,
                                  std::intptr_t lp) {
        if (!alive) return d.DefWindowProc(w, m, wp, lp);
        // Messages arrive before CreateWindow returns the handle.
        if (hwnd == 0) hwnd = w;
        return Proc(w, m, wp, lp);
      });
  if (!made) {
    hwnd = 0;
    return std::unexpected(std::move(made.error()));
  }
  hwnd = *made;
  return {};
}

platform::Rect ViewWindow::centred(int widthDIP, int heightDIP) {
  platform::Desktop& d = a.Desktop();
  const auto cursor = d.CursorPos().value_or(std::pair{0, 0});
  const platform::Rect work = d.WorkArea(cursor.first, cursor.second);
  const std::uint32_t dpi = d.DPI(0);
  const int workW = work.Right - work.Left, workH = work.Bottom - work.Top;
  const int w = std::min(workW, platform::Scale(dpi, widthDIP));
  const int h = std::min(workH, platform::Scale(dpi, heightDIP));
  const int left = work.Left + (workW - w) / 2, top = work.Top + (workH - h) / 2;
  return {left, top, left + w, top + h};
}

void ViewWindow::destroy() {
  // First, so that what the view's closing or the window's last messages call back goes nowhere.
  alive_.Renew();
  if (view) view->Close();
  view.reset();
  if (hwnd != 0) a.Desktop().DestroyWindow(std::exchange(hwnd, 0));
  // A window made later starts out shown.
  hidden = false;
}

void ViewWindow::dropView() {
  if (view) view->Close();
  view.reset();
}

void ViewWindow::later(std::function<void()> fn) {
  a.Post([alive = watch(), fn = std::move(fn)] {
    if (alive) fn();
  });
}

void ViewWindow::attachView() {
  const Liveness::Watch alive = watch();
  a.Browsers().WithEnv([this, alive](std::shared_ptr<webview::Env> env) {
    if (!alive || hwnd == 0) return;
    auto started = env->NewView(
        hwnd, viewOptions(alive),
        // The name is a literal: the log line is written even when the window has gone.
        [this, alive, name = kind_.Name](std::shared_ptr<webview::WebView> v,
                                         const std::string& error) {
          Logf("{}: браузер {}", name, error.empty() ? "<nil>" : error);
          if (!error.empty() || !v) return;
          if (!alive || hwnd == 0 || view) {
            v->Close();
            return;
          }
          view = std::move(v);
          if (!viewShown()) view->SetVisible(false);
          viewMade();
        });
    if (!started) notStarted(started.error());
  });
}

webview::Options ViewWindow::baseOptions() const {
  webview::Options o;
  o.Background = kind_.Background;
  o.DevTools = a.Version() == "dev";
  return o;
}

void ViewWindow::notStarted(const std::string& error) {
  Logf("{}: браузер {}", kind_.Name, error);
}

void ViewWindow::focusView() {
  if (!view || hidden || focusing) return;
  focusing = true;
  view->Focus();
  focusing = false;
}

std::intptr_t ViewWindow::Common(platform::Handle wnd, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam) {
  using namespace platform::msg;
  platform::Desktop& d = a.Desktop();
  switch (message) {
    case kMove:
      if (view) view->ParentMoved();
      return d.DefWindowProc(wnd, message, wParam, lParam);
    case kSize:
      if (view) {
        if (wParam == kSizeMinimized) {
          if (!hidden) {
            hidden = true;
            view->SetVisible(false);
            minimized(true);
          }
        } else {
          if (hidden) {
            hidden = false;
            view->SetVisible(true);
            minimized(false);
          }
          view->Resize();
        }
      }
      return 0;
    case kSetFocus:
      // The view taking the focus gives it back to the window once: that one is the default's.
      if (view && !focusing && !d.Minimized(wnd)) {
        focusView();
        return 0;
      }
      return d.DefWindowProc(wnd, message, wParam, lParam);
    case kEraseBackground:
      // The view covers the window; without one (not made yet, or no browser at all) the class
      // brush shows the window's own colour instead of whatever was on the screen before.
      if (view) return 1;
      return d.DefWindowProc(wnd, message, wParam, lParam);
    case kGetMinMaxInfo:
      if (kind_.MinWidthDIP == 0) return d.DefWindowProc(wnd, message, wParam, lParam);
      d.SetMinTrackSize(lParam, platform::Scale(d.DPI(wnd), kind_.MinWidthDIP),
                        platform::Scale(d.DPI(wnd), kind_.MinHeightDIP));
      return 0;
    case kDpiChanged:
      if (const auto r = d.SuggestedRect(lParam)) {
        d.SetWindowPos(wnd, 0, r->Left, r->Top, r->Right - r->Left, r->Bottom - r->Top,
                       platform::swp::kNoZOrder | platform::swp::kNoActivate);
      }
      return 0;
    default:
      return d.DefWindowProc(wnd, message, wParam, lParam);
  }
}

// --- Carried pages ----------------------------------------------------------------------------

CarriedPageWindow::CarriedPageWindow(Shell& shell, BrowserWindow& self, WindowKind kind,
                                     Page page, KeyKept keyKept)
    : ViewWindow(shell, self, kind), page_(page), keyKept_(keyKept) {
  // The last game's pictures travel to the page as data URLs behind the booster's art keys.
  feed.ArtData = [&shell](const std::string& key) { return shell.Core().games.ArtData(key); };
}

webview::Options CarriedPageWindow::viewOptions(Liveness::Watch alive) {
  webview::Options o = baseOptions();
  o.ContextMenus = false;
  o.OnNavigationStarting = [](const std::string& uri, bool) {
    return !PanelNavigationAllowed(uri);
  };
  o.OnNewWindow = [](const std::string&, bool) { return true; };
  o.OnMessage = [this, alive](const std::string& text, const std::string&) {
    if (alive) message(text);
  };
  o.OnProcessFailed = [this, alive](int kind) {
    if (alive) processFailed(kind);
  };
  o.OnKey = [&shell = a, kept = keyKept_](int, std::uint32_t vk) {
    return kept(vk, shell.Desktop().KeyDown(platform::vk::kControl));
  };
  return o;
}

void CarriedPageWindow::load() {
  ready = false;
  feed.PageLoaded();
  view->NavigateToString(page_());
}

void CarriedPageWindow::viewMade() {
  load();
}

void CarriedPageWindow::dropView() {
  ViewWindow::dropView();
  ready = false;
  feed.PageLoaded();
}

void CarriedPageWindow::processFailed(int kind) {
  Logf("{}: у движка упал процесс (вид {})", this->kind().Name, kind);
  if (kind == 0) {
    a.Post([&shell = a, reason = fmt::format("процесс браузера ({})", this->kind().Name)] {
      shell.Browsers().Gone(reason);
    });
  } else if (kind == 1 || kind == 2) {
    later([this] {
      if (view) load();
    });
  }
}

}  // namespace quv
