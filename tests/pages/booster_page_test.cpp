// The carried booster page in a real browser: what each state shows and hides, the thresholds,
// the chart, the holds of its two buttons (on a moved page clock, never waited out), search,
// the region dialog, the shelf, what it refuses, the keyboard, and axe in every rendered state.
//
// States come from web/booster-states (the render script's fixtures), posted as the window
// posts them; the fixture's view, selection, search and dialog are reached by the page's own
// controls, as a user reaches them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/views/pages.hpp"
#include "axe.hpp"
#include "browser.hpp"

namespace quv {
namespace {

using nlohmann::json;
using test::EvalNow;

constexpr std::pair<int, int> kWindow{1180, 780};

json readJson(const std::string& path) {
  auto j = json::parse(test::Slurp(path), nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path;
  return j;
}
json fixture(std::string_view name) {
  return readJson(fmt::format("{}/booster-states/{}.json", QUV_WEB_DIR, name));
}

// The fixture's own games, then more up to n: from a dozen on the shelf is wider than the window.
json shelfOf(int n) {
  json s = fixture("04-ready")["state"];
  json cards = s["mine"];
  for (int i = static_cast<int>(cards.size()); i < n; ++i) {
    cards.push_back({{"id", fmt::format("game-{}", i)}, {"name", fmt::format("Игра {}", i)},
                     {"state", "installed"}, {"canPlay", true}});
  }
  s["mine"] = cards;
  s["all"] = cards;
  return s;
}

// The shelf's scrolling as the page laid it out, in CSS px.
struct Shelf {
  double left = 0, range = 0, visible = 0, track = 0, thumbLeft = 0, thumbWidth = 0;
  bool leftOff = false, rightOff = false, bar = false;
};

class BoosterPageInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser = test::Browser::Start(kWindow).release(); }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(browser, nullptr);
    browser->size = kWindow;
    view = test::NewView(*browser, rec.Options());
    ASSERT_NE(view, nullptr);
    load();
  }
  // A fresh page: nothing of an earlier state, selection, picture or hold is left. Loading
  // takes seconds here, so a test loads once and shows its states in the same page.
  void load() {
    rec.messages.clear();
    seen_ = 0;
    artSent_ = false;
    view->NavigateToString(BoosterPage());
    ASSERT_TRUE(browser->pump.RunUntil([&] { return rec.Heard(R"({"a":"ready"})"); }))
        << "the page did not say ready";
  }
  void TearDown() override {
    if (view) view->Close();
  }

  std::string eval(std::string_view script) { return EvalNow(*browser, *view, script); }
  void post(const json& message) {
    view->Post(message.dump());
    (void)eval("1");  // applied before the next script runs
  }
  void state(const json& s) { post({{"type", "state"}, {"state", s}}); }
  // The fixtures' pictures, once per page load, as the window sends each key once.
  void art() {
    static const json pictures = readJson(fmt::format("{}/booster-states/art.json", QUV_WEB_DIR));
    if (artSent_) return;
    artSent_ = true;
    for (const auto& [key, data] : pictures.items()) post({{"type", "art"}, {"key", key}, {"data", data}});
  }
  // The fixture as the window would send it, then its view, selection, search and dialog
  // through the page's own controls. What an earlier fixture left goes first: a state without
  // cards drops the selection and closes the dialog, the search is emptied, the boost view shown.
  json show(std::string_view name) {
    json f = fixture(name);
    state(json::object());
    eval(R"(document.getElementById("search").value = ""; document.getElementById("tab-boost").click(); 1)");
    art();
    post({{"type", "effects"}, {"full", f.value("effects", "") == "full"}});
    json s = f["state"];
    if (f.contains("sinceAgo")) s["hero"]["since"] = std::time(nullptr) - f["sinceAgo"].get<int>();
    state(s);
    const json drive = {{"sel", f.value("sel", "")}, {"view", f.value("view", "")},
                        {"search", f.value("search", "")}, {"modal", f.value("modal", false)},
                        {"mtab", f.value("mtab", "")}};
    EXPECT_EQ(eval(fmt::format(R"((() => {{ const f = {};
      const $ = (id) => document.getElementById(id);
      if (f.sel) {{
        let c = document.querySelector(`#shelf-row .card[data-id="${{f.sel}}"] .card-btn`);
        if (!c) {{ $("tab-all").click(); c = document.querySelector(`#lib-grid .card[data-id="${{f.sel}}"] .card-btn`); }}
        c.click();
      }}
      if (f.search) {{ $("search").value = f.search; $("search").dispatchEvent(new Event("input")); }}
      if (f.view === "all") $("tab-all").click();
      if (f.modal) $(f.mtab === "node" ? "sel-node" : "sel-region").click();
      return 1; }})())",
                               drive.dump())),
              "1")
        << name;
    settle();
    said();
    return f;
  }
  // Logos are read from their pictures on their own time: wait until the title shows.
  void settle() {
    EXPECT_TRUE(browser->pump.RunUntil([&] {
      return eval(R"(document.getElementById("title-name").style.visibility !== "hidden")") == "true";
    }));
  }

  // Shown: the element and every ancestor without the hidden attribute, and laid out.
  bool shown(std::string_view id) {
    return eval(fmt::format(R"((() => {{ const e = document.getElementById("{}");
      if (!e) return "missing"; return e.getClientRects().length > 0; }})())",
                            id)) == "true";
  }
  std::string text(std::string_view id) {
    const auto t = eval(fmt::format(R"(document.getElementById("{}").textContent)", id));
    return json::parse(t, nullptr, false).is_string() ? json::parse(t).get<std::string>() : t;
  }
  // The title as a reader gets it: the logo's alternative text, or the name.
  std::string title() {
    return json::parse(eval(R"((() => { const l = document.getElementById("title-logo");
      return l.hidden ? document.getElementById("title-name").textContent : "logo:" + l.alt; })())"))
        .get<std::string>();
  }
  bool disabled(std::string_view id) {
    return eval(fmt::format(R"(document.getElementById("{}").disabled)", id)) == "true";
  }
  std::string ids(std::string_view selector) {
    return json::parse(eval(fmt::format(
                           R"(JSON.stringify([...document.querySelectorAll("{}")].map((e) => e.dataset.id)))",
                           selector)))
        .get<std::string>();
  }
  // The selector goes inside double quotes: it uses single ones.
  void click(std::string_view selector) {
    EXPECT_EQ(eval(fmt::format(R"(document.querySelector("{}").click(); 1)", selector)), "1")
        << selector;
  }
  void type(std::string_view text) {
    eval(fmt::format(R"((() => {{ const s = document.getElementById("search"); s.value = {};
      s.dispatchEvent(new Event("input")); return 1; }})())",
                     json(text).dump()));
  }
  // Tab, awaited by the focus it moves: keys take their own way to the page, scripts another.
  void tab() {
    eval("window.__was = document.activeElement; 1");
    view->PressKey(9);
    EXPECT_TRUE(browser->pump.RunUntil([&] { return eval("document.activeElement !== window.__was") == "true"; }))
        << "Tab moved nothing";
  }
  // The page's clock moved on by ms (its holds and the play clock read it).
  void shiftClock(int ms) { eval(fmt::format("window.__quvTimeShift = {}; 1", ms)); }
  // The page's messages since the last call, once there are at least n of them.
  std::vector<std::string> said(std::size_t n = 0) {
    std::vector<std::string> out;
    auto collect = [&] {
      out.assign(rec.messages.begin() + static_cast<std::ptrdiff_t>(seen_), rec.messages.end());
      return out.size() >= n;
    };
    (void)eval("1");
    EXPECT_TRUE(browser->pump.RunUntil(collect)) << "fewer than " << n << " messages";
    seen_ = rec.messages.size();
    return out;
  }
  // Waits (real time, a few seconds at most) for the page to redraw itself.
  bool becomes(std::string_view id, std::string_view want) {
    return browser->pump.RunUntil([&] { return text(id) == want; }, std::chrono::seconds(4));
  }

  Shelf shelf() {
    const auto j = json::parse(eval(R"((() => { const $ = (id) => document.getElementById(id);
      const row = $("shelf-row"), bar = $("shelf-bar"), thumb = $("shelf-thumb");
      const t = thumb.getBoundingClientRect(), b = bar.getBoundingClientRect();
      return JSON.stringify({left: row.scrollLeft, range: row.scrollWidth - row.clientWidth,
        visible: row.clientWidth, track: b.width, thumbLeft: t.left - b.left, thumbWidth: t.width,
        leftOff: $("shelf-left").disabled, rightOff: $("shelf-right").disabled,
        bar: getComputedStyle(bar).visibility === "visible"}); })())"));
    const auto s = json::parse(j.get<std::string>());
    const auto d = [&](const char* k) { return s[k].get<double>(); };
    const auto b = [&](const char* k) { return s[k].get<bool>(); };
    return {d("left"), d("range"), d("visible"), d("track"), d("thumbLeft"), d("thumbWidth"),
            b("leftOff"), b("rightOff"), b("bar")};
  }
  // The bar and the arrows follow the row in an animation frame (after a redraw, or with the
  // row's scroll events, which go first in a frame): two frames on, they have.
  void nextFrames() {
    eval("window.__frames = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__frames = true; })); 1");
    EXPECT_TRUE(browser->pump.RunUntil([&] { return eval("window.__frames") == "true"; }));
  }
  void scrollShelf(double left) {
    eval(fmt::format(R"(document.getElementById("shelf-row").scrollLeft = {}; 1)", left));
  }

  static inline test::Browser* browser = nullptr;
  test::Recorder rec;
  std::shared_ptr<webview::CdpView> view;
  std::size_t seen_ = 0;
  bool artSent_ = false;
};

using Strings = std::vector<std::string>;

TEST_F(BoosterPageInBrowser, WithoutAStateItDrawsNothingAndOnlySaysReady) {
  EXPECT_FALSE(shown("app"));
  EXPECT_EQ(said(), (Strings{R"({"a":"ready"})"}));
  EXPECT_EQ(eval(R"(document.documentElement.classList.contains("lite"))"), "true");
  EXPECT_EQ(eval("document.title"), R"("Quv — Ускоритель")");
}

// What each rendered state shows; "-" is hidden.
struct Shows {
  std::string_view fixture, title, chip, line, button, waiting, region;
};

TEST_F(BoosterPageInBrowser, EachStateShowsItsTextsAndHidesTheRest) {
  const Shows rows[] = {
      {"01-no-setup", "Запусти игру — Quv ускорит её сам", "-",
       "Ускоритель работает с настройкой Quv: добавь её в «Связи»", "-", "Нет игровых серверов", "-"},
      {"02-no-game-servers", "logo:Звёздный рубеж", "Готова", "-", "Ускорить и играть", "Нет игровых серверов", "-"},
      {"03-missing-game", "logo:Гром арены", "Нет на компьютере", "Поставь её — Quv найдёт сам.", "-", "Ждём игру",
       "Авто"},
      {"04-ready", "logo:Звёздный рубеж", "Готова к ускорению", "-", "Запустить игру", "Ждём игру", "Европа"},
      {"05-connection-off", "logo:Звёздный рубеж", "Готова", "-", "Ускорить и играть", "Связь выключена", "Европа"},
      {"06-playing-choosing", "Северный ветер", "Запущена", "Игра запущена, выбираю самый быстрый игровой сервер…",
       "-", "Подбираю сервер", "Азия"},
      {"07-boosting-good", "logo:Звёздный рубеж", "Ускоряется", "-", "-", "-", "Европа"},
      {"09-boosting-bad", "Северный ветер", "Ускоряется", "-", "-", "-", "Азия · после игры"},
      {"13-own-game", "Мой шутер", "Готова к ускорению", "-", "Запустить игру", "Ждём игру", "Авто"},
  };
  auto textOrHidden = [&](std::string_view id) { return shown(id) ? text(id) : std::string("-"); };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fixture);
    show(r.fixture);
    EXPECT_TRUE(shown("boost-view"));
    EXPECT_FALSE(shown("library-view"));
    EXPECT_EQ(title(), r.title);
    EXPECT_EQ(textOrHidden("state-chip"), r.chip);
    EXPECT_EQ(textOrHidden("hero-line"), r.line);
    EXPECT_EQ(shown("btn-main") ? text("btn-main-text") : "-", r.button);
    EXPECT_EQ(textOrHidden("wait-head"), r.waiting);
    EXPECT_EQ(shown("figures"), r.waiting == "-");
    EXPECT_EQ(shown("selectors") ? text("sel-region-value") + (shown("sel-region-pending") ? text("sel-region-pending") : "")
                                 : "-",
              r.region);
  }

  // The play clock and the plate while a game runs.
  show("06-playing-choosing");
  EXPECT_EQ(text("plate-text"), "Игра идёт");
  EXPECT_TRUE(std::regex_match(text("clock"), std::regex(R"(00:0[12]:\d\d)"))) << text("clock");
  show("07-boosting-good");
  EXPECT_EQ(text("plate-text"), "Ускоряется");
  EXPECT_TRUE(std::regex_match(text("clock"), std::regex(R"(00:2[12]:\d\d)"))) << text("clock");
  EXPECT_EQ(text("fig-ms"), "42");
  EXPECT_EQ(text("q-rest"), " · в игре ≈ 54 мс");
  EXPECT_EQ(text("fig-loss"), "0,3%");
  EXPECT_EQ(text("wire-1-label"), "42 мс");  // the live delay while boosting
  EXPECT_EQ(eval(R"(document.querySelector('#shelf-row .card[data-id="star-frontier"] .badges').textContent)"),
            R"("ИдётEU")");
  // The loss is the service's share of lost checks, shown in per cent.
  {
    json s = show("07-boosting-good")["state"];
    for (const auto& [share, shown] : {std::pair{0.0, "0,0%"}, std::pair{0.25, "25,0%"},
                                       std::pair{1.0, "100,0%"}}) {
      s["hero"]["loss"] = share;
      state(s);
      EXPECT_EQ(text("fig-loss"), shown) << share;
    }
  }
  show("08-boosting-ok");
  EXPECT_EQ(text("q-rest"), " · до сервера Quv");
  EXPECT_EQ(text("fig-loss"), "1,2%");
  EXPECT_EQ(eval(R"(document.getElementById("title-logo").classList.contains("white"))"), "true")
      << "a dark logo is shown white";
  show("07-boosting-good");
  EXPECT_EQ(eval(R"(document.getElementById("title-logo").classList.contains("white"))"), "false");
  show("09-boosting-bad");
  EXPECT_EQ(text("fig-loss"), "—");
  EXPECT_EQ(text("q-rest"), " · в игре ≈ 276 мс");

  // The route before a game: the chosen region's legs, flags gone.
  show("04-ready");
  EXPECT_EQ(text("hop-node-label"), "Германия");
  EXPECT_EQ(text("wire-1-label"), "38 мс");
  EXPECT_EQ(text("wire-2-label"), "≈ 12 мс");
  EXPECT_EQ(text("hop-game-region"), "Европа");
  EXPECT_EQ(text("conn-word") + text("conn-server"), "Подключено · Авто · Германия");
  EXPECT_EQ(text("btn-conn"), "Отключить");
  EXPECT_EQ(text("shelf-count"), "4");
  EXPECT_EQ(ids("#shelf-row .card"), R"(["star-frontier","ash-lands","north-wind","cube-world"])");
  show("01-no-setup");
  EXPECT_EQ(text("hop-node-label"), "Сервер Quv");
  EXPECT_EQ(text("btn-conn"), "Включить");
  EXPECT_EQ(text("shelf-count"), "0");
  EXPECT_EQ(text("wire-1-label"), "");

  // The library and the dialog from their fixtures.
  show("10-library-search");
  EXPECT_FALSE(shown("boost-view"));
  EXPECT_TRUE(shown("library-view"));
  EXPECT_EQ(ids("#lib-grid .card"),
            R"(["star-frontier","ash-lands","north-wind","arena-thunder","sky-race"])");
  EXPECT_EQ(text("lib-note"), "Quv ускоряется 8 игр");
  show("12-node-dialog");
  EXPECT_TRUE(shown("dlg"));
  EXPECT_TRUE(shown("dlg-node"));
  EXPECT_FALSE(shown("dlg-reg"));
  EXPECT_EQ(text("node-pick"), "Германия · 38 мс");
}

// The delay's quality: good up to 80 ms, ok up to 150, bad above, each in its colour.
TEST_F(BoosterPageInBrowser, DelayQualityHasItsThresholdsAndColours) {
  struct Row {
    int ms;
    std::string_view cls, word, color;
  };
  const Row rows[] = {
      {1, "good", "отлично", "rgb(115, 235, 158)"},  {80, "good", "отлично", "rgb(115, 235, 158)"},
      {81, "ok", "нормально", "rgb(255, 201, 64)"},  {150, "ok", "нормально", "rgb(255, 201, 64)"},
      {151, "bad", "высокий", "rgb(255, 158, 140)"}, {900, "bad", "высокий", "rgb(255, 158, 140)"},
  };
  json s = fixture("07-boosting-good")["state"];
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ms);
    s["hero"]["ms"] = r.ms;
    state(s);
    EXPECT_EQ(text("fig-ms"), std::to_string(r.ms));
    EXPECT_EQ(eval(R"(document.getElementById("fig-quality").className)"), json(r.cls).dump());
    EXPECT_EQ(text("q-word"), r.word);
    EXPECT_EQ(eval(R"(getComputedStyle(document.getElementById("q-word")).color)"), json(r.color).dump());
  }
  // No delay yet while boosting: no figures, the waiting panel instead.
  s["hero"].erase("ms");
  state(s);
  EXPECT_FALSE(shown("figures"));
  EXPECT_TRUE(shown("waiting"));
}

// One value (or none) in the history: the current delay twice, a flat line through the
// middle of the range max(0, v − 0.6·12) … v + 0.6·12.
TEST_F(BoosterPageInBrowser, ChartOfOneValueIsFlatThroughTheMiddle) {
  json s = fixture("07-boosting-good")["state"];
  for (const json& spark : {json::array({57}), json::array()}) {
    SCOPED_TRACE(spark.dump());
    s["hero"]["ms"] = 57;
    s["hero"]["spark"] = spark;
    state(s);
    EXPECT_EQ(eval(R"(document.getElementById("chart").dataset.values)"), R"("[57,57]")");
    const auto range = json::parse(json::parse(eval(R"(document.getElementById("chart").dataset.range)")).get<std::string>());
    EXPECT_NEAR(range[0].get<double>(), 49.8, 1e-9);
    EXPECT_NEAR(range[1].get<double>(), 64.2, 1e-9);
    EXPECT_EQ(text("fig-spread"), "±0 мс");
    // Alpha along the middle row on the left and the right (the line), and clear above it.
    const auto alpha = json::parse(eval(R"((() => { const c = document.getElementById("chart");
      const x = c.getContext("2d"); const mid = Math.round(c.height / 2), k = c.width / c.clientWidth;
      const at = (px, py) => x.getImageData(Math.round(px * k), py, 1, 1).data[3];
      return [at(20, mid), at(c.clientWidth / 2, mid), at(c.clientWidth - 40, mid),
              at(c.clientWidth / 2, mid - Math.round(14 * k))]; })())"));
    ASSERT_TRUE(alpha.is_array()) << alpha;
    EXPECT_GT(alpha[0].get<int>(), 60);
    EXPECT_GT(alpha[1].get<int>(), 60);
    EXPECT_GT(alpha[2].get<int>(), 150);  // the line brightens to the right
    EXPECT_LT(alpha[3].get<int>(), 30);
  }
  // Only the last 40 values are charted.
  json long_spark = json::array();
  for (int i = 0; i < 45; ++i) long_spark.push_back(100 + i);
  s["hero"]["spark"] = long_spark;
  state(s);
  const auto values = json::parse(json::parse(eval(R"(document.getElementById("chart").dataset.values)")).get<std::string>());
  ASSERT_EQ(values.size(), 40u);
  EXPECT_EQ(values.front(), 105);
  EXPECT_EQ(text("fig-spread"), "±20 мс");
}

// "Ускорить и играть" sends "boost" and reads "Включаю…" until boosting begins, for 26 s at
// most; with the connection ready it sends "play" and holds nothing.
TEST_F(BoosterPageInBrowser, BoostHoldsTheButtonUntilBoostingAtMost26Seconds) {
  const json off = fixture("05-connection-off")["state"];
  state(off);
  said();
  click("#btn-main");
  EXPECT_EQ(said(1), (Strings{R"({"a":"boost","id":"star-frontier"})"}));
  EXPECT_EQ(text("btn-main-text"), "Включаю…");
  EXPECT_TRUE(disabled("btn-main"));
  click("#btn-main");  // disabled: nothing more is sent
  shiftClock(25'500);
  state(off);
  EXPECT_EQ(text("btn-main-text"), "Включаю…");
  shiftClock(26'100);  // no new state: the page redraws itself
  EXPECT_TRUE(becomes("btn-main-text", "Ускорить и играть"));
  EXPECT_FALSE(disabled("btn-main"));
  EXPECT_EQ(said(), Strings{});

  // Boosting begins: the plate replaces the button, and the hold is over for good.
  click("#btn-main");
  EXPECT_EQ(said(1), (Strings{R"({"a":"boost","id":"star-frontier"})"}));
  json boosting = fixture("07-boosting-good")["state"];
  state(boosting);
  EXPECT_FALSE(shown("btn-main"));
  EXPECT_TRUE(shown("plate"));
  state(off);
  EXPECT_EQ(text("btn-main-text"), "Ускорить и играть");
  EXPECT_FALSE(disabled("btn-main"));

  // Ready: "play", no hold.
  state(fixture("04-ready")["state"]);
  said();
  click("#btn-main");
  EXPECT_EQ(said(1), (Strings{R"({"a":"play","id":"star-frontier"})"}));
  EXPECT_EQ(text("btn-main-text"), "Запустить игру");
  EXPECT_FALSE(disabled("btn-main"));
}

// The connection button asks for the opposite of on-or-busy and holds until the state follows,
// 20 s at most.
TEST_F(BoosterPageInBrowser, ConnectionButtonHeldUntilTheStateFollowsAtMost20Seconds) {
  json s = fixture("05-connection-off")["state"];
  state(s);
  said();
  click("#btn-conn");
  EXPECT_EQ(said(1), (Strings{R"({"a":"conn","on":true})"}));
  EXPECT_EQ(text("btn-conn"), "Включаю…");
  EXPECT_TRUE(disabled("btn-conn"));
  state(s);  // the state does not follow
  shiftClock(19'500);
  state(s);
  EXPECT_EQ(text("btn-conn"), "Включаю…");
  shiftClock(20'100);
  EXPECT_TRUE(becomes("btn-conn", "Включить"));
  EXPECT_FALSE(disabled("btn-conn"));

  // The state follows: busy counts as on.
  click("#btn-conn");
  EXPECT_EQ(said(1), (Strings{R"({"a":"conn","on":true})"}));
  s["conn"] = {{"on", false}, {"busy", true}, {"word", "Подключаю"}};
  state(s);
  EXPECT_EQ(text("btn-conn"), "Отключить");
  EXPECT_FALSE(disabled("btn-conn"));
  click("#btn-conn");
  EXPECT_EQ(said(1), (Strings{R"({"a":"conn","on":false})"}));
  EXPECT_EQ(text("btn-conn"), "Отключаю…");
  s["conn"] = {{"on", false}, {"word", "Выключено"}};
  state(s);
  EXPECT_EQ(text("btn-conn"), "Включить");
}

TEST_F(BoosterPageInBrowser, SearchSwitchesToTheLibraryAndFiltersByName) {
  show("04-ready");
  type("ГРОМ");
  EXPECT_FALSE(shown("boost-view"));
  EXPECT_TRUE(shown("library-view"));
  EXPECT_EQ(eval(R"(document.getElementById("tab-all").getAttribute("aria-current"))"), R"("page")");
  EXPECT_EQ(ids("#lib-grid .card"), R"(["arena-thunder"])");
  EXPECT_EQ(eval(R"(document.querySelector("#lib-grid .card-line").textContent)"), R"("нет на компьютере")");
  EXPECT_FALSE(shown("lib-empty"));
  type("мир");
  EXPECT_EQ(eval(R"(document.querySelector("#lib-grid .card-line").textContent)"), R"("нашлась на компьютере")");
  // Typed keys reach the field like any other input.
  type("");
  eval(R"(document.getElementById("search").focus(); 1)");
  for (int i = 0; i < 3; ++i) view->PressKey('Z');
  EXPECT_TRUE(browser->pump.RunUntil([&] { return shown("lib-empty"); }));
  EXPECT_EQ(ids("#lib-grid .card"), "[]");
  EXPECT_EQ(text("lib-empty"), "Такой игры нет в каталоге — добавь её сам: «Своя игра» в «Ускорителе».");
  // An empty search shows every card; picking one goes back to the boost view with it.
  type("");
  EXPECT_NE(ids("#lib-grid .card").find("fortress"), std::string::npos);
  click("#lib-grid .card[data-id='north-wind'] .card-btn");
  EXPECT_TRUE(shown("boost-view"));
  EXPECT_EQ(title(), "Северный ветер");
  EXPECT_EQ(said(), Strings{});
}

TEST_F(BoosterPageInBrowser, RegionDialogSendsOnlyAChangedPick) {
  show("04-ready");
  said();
  const auto open = [&](std::string_view pick) {
    click("#sel-region");
    EXPECT_TRUE(shown("dlg"));
    if (!pick.empty()) click(fmt::format("#reg-list .pill[data-id='{}']", pick));
  };
  open("");
  EXPECT_EQ(ids("#reg-list .pill"), R"(["auto","eu","asia"])");  // the hero's options: no "ru"
  EXPECT_EQ(ids("#reg-list .pill[aria-checked='true']"), R"(["eu"])");
  EXPECT_EQ(ids("#reg-list .pill:has(.pill-tag)"), R"(["eu"])");  // ≈ 50 beats ≈ 135
  EXPECT_EQ(eval(R"(document.querySelector('#reg-list .pill[data-id="asia"]').textContent)"),
            R"("Азия≈ 135 мсКазахстан 71 → Азия 64 мс")");
  EXPECT_EQ(eval(R"(document.querySelector('#reg-list .pill[data-id="auto"]').textContent)"),
            R"("Авто38 мсчерез Германия · сервер выберет игра")");
  EXPECT_EQ(eval(R"([...document.querySelectorAll("#dlg-notes p")].map((p) => p.textContent).join("|"))"),
            R"("Связь на секунду переподключится.|Quv меняет путь, а не сервер игры. Если в самой игре есть выбор сервера — выбери там тот же регион.")");
  click("#dlg-apply");  // unchanged
  EXPECT_FALSE(shown("dlg"));
  open("asia");
  click("#dlg-cancel");
  open("asia");
  click("#dlg-close");
  open("asia");
  view->PressKey(27);
  EXPECT_TRUE(browser->pump.RunUntil([&] { return !shown("dlg"); }));
  open("asia");
  eval(R"(document.getElementById("dlg-back").dispatchEvent(new MouseEvent("click", {bubbles: true})); 1)");
  EXPECT_FALSE(shown("dlg"));
  EXPECT_EQ(said(), Strings{}) << "closing without a change sends nothing";
  EXPECT_EQ(text("sel-region-value"), "Европа");

  open("asia");
  click("#dlg-apply");
  EXPECT_EQ(said(1), (Strings{R"({"a":"region","id":"star-frontier","region":"asia"})"}));
  EXPECT_EQ(text("sel-region-value"), "Азия");

  // A card that may go directly gets "ru" from the state's options; "auto" is sent as "auto"
  // and the card then reads automatic.
  click("#shelf-row .card[data-id='cube-world'] .card-btn");
  open("");
  EXPECT_EQ(ids("#reg-list .pill"), R"(["auto","eu","asia","ru"])");
  EXPECT_EQ(eval(R"(document.querySelector('#reg-list .pill[data-id="ru"]').textContent)"),
            R"("Россия · напрямуюнапрямуюмимо серверов Quv")");
  click("#reg-list .pill[data-id='auto']");
  click("#dlg-apply");
  EXPECT_EQ(said(1), (Strings{R"({"a":"region","id":"cube-world","region":"auto"})"}));
  EXPECT_EQ(text("sel-region-value"), "Авто");
  click("#shelf-row .card[data-id='ash-lands'] .card-btn");
  open("");
  EXPECT_EQ(ids("#reg-list .pill"), R"(["auto","eu","asia"])");
  click("#dlg-cancel");

  // Without legs the first note says when they come; while the game runs, the second says so.
  show("05-connection-off");
  click("#sel-node");
  EXPECT_TRUE(shown("dlg-node"));
  EXPECT_EQ(eval(R"(document.querySelector("#dlg-notes p").textContent)"),
            R"("Пинг и путь появятся, когда связь и «Игры» включены.")");
  EXPECT_EQ(eval(R"(document.querySelector('#reg-list .pill[data-id="auto"] .pill-line').textContent)"),
            R"("игра выберет сама")");
  click("#dlg-cancel");
  show("09-boosting-bad");
  click("#sel-region");
  EXPECT_EQ(eval(R"(document.querySelectorAll("#dlg-notes p")[0].textContent)"),
            R"("Игра идёт — регион сменится, когда закроешь её, иначе она оборвётся.")");
  EXPECT_EQ(said(), Strings{});
}

TEST_F(BoosterPageInBrowser, ShelfSelectsRemovesAndAdds) {
  show("13-own-game");
  said();
  EXPECT_EQ(ids("#shelf-row .card:has(.card-rm)"), R"(["my-3f9a1c02de"])");
  EXPECT_EQ(eval(R"(document.querySelector(".card-rm").title)"), R"("Убрать")");
  click("#shelf-row .card-rm");
  EXPECT_EQ(said(1), (Strings{R"({"a":"rmgame","id":"my-3f9a1c02de"})"}));
  EXPECT_EQ(title(), "Мой шутер");
  click("#shelf-row .card[data-id='north-wind'] .card-btn");
  EXPECT_EQ(title(), "Северный ветер");
  EXPECT_EQ(ids("#shelf-row .card.selected"), R"(["north-wind"])");
  click("#btn-addgame");
  EXPECT_EQ(said(1), (Strings{R"({"a":"addgame"})"}));
  // Missing games are dimmed in the library; a missing selection shows why it cannot play.
  click("#tab-all");
  EXPECT_EQ(ids("#lib-grid .card.missing"), R"(["arena-thunder","sky-race","deep-mines","fortress"])");
  EXPECT_EQ(ids("#lib-grid .card:has(.card-tile:not([hidden]))"), R"(["my-3f9a1c02de","fortress"])");
  // With no games of the user's own, the shelf shows every card.
  json s = fixture("04-ready")["state"];
  s["mine"] = json::array();
  state(s);
  click("#tab-boost");
  EXPECT_EQ(text("shelf-count"), "0");
  EXPECT_EQ(eval(R"(document.querySelectorAll("#shelf-row .card").length)"), "8");
}

// The arrows page by the row's width less 120 px, so a card or so stays in view; each is off at
// its end, and both (with no bar) while everything fits.
TEST_F(BoosterPageInBrowser, ShelfArrowsPageByTheRowLessAMargin) {
  show("04-ready");
  nextFrames();
  const Shelf fits = shelf();
  EXPECT_LE(fits.range, 1) << "four games fit";
  EXPECT_TRUE(fits.leftOff);
  EXPECT_TRUE(fits.rightOff);
  EXPECT_FALSE(fits.bar);

  state(shelfOf(30));
  nextFrames();
  const Shelf start = shelf();
  const double step = start.visible - 120;
  ASSERT_GT(start.range, 2 * step + 1) << "the fixture must page twice short of its end";
  EXPECT_TRUE(start.leftOff);
  EXPECT_FALSE(start.rightOff);
  EXPECT_TRUE(start.bar);
  const std::pair<std::string_view, int> clicks[] = {
      {"#shelf-right", 1}, {"#shelf-right", 2}, {"#shelf-left", 1}, {"#shelf-left", 0}};
  for (const auto& [arrow, pages] : clicks) {
    SCOPED_TRACE(fmt::format("{} to page {}", arrow, pages));
    // Where the smooth scroll comes to rest: on its way it passes every place between.
    eval(R"(window.__rest = null; document.getElementById("shelf-row").addEventListener("scrollend",
      (e) => { window.__rest = e.target.scrollLeft; }, {once: true}); 1)");
    click(arrow);
    ASSERT_TRUE(browser->pump.RunUntil([&] { return eval("window.__rest !== null") == "true"; }));
    EXPECT_NEAR(std::stod(eval("window.__rest")), pages * step, 0.5);
    const Shelf s = shelf();  // the last scroll event comes before the rest
    EXPECT_EQ(s.leftOff, pages == 0);
    EXPECT_FALSE(s.rightOff);
  }
  scrollShelf(start.range);
  nextFrames();
  const Shelf end = shelf();
  EXPECT_NEAR(end.left, start.range, 1);
  EXPECT_FALSE(end.leftOff);
  EXPECT_TRUE(end.rightOff);
}

// An upright wheel over a shelf that overflows scrolls it sideways, and the page takes it from
// the browser; a wheel no more upright than sideways, or one over a shelf that fits, stays the
// browser's own.
TEST_F(BoosterPageInBrowser, ShelfTurnsAnUprightWheelSideways) {
  struct Row {
    int games;
    double dx, dy;
    double moved;  // from 300, or from 0 on a shelf that fits
    bool taken;    // the default action prevented
  };
  const Row rows[] = {
      {30, 0, 100, 100, true},  {30, 0, -100, -100, true}, {30, 20, 90, 90, true},
      {30, 90, 20, 0, false},   {30, 60, 60, 0, false},    {30, -60, -60, 0, false},
      {4, 0, 100, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(fmt::format("{} games, wheel {} {}", r.games, r.dx, r.dy));
    state(shelfOf(r.games));
    scrollShelf(300);
    const double from = shelf().left;
    ASSERT_NEAR(from, r.games > 4 ? 300 : 0, 1);
    EXPECT_EQ(eval(fmt::format(R"(!document.getElementById("shelf-row").dispatchEvent(new WheelEvent("wheel",
      {{deltaX: {}, deltaY: {}, deltaMode: 0, bubbles: true, cancelable: true}})))",
                               r.dx, r.dy)),
              r.taken ? "true" : "false");
    EXPECT_NEAR(shelf().left, from + r.moved, 1);
  }
}

// The thumb is as wide as the share of the row in view, 40 px at least, and runs from the bar's
// start to its end; at the least width it still ends where the bar ends.
TEST_F(BoosterPageInBrowser, ShelfThumbIsTheShareInViewAtLeast40Px) {
  for (const int games : {12, 30, 400}) {
    SCOPED_TRACE(fmt::format("{} games", games));
    state(shelfOf(games));
    scrollShelf(0);
    nextFrames();
    const Shelf start = shelf();
    ASSERT_GT(start.range, 0);
    EXPECT_TRUE(start.bar);
    const double share = start.track * start.visible / (start.range + start.visible);
    if (games == 400) EXPECT_LT(share, 40) << "the fixture must need the least width";
    else EXPECT_GT(share, 40) << "the fixture must show the share";
    EXPECT_NEAR(start.thumbWidth, std::max(40.0, share), 0.5);
    EXPECT_NEAR(start.thumbLeft, 0, 0.5);
    scrollShelf(start.range / 2);
    nextFrames();
    const Shelf mid = shelf();
    EXPECT_NEAR(mid.thumbLeft, (mid.track - mid.thumbWidth) * mid.left / mid.range, 0.5);
    scrollShelf(start.range);
    nextFrames();
    const Shelf end = shelf();
    EXPECT_NEAR(end.thumbWidth, start.thumbWidth, 0.5);
    EXPECT_NEAR(end.thumbLeft + end.thumbWidth, end.track, 0.5) << "the thumb ends with the bar";
  }
}

// A state that changes what the shelf shows builds its cards again: the row stays where the
// user scrolled it, and so does the thumb, even with the focus on a card now out of view (the
// new card gets it back without scrolling to it).
TEST_F(BoosterPageInBrowser, ShelfKeepsItsScrollAcrossStates) {
  json s = shelfOf(30);
  state(s);
  eval(R"(document.querySelector('#shelf-row .card[data-id="ash-lands"] .card-btn').focus(); 1)");
  scrollShelf(700);
  nextFrames();
  const Shelf before = shelf();
  ASSERT_NEAR(before.left, 700, 1);
  ASSERT_GT(before.thumbLeft, 0);
  eval(R"(document.querySelector("#shelf-row .card").dataset.old = "1"; 1)");
  s["mine"][2]["note"] = "запущена";
  s["all"] = s["mine"];
  state(s);
  ASSERT_EQ(eval(R"(document.querySelector("#shelf-row .card").dataset.old === undefined)"), "true")
      << "the cards were not built again: the test shows nothing";
  EXPECT_EQ(eval(R"(document.activeElement.closest(".card")?.dataset.id)"), R"("ash-lands")");
  nextFrames();
  EXPECT_NEAR(shelf().left, 700, 1);
  EXPECT_NEAR(shelf().thumbLeft, before.thumbLeft, 0.5);
  // Through the library and back, and a state that changes nothing.
  click("#tab-all");
  click("#tab-boost");
  state(s);
  nextFrames();
  EXPECT_NEAR(shelf().left, 700, 1);
  EXPECT_NEAR(shelf().thumbLeft, before.thumbLeft, 0.5);
}

// The waiting panel says the first thing missing: game servers, the connection, "Игры"; then,
// while the game runs, whether it goes past the service's servers or a server is being found.
TEST_F(BoosterPageInBrowser, WaitingPanelSaysTheFirstThingMissing) {
  struct Row {
    std::string_view fixture;
    bool gamesOn;
    std::string_view legs;  // the running game's: "direct", through a "node", or none
    std::string_view pick;  // a card chosen on the shelf
    std::string_view head, text;
  };
  const Row rows[] = {
      {"04-ready", false, "", "", "«Игры» выключены", "Игры идут, как всё остальное. «Ускорить и играть» включит их."},
      {"05-connection-off", false, "", "", "Связь выключена", "«Ускорить и играть» включит связь и запустит игру."},
      {"06-playing-choosing", true, "direct", "", "Напрямую",
       "Игра идёт мимо наших серверов — к её серверам в России так ближе."},
      {"06-playing-choosing", false, "direct", "", "«Игры» выключены",
       "Игры идут, как всё остальное. «Ускорить и играть» включит их."},
      {"06-playing-choosing", true, "node", "", "Подбираю сервер",
       "Quv выбирает самый быстрый игровой сервер — пинг появится здесь."},
      // A game that goes directly, chosen before it runs: its way is only a plan yet.
      {"04-ready", true, "", "cube-world", "Ждём игру",
       "Запусти игру — здесь появятся пинг и потери. Остальной интернет идёт как обычно."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(fmt::format("{}, games {}, legs {}, pick {}", r.fixture, r.gamesOn, r.legs, r.pick));
    json s = fixture(r.fixture)["state"];
    s["gamesOn"] = r.gamesOn;
    if (r.legs == "direct") s["hero"]["legs"] = {{"direct", true}};
    if (r.legs == "node") s["hero"]["legs"] = {{"node", "Казахстан"}, {"nodeMs", 71}};
    state(json::object());  // no earlier pick
    state(s);
    if (!r.pick.empty()) {
      click(fmt::format("#shelf-row .card[data-id='{}'] .card-btn", r.pick));
      ASSERT_EQ(text("wire-1-label"), "напрямую") << "the pick must go directly";
    }
    EXPECT_TRUE(shown("waiting"));
    EXPECT_EQ(text("wait-head"), r.head);
    EXPECT_EQ(text("wait-text"), r.text);
  }
}

// The beta note under the main button, the same in every state of the boost view.
TEST_F(BoosterPageInBrowser, BetaNoteSaysThePriceNowAndAfter) {
  for (const auto* name : {"01-no-setup", "04-ready", "07-boosting-good"}) {
    SCOPED_TRACE(name);
    show(name);
    EXPECT_TRUE(shown("beta"));
    EXPECT_EQ(eval(R"(JSON.stringify([...document.querySelector("#beta .beta-row").children]
      .map((e) => e.textContent).filter((t) => t)))"),
              json(R"(["БЕТА-ТЕСТ","сейчас","0 ₽","после теста","249 ₽/мес"])").dump());
    EXPECT_EQ(eval(R"(document.querySelector("#beta p").textContent)"),
              R"("Пинг может колебаться — за него мы не отвечаем.")");
    EXPECT_EQ(eval(R"(document.getElementById("beta").title)"),
              R"("Пинг зависит от провайдера, сервера игры и загрузки наших серверов")");
  }
  click("#tab-all");
  EXPECT_FALSE(shown("beta"));
}

// Each card names its game's region in a badge (EU, ASIA, RU; nothing for automatic or an
// unknown one), after "Идёт" on the running game, on the shelf and in the library alike.
TEST_F(BoosterPageInBrowser, CardsBadgeTheirRegion) {
  struct Row {
    std::string_view fixture, list, id, badges;
  };
  const Row rows[] = {
      {"04-ready", "shelf-row", "star-frontier", R"(["EU"])"},
      {"04-ready", "shelf-row", "ash-lands", "[]"},
      {"04-ready", "shelf-row", "north-wind", R"(["ASIA"])"},
      {"04-ready", "shelf-row", "cube-world", R"(["RU"])"},
      {"04-ready", "lib-grid", "north-wind", R"(["ASIA"])"},
      {"04-ready", "lib-grid", "cube-world", R"(["RU"])"},
      {"04-ready", "lib-grid", "deep-mines", R"(["ASIA"])"},  // missing, still badged
      {"06-playing-choosing", "shelf-row", "north-wind", R"(["Идёт","ASIA"])"},
  };
  const auto badges = [&](std::string_view list, std::string_view id) {
    return json::parse(eval(fmt::format(R"(JSON.stringify([...document.querySelectorAll(
      '#{} .card[data-id="{}"] .badges .badge')].map((b) => b.textContent)))",
                                        list, id)))
        .get<std::string>();
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(fmt::format("{} {} {}", r.fixture, r.list, r.id));
    show(r.fixture);
    if (r.list == "lib-grid") click("#tab-all");
    EXPECT_EQ(badges(r.list, r.id), r.badges);
  }
  json s = fixture("04-ready")["state"];
  s["mine"][2]["region"] = "us";
  s["mine"][3]["region"] = "auto";
  state(s);
  click("#tab-boost");
  EXPECT_EQ(badges("shelf-row", "north-wind"), "[]");
  EXPECT_EQ(badges("shelf-row", "cube-world"), "[]");
}

// Pictures only from "quv-art:" keys whose data is a data:image/ URL; anything else, even a
// data URL in the state itself, shows nothing.
TEST_F(BoosterPageInBrowser, RefusesForeignPicturesAndNonJson) {
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
  view->Post("not json");
  post({{"type", "art"}, {"key", "https://x/a.png"}, {"data", png}});
  post({{"type", "art"}, {"key", "quv-art:90"}, {"data", "javascript:alert(1)"}});
  post({{"type", "art"}, {"key", "quv-art:91"}, {"data", png}});
  json s = fixture("04-ready")["state"];
  s["hero"]["art"] = "quv-art:90";
  s["hero"]["logo"] = png;
  for (auto* list : {&s["mine"], &s["all"]}) {
    for (auto& c : *list) {
      if (c["id"] == "star-frontier") c["cover"] = "https://example.com/c.png";
    }
  }
  state(s);
  settle();
  const auto bg = [&] {
    return eval(R"([...document.querySelectorAll(".bg-layer.on")].map((l) => l.style.backgroundImage).join(""))");
  };
  EXPECT_EQ(bg(), R"("")");
  EXPECT_EQ(title(), "Звёздный рубеж");
  EXPECT_EQ(eval(R"(document.querySelector('#shelf-row .card[data-id="star-frontier"] .card-cover').hidden)"), "true");
  s["hero"]["art"] = "quv-art:91";
  state(s);
  EXPECT_NE(bg().find("data:image/png"), std::string::npos);
  EXPECT_FALSE(shown("dlg"));
  EXPECT_EQ(said().size(), 1u) << "only ready";
}

TEST_F(BoosterPageInBrowser, EffectsLevelsAndTheClockAtRest) {
  show("07-boosting-good");
  const auto blur = [&] { return eval(R"(getComputedStyle(document.getElementById("game-card")).backdropFilter)"); };
  EXPECT_EQ(blur(), R"js("blur(24px) saturate(1.4)")js");
  post({{"type", "effects"}, {"full", false}});
  EXPECT_EQ(eval(R"(document.documentElement.classList.contains("lite"))"), "true");
  EXPECT_EQ(blur(), R"("none")");
  EXPECT_EQ(eval(R"(getComputedStyle(document.querySelector("#wire-1 .wire-line"), "::after").animationName)"),
            R"("none")");
  post({{"type", "effects"}, {"full", true}});
  EXPECT_EQ(eval(R"(getComputedStyle(document.querySelector("#wire-1 .wire-line"), "::after").animationName)"),
            R"("run")");

  // Inactive window: the clock rests; active again: it catches up at once.
  post({{"type", "focus"}, {"on", false}});
  const std::string before = text("clock");
  shiftClock(5000);
  EXPECT_FALSE(browser->pump.RunUntil([&] { return text("clock") != before; }, std::chrono::milliseconds(1600)));
  post({{"type", "focus"}, {"on", true}});
  EXPECT_NE(text("clock"), before);
}

TEST_F(BoosterPageInBrowser, ConnectionChipShowsTheDelayOnlyInAWideWindow) {
  show("04-ready");
  EXPECT_FALSE(shown("conn-ms"));
  browser->size = {1280, 800};
  view->Resize();
  EXPECT_TRUE(browser->pump.RunUntil([&] { return shown("conn-ms"); }));
  EXPECT_EQ(text("conn-ms"), " · 38 мс");
  browser->size = {1239, 800};
  view->Resize();
  EXPECT_TRUE(browser->pump.RunUntil([&] { return !shown("conn-ms"); }));
}

// Keyboard alone: every control is reached with Tab, shows where the focus is, and the dialog
// keeps the focus until Escape gives it back.
TEST_F(BoosterPageInBrowser, KeyboardAloneReachesEveryControlWithVisibleFocus) {
  show("13-own-game");
  eval("document.activeElement && document.activeElement.blur(); 1");
  std::vector<std::string> reached;
  for (int i = 0; i < 16; ++i) {
    tab();
    const auto r = json::parse(eval(R"js((() => { const e = document.activeElement;
      if (!e || e === document.body) return "body";
      const s = getComputedStyle(e);
      const ring = s.outlineStyle !== "none" && parseFloat(s.outlineWidth) >= 2 || s.boxShadow !== "none";
      const id = e.id || (e.closest(".card") ? e.closest(".card").dataset.id + (e.classList.contains("card-rm") ? ":rm" : "") : e.className);
      return id + (ring ? "" : " (no focus ring)"); })())js"));
    reached.push_back(r.get<std::string>());
  }
  const Strings want = {"tab-boost", "tab-all", "search", "btn-conn", "btn-main", "sel-region", "sel-node",
                        "btn-addgame", "star-frontier", "ash-lands", "north-wind", "cube-world",
                        "my-3f9a1c02de", "my-3f9a1c02de:rm"};
  std::string all;
  for (const auto& r : reached) all += r + ", ";
  for (const auto& w : want) {
    EXPECT_NE(std::find(reached.begin(), reached.end(), w), reached.end()) << w << " in " << all;
  }
  EXPECT_EQ(all.find("no focus ring"), std::string::npos) << all;

  // Enter on the region selector opens the dialog on its checked option; Tab stays inside.
  eval(R"(document.getElementById("sel-region").focus(); 1)");
  view->PressKey(13);
  EXPECT_TRUE(browser->pump.RunUntil([&] { return shown("dlg"); }));
  EXPECT_EQ(eval("document.activeElement.dataset.id"), R"("auto")");
  view->PressKey(0x27);  // arrow right picks the next option
  EXPECT_TRUE(browser->pump.RunUntil([&] { return eval("document.activeElement.dataset.id") == R"("eu")"; }));
  for (int i = 0; i < 8; ++i) {
    tab();
    EXPECT_EQ(eval(R"(document.getElementById("dlg").contains(document.activeElement))"), "true") << i;
  }
  view->PressKey(27);
  EXPECT_TRUE(browser->pump.RunUntil([&] { return !shown("dlg"); }));
  EXPECT_EQ(eval("document.activeElement.id"), R"("sel-region")");
  EXPECT_EQ(said(), Strings{}) << "Escape sends nothing";
}

// axe-core in every state the render script draws: no violation of any impact.
TEST_F(BoosterPageInBrowser, AxeFindsNothingInAnyRenderedState) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::string(QUV_WEB_DIR) + "/booster-states")) {
    const auto n = e.path().stem().string();
    if (n.size() > 2 && std::isdigit(static_cast<unsigned char>(n[0]))) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 13u);
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    show(n);
    const auto v = test::AxeViolations(*browser, *view);
    EXPECT_TRUE(v.empty()) << test::Lines(v);
  }
}

}  // namespace
}  // namespace quv
