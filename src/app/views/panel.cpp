#include "app/views/panel.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "app/views/pages.hpp"
#include "base/log.hpp"
#include "base/ui_thread.hpp"

namespace quv {
namespace {

constexpr const char* kClass = "QuvPanel";
constexpr const char* kTitle = "Quv — Связь";
constexpr webview::Rgb kBackground{14, 28, 64};
constexpr const char* kShown = R"({"type":"shown"})";

}  // namespace

Panel::Panel(Shell& shell) : a(shell) {
  // The last game's pictures travel to the page as data URLs behind the booster's art keys.
  feed.ArtData = [&shell](const std::string& key) { return shell.Core().games.ArtData(key); };
  a.Browsers().Register(*this, WindowOrder::Panel);
}

Panel::~Panel() {
  a.Browsers().Unregister(*this);
}

std::unique_ptr<Panel> Panel::Create(Shell& a) {
  platform::Desktop& d = a.Desktop();
  const std::uint32_t dpi = d.DPI(0);
  auto wnd = d.CreateWindow(platform::ws::kExTopmost | platform::ws::kExToolWindow, kClass, kTitle,
                            platform::ws::kPopup | platform::ws::kClipChildren, 0, 0,
                            platform::Scale(dpi, kPanelWidthCSS),
                            platform::Scale(dpi, kPanelHeightCSS), 0);
  if (!wnd) {
    Logf("окошко «Связи» не создалось: {}", wnd.error());
    return nullptr;
  }
  // The frame only changes the looks; a system that refuses it still shows the panel.
  (void)d.DarkFrame(*wnd, 52, 66, 106);
  std::unique_ptr<Panel> p(new Panel(a));
  p->hwnd = *wnd;
  return p;
}

void Panel::attach() {
  const Liveness::Watch alive = alive_.watch();
  a.Browsers().WithEnv([this, alive](std::shared_ptr<webview::Env> env) {
    if (!alive) return;
    webview::Options o;
    o.Background = kBackground;
    o.DevTools = a.Version() == "dev";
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
    o.OnKey = [&shell = a](int, std::uint32_t vk) {
      return PanelKeyHandled(vk, shell.Desktop().KeyDown(platform::vk::kControl));
    };
    auto started = env->NewView(hwnd, std::move(o), [this, alive](
                                                        std::shared_ptr<webview::WebView> v,
                                                        const std::string& error) {
      Logf("окошко «Связи»: браузер {}", error.empty() ? "<nil>" : error);
      if (!error.empty()) return;
      if (!alive || view) {
        if (v) v->Close();
        return;
      }
      view = std::move(v);
      if (!visible) view->SetVisible(false);
      ready = false;
      view->NavigateToString(PanelPage());
    });
    if (!started) Logf("окошко «Связи»: браузер {}", started.error());
  });
}

std::intptr_t Panel::Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  using namespace platform::msg;
  switch (message) {
    case kSize:
      if (view) view->Resize();
      return 0;
    case kActivate:
      if ((wParam & 0xFFFF) != platform::kWaInactive || !visible) {
        if (view) view->Focus();
      } else {
        // After the current message, and after the browser's own callback has returned.
        const Liveness::Watch alive = alive_.watch();
        a.Post([this, alive] {
          if (alive) hide();
        });
      }
      return 0;
    case kSetFocus:
      if (view && !focusing) {
        focusing = true;
        view->Focus();
        focusing = false;
      }
      return 0;
    case kClose:
      hide();
      return 0;
    case kEraseBackground:
      // Without a view (not made yet, or no browser) the class brush paints the window's colour.
      if (view) return 1;
      return a.Desktop().DefWindowProc(wnd, message, wParam, lParam);
    case kDpiChanged:
      place();
      return 0;
    default:
      return a.Desktop().DefWindowProc(wnd, message, wParam, lParam);
  }
}

void Panel::FromTray(std::optional<platform::Rect> icon) {
  if (icon) {
    anchor = *icon;
  } else {
    const auto cursor = a.Desktop().CursorPos().value_or(std::pair{0, 0});
    anchor = {cursor.first - 8, cursor.second - 8, cursor.first + 8, cursor.second + 8};
  }
  fromTray = true;
  anchorTray = true;
  show();
}

void Panel::At(const platform::Rect& rect) {
  anchor = rect;
  fromTray = false;
  anchorTray = false;
  show();
}

void Panel::show() {
  Logf("окошко «Связи»: у часов {}, якорь {{{} {} {} {}}}", anchorTray, anchor.Left, anchor.Top,
       anchor.Right, anchor.Bottom);
  visible = true;
  if (view) view->SetVisible(true);
  push(true);
  place();
  platform::Desktop& d = a.Desktop();
  d.ShowWindow(hwnd, platform::sw::kShow);
  (void)d.SetForegroundWindow(hwnd);
  if (view) {
    view->Focus();
    view->Post(kShown);
  }
  // A fresh status, then the entrances measured.
  a.Go([&shell = a] {
    shell.Core().model.Poll(shell.Life().WithCancel());
    shell.PingSoon(true);
  });
  a.TakeClipboard();
}

void Panel::hide() {
  if (!visible) return;
  visible = false;
  hiddenAt = a.Time().Steady();
  a.Desktop().ShowWindow(hwnd, platform::sw::kHide);
  a.Core().model.HideFound();
  if (view) view->SetVisible(false);
}

void Panel::Close() {
  if (view) view->Close();
  view.reset();
  if (hwnd != 0) a.Desktop().DestroyWindow(hwnd);
  hwnd = 0;
  visible = false;
}

void Panel::DropView() {
  if (!view) return;
  view->Close();
  view.reset();
  ready = false;
  feed.Force();
}

void Panel::place() {
  platform::Desktop& d = a.Desktop();
  const int cx = (anchor.Left + anchor.Right) / 2;
  const int cy = (anchor.Top + anchor.Bottom) / 2;
  const PanelBounds b =
      PanelPlace(anchor, anchorTray, d.WorkArea(cx, cy), d.DPI(hwnd), heightCSS);
  d.SetWindowPos(hwnd, platform::kTopmost, b.X, b.Y, b.Width, b.Height,
                 platform::swp::kNoActivate);
}

void Panel::post(std::string_view text) {
  if (view) view->Post(text);
}

void Panel::state(const View& v) {
  if (!view || !ready) return;
  for (const std::string& text :
       feed.State(Booster::ArtKeys(ViewJson(v)), PanelStateText(v, fromTray)))
    post(text);
}

void Panel::push(bool force) {
  if (force) feed.Force();
  state(a.Core().model.Snapshot());
}

void Panel::message(const std::string& text) {
  QUV_ON_UI_THREAD();
  const auto act = DecodePanelAction(text);
  if (!act) return;
  const std::string& what = act->A;
  Shell& app = a;
  Model& model = a.Core().model;
  const Liveness::Watch alive = alive_.watch();
  auto hideThen = [this, alive, &app](std::function<void()> then) {
    app.Post([this, alive, then = std::move(then)] {
      if (alive) hide();
      then();
    });
  };
  if (what == "add") {
    model.Add(act->Text, false);
  } else if (what == "quit") {
    app.Post([&app] { app.Quit(); });
  } else if (what == "size") {
    if (PanelHeightAccepted(act->H) && act->H != heightCSS) {
      heightCSS = static_cast<int>(act->H);
      if (visible) place();
    }
  } else if (what == "ping") {
    app.Go([&app] { app.PingSoon(true); });
  } else if (what == "play") {
    Logf("окошко «Связи»: «Играть» {}", act->Id);
    app.Go([&app, id = act->Id] {
      if (!app.Core().games.Play(id)) Logf("ускоритель: {} не запустилась", id);
    });
  } else if (what == "close") {
    app.Post([this, alive] {
      if (alive) hide();
    });
  } else if (what == "games") {
    app.Go([&model, on = act->On] { model.SetGames(on); });
  } else if (what == "ready") {
    ready = true;
    feed.PageLoaded();
    push(true);
    if (visible) post(kShown);
  } else if (what == "forget") {
    app.Core().settings->Update([](SettingsRecord& r) { r.ClipboardOff = true; });
    app.Go([&model] { model.ForgetSetup(); });
  } else if (what == "keepOn") {
    app.Go([&model, on = act->On] { model.SetKeepOn(on); });
  } else if (what == "toggle") {
    LogText("окошко «Связи»: кнопка");
    app.Go([&model] { model.Toggle(); });
  } else if (what == "choose") {
    app.Go([&model, id = act->Id] { model.Choose(id); });
  } else if (what == "cinema") {
    hideThen([&app] { app.ShowCinema(""); });
  } else if (what == "booster") {
    hideThen([&app] { app.ShowBooster(); });
  } else if (what == "cabinet") {
    LogText("окошко «Связи»: кабинет");
    hideThen([&app] { app.OpenCabinet(); });
  } else if (what == "refresh") {
    model.RefreshSetup();
  }
}

void Panel::processFailed(int kind) {
  Logf("окошко «Связи»: у движка упал процесс (вид {})", kind);
  const Liveness::Watch alive = alive_.watch();
  if (kind == 0) {
    a.Post([&shell = a] { shell.Browsers().Gone("процесс браузера (окошко «Связи»)"); });
  } else if (kind == 1 || kind == 2) {
    a.Post([this, alive] {
      if (!alive || !view) return;
      ready = false;
      view->NavigateToString(PanelPage());
    });
  }
}

}  // namespace quv
