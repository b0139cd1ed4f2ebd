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
// Posted by show, and again on "ready" if the panel is already visible, because a page still
// loading has missed the first one.
constexpr const char* kShown = R"({"type":"shown"})";

}  // namespace

Panel::Panel(Shell& shell)
    : CarriedPageWindow(shell, *this,
                        {.Class = kClass,
                         .Name = "окошко «Связи»",
                         .Order = WindowOrder::Panel,
                         .Background = kBackground},
                        PanelPage, PanelKeyHandled) {}

std::unique_ptr<Panel> Panel::Create(Shell& a) {
  platform::Desktop& d = a.Desktop();
  const std::uint32_t dpi = d.DPI(0);
  std::unique_ptr<Panel> p(new Panel(a));
  auto made = p->create(platform::ws::kExTopmost | platform::ws::kExToolWindow, kTitle,
                        platform::ws::kPopup | platform::ws::kClipChildren,
                        {0, 0, platform::Scale(dpi, kPanelWidthCSS),
                         platform::Scale(dpi, kPanelHeightCSS)});
  if (!made) {
    Logf("окошко «Связи» не создалось: {}", made.error());
    return nullptr;
  }
  // The frame only changes the looks; a system that refuses it still shows the panel.
  (void)d.DarkFrame(p->hwnd, 52, 66, 106);
  return p;
}

std::intptr_t Panel::Proc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  using namespace platform::msg;
  switch (message) {
    case kActivate:
      if ((wParam & 0xFFFF) != platform::kWaInactive || !visible) {
        if (view) view->Focus();
      } else {
        // After the current message, and after the browser's own callback has returned.
        later([this] { hide(); });
      }
      return 0;
    case kClose:
      hide();
      return 0;
    case kDpiChanged:
      place();
      return 0;
    default:
      return Common(wnd, message, wParam, lParam);
  }
}

void Panel::FromTray(std::optional<platform::Rect> icon) {
  if (icon) {
    anchor = *icon;
  } else {
    // Without an icon rectangle a 16-pixel square around the cursor stands in: a cursor at 500,400
    // gives 492,392,508,408. If the cursor cannot be read, the square is centred on 0,0.
    const auto cursor = a.Desktop().CursorPos().value_or(std::pair{0, 0});
    anchor = {cursor.first - 8, cursor.second - 8, cursor.first + 8, cursor.second + 8};
  }
  fromTray = true;
  anchorTray = true;
  show();
}

void Panel::At(const platform::Rect& rect) {
  // The anchor and both flags must be set before show: placement reads anchorTray, and the state
  // text carries fromTray.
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
  a.Go([&shell = a, ping = hooks_.PingSoon] {
    shell.Core().model.Poll(shell.Life().WithCancel());
    ping(true);
  });
  a.TakeClipboard();
}

void Panel::hide() {
  // A repeated hide must not move hiddenAt, which records when the panel really disappeared.
  if (!visible) return;
  visible = false;
  hiddenAt = a.Time().Steady();
  a.Desktop().ShowWindow(hwnd, platform::sw::kHide);
  a.Core().model.HideFound();
  if (view) view->SetVisible(false);
}

void Panel::Close() {
  destroy();
  visible = false;
}

void Panel::place() {
  platform::Desktop& d = a.Desktop();
  const int cx = (anchor.Left + anchor.Right) / 2;
  const int cy = (anchor.Top + anchor.Bottom) / 2;
  // The work area is looked up at the anchor's centre, so the panel lands on the anchor's monitor.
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
  const Liveness::Watch alive = watch();
  auto hideThen = [this, alive, &app](std::function<void()> then) {
    app.Post([this, alive, then = std::move(then)] {
      if (alive) hide();
      then();
    });
  };
  if (what == "add") {
    model.Add(act->Text, false);
  } else if (what == "quit") {
    app.Post(hooks_.Quit);
  } else if (what == "size") {
    if (PanelHeightAccepted(act->H) && act->H != heightCSS) {
      heightCSS = static_cast<int>(act->H);
      if (visible) place();
    }
  } else if (what == "ping") {
    app.Go([ping = hooks_.PingSoon] { ping(true); });
  } else if (what == "play") {
    Logf("окошко «Связи»: «Играть» {}", act->Id);
    app.Go([&app, id = act->Id] {
      if (!app.Core().games.Play(id)) Logf("ускоритель: {} не запустилась", id);
    });
  } else if (what == "close") {
    later([this] { hide(); });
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
    hideThen(hooks_.ShowBooster);
  } else if (what == "cabinet") {
    LogText("окошко «Связи»: кабинет");
    hideThen(hooks_.OpenCabinet);
  } else if (what == "refresh") {
    model.RefreshSetup();
  }
}

}  // namespace quv
