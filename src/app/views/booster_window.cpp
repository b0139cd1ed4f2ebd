#include "app/views/booster_window.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/booster/booster_view.hpp"
#include "app/settings.hpp"
#include "app/views/pages.hpp"
#include "app/views/panel_logic.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/ui_thread.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr const char* kClass = "QuvBooster";
constexpr const char* kTitle = "Quv — Ускоритель";
constexpr webview::Rgb kBackground{8, 18, 48};
constexpr std::uint32_t kStyle = platform::ws::kOverlappedWindow | platform::ws::kClipChildren;
constexpr int kWidthDIP = 1180, kHeightDIP = 780;
constexpr int kMinWidthDIP = 900, kMinHeightDIP = 620;
constexpr auto kHealthDeadline = 8s;
constexpr auto kArtDeadline = 60s;
constexpr const char* kDialogTitle = "Quv — выбери программу игры (.exe)";

// A letter's lower case as Windows compares file names: ASCII and the Cyrillic blocks (U+0400 to
// U+052F), whose paths are as common here as Latin ones.
char32_t lowerLetter(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 0x20;
  if (r >= 0x0400 && r <= 0x040F) return r + 0x50;
  if (r >= 0x0410 && r <= 0x042F) return r + 0x20;
  if (r == 0x04C0) return 0x04CF;
  const bool evenUpper = (r >= 0x0460 && r <= 0x0481) || (r >= 0x048A && r <= 0x04BF) ||
                         (r >= 0x04D0 && r <= 0x052F);
  if (evenUpper && r % 2 == 0) return r + 1;
  if (r >= 0x04C1 && r <= 0x04CE && r % 2 == 1) return r + 1;
  return r;
}

// The path in lower case; bytes that are not UTF-8 stay as they are.
std::string pathLower(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t at = pos;
    const char32_t r = DecodeRune(path, pos);
    const std::string_view bytes = path.substr(at, pos - at);
    if (r == 0xFFFD && bytes != "\xEF\xBF\xBD") {
      out += bytes;
    } else {
      AppendUtf8(out, lowerLetter(r));
    }
  }
  return out;
}

}  // namespace

// {"a":"conn","on":true} gives A "conn", On true and the rest empty. Unknown keys must be skipped
// to move the reader on; broken or trailing text gives nullopt.
std::optional<BoosterAction> DecodeBoosterAction(std::string_view text) {
  JsonReader r(text);
  BoosterAction act;
  const bool ok = r.Object([&](std::string_view key) {
    if (key == "a") act.A = r.String().value_or("");
    else if (key == "id") act.ID = r.String().value_or("");
    else if (key == "url") act.URL = r.String().value_or("");
    else if (key == "region") act.Region = r.String().value_or("");
    else if (key == "on") act.On = r.Bool().value_or(false);
    else r.Skip();
  });
  if (!ok || !r.Finish()) return std::nullopt;
  return act;
}

bool BoosterKeyHandled(std::uint32_t vk, bool ctrl) {
  constexpr std::uint32_t kF5 = 116;
  // Virtual-key codes of letters equal their capital ASCII codes, so 'R' (82) matches whatever the
  // Shift state; without Ctrl the letters go to the page.
  return vk == kF5 || (ctrl && (vk == 'R' || vk == 'P' || vk == 'F'));
}

std::string CustomGameID(std::string_view exe) {
  return "my-" + Sha256Hex(pathLower(exe)).substr(0, 10);
}

BoosterWindow::BoosterWindow(Shell& shell)
    : CarriedPageWindow(shell, *this,
                        {.Class = kClass,
                         .Name = "ускоритель",
                         .Order = WindowOrder::Booster,
                         .Background = kBackground,
                         .MinWidthDIP = kMinWidthDIP,
                         .MinHeightDIP = kMinHeightDIP},
                        BoosterPage, BoosterKeyHandled) {}

void BoosterWindow::showBooster() {
  platform::Desktop& d = a.Desktop();
  if (hwnd != 0) {
    if (d.Minimized(hwnd)) d.ShowWindow(hwnd, platform::sw::kRestore);
    (void)d.SetForegroundWindow(hwnd);
  } else {
    if (auto made = create(0, kTitle, kStyle, centred(kWidthDIP, kHeightDIP)); !made) {
      Logf("окно ускорителя не создалось: {}", made.error());
      return;
    }
    // Only the looks: a system that refuses them still shows the window.
    (void)d.DarkTitle(hwnd);
    (void)d.CaptionColor(hwnd, kBackground.Red, kBackground.Green, kBackground.Blue);
    d.ShowWindow(hwnd, platform::sw::kShowNormal);
    (void)d.SetForegroundWindow(hwnd);
    attachView();
    LogText("ускоритель: окно открыто");
  }
  boosterSoon(true);
}

std::intptr_t BoosterWindow::Proc(platform::Handle wnd, std::uint32_t message,
                                  std::uintptr_t wParam, std::intptr_t lParam) {
  using namespace platform::msg;
  switch (message) {
    case kActivate: {
      const std::intptr_t result = a.Desktop().DefWindowProc(wnd, message, wParam, lParam);
      if (view) {
        view->Post((wParam & 0xFFFF) != platform::kWaInactive ? R"({"type":"focus","on":true})"
                                                              : R"({"type":"focus","on":false})");
      }
      return result;
    }
    case kClose:
      close();
      return 0;
    default:
      return Common(wnd, message, wParam, lParam);
  }
}

void BoosterWindow::close() {
  if (hwnd == 0) return;
  destroy();
  hooks_.Closed();
  LogText("ускоритель: окно закрыто");
}

bool BoosterWindow::Visible() const {
  return hwnd != 0 && !hidden && a.Desktop().IsWindowVisible(hwnd);
}

void BoosterWindow::Render(const View&, const View&) {
  if (view && ready) state(a.Core().games.View());
}

void BoosterWindow::state(const BoosterView& v) {
  if (!view || !ready) return;
  const OrderedJson record = BoosterViewJson(v);
  OrderedJson message;
  message["type"] = "state";
  message["state"] = record;
  // Pictures first, once per page load, so that the state finds them.
  for (const std::string& text : feed.State(Booster::ArtKeys(record), WireEncode(message)))
    view->Post(text);
}

void BoosterWindow::boosterSoon(bool force) {
  Shell& shell = a;
  a.Go([&shell, force, render = hooks_.Render] {
    Core& core = shell.Core();
    core.games.Tick(force);
    if (core.model.Snapshot().Phase == kOn) core.model.WatchCore(shell.Life().WithTimeout(kHealthDeadline));
    core.games.LoadArt(shell.Life().WithTimeout(kArtDeadline));
    shell.Post(render);
  });
}

void BoosterWindow::message(const std::string& text) {
  QUV_ON_UI_THREAD();
  const auto act = DecodeBoosterAction(text);
  if (!act) return;
  Shell& shell = a;
  Core& core = a.Core();
  const std::string& what = act->A;
  if (what == "ready") {
    ready = true;
    feed.PageLoaded();
    const bool full = core.settings->Read([](const SettingsRecord& r) { return r.Effects; }) == "full";
    if (view) view->Post(full ? R"({"type":"effects","full":true})" : R"({"type":"effects","full":false})");
    a.Post(hooks_.Render);
  } else if (what == "conn") {
    // The window's liveness is taken here, on the UI thread: the task may end after the window.
    a.Go([this, alive = watch(), &shell, on = act->On] {
      Core& c = shell.Core();
      const Phase phase = c.model.Snapshot().Phase;
      const bool now = phase == kOn || phase == "starting";
      if (now != on) {
        Logf("ускоритель: связь → {}", on);
        c.model.Toggle();
      }
      shell.Post([this, alive] {
        if (alive) boosterSoon(false);
      });
    });
  } else if (what == "play") {
    Logf("ускоритель: «Играть» {}", act->ID);
    a.Go([&shell, id = act->ID] {
      if (!shell.Core().games.Play(id)) Logf("ускоритель: {} не запустилась", id);
    });
  } else if (what == "boost") {
    Logf("ускоритель: «Ускорить» {}", act->ID);
    a.Go([&shell, id = act->ID] {
      if (!shell.Core().games.Boost(shell.Life(), id)) Logf("ускоритель: {} не запустилась", id);
    });
  } else if (what == "games") {
    a.Go([&shell, on = act->On] { shell.Core().model.SetGames(on); });
  } else if (what == "region") {
    a.Go([this, alive = watch(), &shell, id = act->ID, region = act->Region] {
      if (!shell.Core().games.SetRegion(id, region)) return;
      Logf("ускоритель: регион {} → {}", id, region);
      shell.Post([this, alive] {
        if (alive) boosterSoon(false);
      });
    });
  } else if (what == "rmgame") {
    if (act->ID.size() >= 3 && act->ID.starts_with("my-"))
      later([this, id = act->ID] { removeCustomGame(id); });
  } else if (what == "addgame") {
    later([this] { addCustomGame(hwnd); });
  }
}

void BoosterWindow::addCustomGame(platform::Handle owner) {
  BoosterHost* host = a.Core().games.Host.get();
  if (!host) return;
  const auto path = host->OpenExe(owner, kDialogTitle);
  if (!path || path->empty()) return;
  const CustomGame game{.Id = CustomGameID(*path), .Name = host->ExeTitle(*path), .Exe = *path};
  bool added = false;
  a.Core().settings->Update([&](SettingsRecord& r) {
    const bool known = std::ranges::any_of(
        r.CustomGames, [&](const CustomGame& g) { return pathLower(g.Exe) == pathLower(game.Exe); });
    if (known || r.CustomGames.size() >= kMaxCustomGames) return;
    r.CustomGames.push_back(game);
    added = true;
  });
  if (!added) return;
  Logf("ускоритель: своя игра {}", Quote(game.Name));
  // The service hears of it with a restart: never on the UI thread.
  a.Go([&shell = a] { shell.Core().model.MyGamesChanged(); });
  boosterSoon(true);
}

void BoosterWindow::removeCustomGame(const std::string& id) {
  bool removed = false;
  a.Core().settings->Update([&](SettingsRecord& r) {
    const auto it = std::ranges::find(r.CustomGames, id, &CustomGame::Id);
    if (it == r.CustomGames.end()) return;
    r.CustomGames.erase(it);
    removed = true;
  });
  if (!removed) return;
  Logf("ускоритель: своя игра убрана {}", id);
  a.Go([&shell = a] { shell.Core().model.MyGamesChanged(); });
  boosterSoon(true);
}

}  // namespace quv
