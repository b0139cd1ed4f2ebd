// The carried panel page in a real browser: what each state shows and hides, the messages the
// page sends, and what it refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/views/pages.hpp"
#include "app/views/panel_logic.hpp"
#include "browser.hpp"

namespace quv {
namespace {

using test::EvalNow;

// Gives the control-face state that the tests copy and then change field by field, so a value
// altered here shifts expectations far below. `KeepOn` is true, for instance, which is why a click
// on its switch is expected to send `"on":false`.
View baseControl() {
  View v;
  v.Phase = "off";
  v.Orb = "off";
  v.Word = "Включить";
  v.Server = "Авто, самый быстрый";
  v.KeepOn = true;
  v.SetupLine = "Quv Плюс · до 14 сентября";
  v.Cabinet = true;
  // Each entrance stands for one case of the list: `de` has a measured time, `nl` is still being
  // measured and shows "…", `fi` is silent and shows "нет ответа", and `g1` is for games and must
  // be left out. Their order is the order the rows are checked in.
  v.Entrances = {
      {.ID = "de", .Tag = "🇩🇪 Германия", .Ms = 42, .Up = true, .Detail = "VLESS · TCP"},
      {.ID = "nl", .Tag = "Нидерланды", .Ms = 0, .Up = true, .Measuring = true},
      {.ID = "fi", .Tag = "Финляндия", .Up = false, .Silent = true},
      {.ID = "g1", .Tag = "Игровой", .Ms = 30, .Up = true, .Games = true},
  };
  return v;
}

// One browser serves the whole suite, while each test gets its own view, recorder and freshly
// loaded page, so neither page state nor heard messages pass from one test to the next.
class PanelPageInBrowser : public ::testing::Test {
 protected:
  // The suite owns the browser through a raw static pointer, which `TearDownTestSuite` deletes. If
  // the start gave nothing, the first assertion in `SetUp` fails the test before the pointer is
  // used.
  static void SetUpTestSuite() { browser = test::Browser::Start().release(); }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(browser, nullptr);
    // The recorder's options go in before the page is loaded, so the page's "ready" cannot come
    // before there is someone to hear it.
    view = test::NewView(*browser, rec.Options());
    ASSERT_NE(view, nullptr);
    view->NavigateToString(PanelPage());
    ASSERT_TRUE(browser->pump.RunUntil([&] { return rec.Heard(R"({"a":"ready"})"); }))
        << "the page did not say ready";
  }
  void TearDown() override {
    // `TearDown` runs even when an assertion stopped `SetUp` early, and then there may be no view
    // to close.
    if (view) view->Close();
  }

  // Posts the state as the application would. `fromTray` matters to the result: without it the
  // footer and the cinema tile are hidden.
  void show(const View& v, bool fromTray = true) {
    view->Post(PanelStateText(v, fromTray));
    (void)eval("1");  // the state is applied before the next script runs
  }
  // The result comes back as JSON text: a string keeps its quotes, so expectations read
  // `"\"off\""`, while numbers and booleans are bare.
  std::string eval(std::string_view script) { return EvalNow(*browser, *view, script); }
  // Shown: the element and every ancestor without the hidden attribute, and laid out.
  bool shown(std::string_view id) {
    // An element has no client rectangles when it or an ancestor is not displayed. An unknown id
    // also counts as not shown, because "missing" is not `true`. The doubled braces are fmt's
    // escape for single ones.
    return eval(fmt::format(R"((() => {{ const e = document.getElementById("{}");
      if (!e) return "missing"; return e.getClientRects().length > 0; }})())",
                            id)) == "true";
  }
  std::string text(std::string_view id) {
    return eval(fmt::format(R"(document.getElementById("{}").textContent.trim())", id));
  }
  // The selector goes inside double quotes: it uses single ones.
  void click(std::string_view selector) {
    // The trailing `1` is reached only if the click went through; a selector that matches nothing
    // throws first, and the failure then names it.
    EXPECT_EQ(eval(fmt::format(R"(document.querySelector("{}").click(); 1)", selector)), "1")
        << selector;
  }
  // The page's messages since the last call, once there are at least n of them (messages
  // from key presses come on their own schedule).
  std::vector<std::string> said(std::size_t n = 0) {
    std::vector<std::string> out;
    // Rebuilds the list from `seen_` on every try, so late messages are picked up. Size reports
    // follow the layout and not the user's actions, so they are dropped before counting: two new
    // messages, one of them a size, do not satisfy `n` = 2.
    auto collect = [&] {
      out.assign(rec.messages.begin() + static_cast<std::ptrdiff_t>(seen_), rec.messages.end());
      std::erase_if(out, [](const std::string& m) { return m.starts_with(R"({"a":"size")"); });
      return out.size() >= n;
    };
    (void)eval("1");
    EXPECT_TRUE(browser->pump.RunUntil(collect)) << "fewer than " << n << " messages";
    // Moves past everything heard, size reports included. This is why a bare `said()` serves to
    // discard what came before.
    seen_ = rec.messages.size();
    return out;
  }

  static inline test::Browser* browser = nullptr;
  // Declared before `view`, so it outlives the view that reports to it.
  test::Recorder rec;
  std::shared_ptr<webview::CdpView> view;
  std::size_t seen_ = 0;
};

// All states go to the same page one after another, so each `show` must also undo what the
// previous one left on screen.
TEST_F(PanelPageInBrowser, EachStateShowsItsTextsAndHidesTheRest) {
  View noSetup;
  noSetup.Phase = "noSetup";
  noSetup.Orb = "off";
  noSetup.AddError = "Ссылка не подошла";
  show(noSetup);
  EXPECT_TRUE(shown("add-face"));
  EXPECT_FALSE(shown("control-face"));
  EXPECT_EQ(text("add-error"), "\"Ссылка не подошла\"");
  EXPECT_TRUE(shown("footer"));
  EXPECT_EQ(eval(R"(document.getElementById("btn-add").disabled)"), "true");  // empty field
  show(noSetup, false);
  EXPECT_FALSE(shown("footer"));

  noSetup.Adding = true;
  show(noSetup);
  EXPECT_EQ(text("btn-add"), "\"Проверяю…\"");

  View off = baseControl();
  show(off);
  EXPECT_TRUE(shown("control-face"));
  EXPECT_FALSE(shown("add-face"));
  EXPECT_EQ(text("word"), "\"Включить\"");
  EXPECT_FALSE(shown("clock"));
  EXPECT_FALSE(shown("found-banner"));
  EXPECT_TRUE(shown("server-card"));
  EXPECT_FALSE(shown("game-card"));
  EXPECT_FALSE(shown("sw-games"));
  EXPECT_TRUE(shown("tile-cinema"));
  EXPECT_TRUE(shown("btn-cabinet"));
  EXPECT_TRUE(shown("btn-refresh"));
  EXPECT_EQ(eval(R"(document.getElementById("orb").getAttribute("aria-label"))"), "\"выключено\"");

  // The list: automatic first, games entrances left out, flags removed, probes shown.
  click("#server-card");
  // The empty id is the automatic choice. The array is made into a string in the page and encoded
  // once more on return, hence the escaped quotes.
  EXPECT_EQ(eval(R"(JSON.stringify([...document.querySelectorAll("#entrances .row")].map((r) => r.dataset.id)))"),
            R"("[\"\",\"de\",\"nl\",\"fi\"]")");
  EXPECT_EQ(eval(R"(document.querySelector('#entrances .row[data-id="de"]').textContent.includes("🇩🇪"))"), "false");
  EXPECT_EQ(eval(R"(document.querySelector('#entrances .row[data-id="nl"] .row-ms').textContent.trim())"), "\"…\"");
  EXPECT_EQ(eval(R"(document.querySelector('#entrances .row[data-id="fi"] .row-ms').textContent.trim())"), "\"нет ответа\"");
  EXPECT_EQ(eval(R"(document.querySelector('#entrances .row[data-id="fi"]').classList.contains("down"))"), "true");
  EXPECT_EQ(eval(R"(document.querySelector('#entrances .row[data-id=""]').textContent.includes("Авто, самый быстрый"))"), "true");

  View keys = off;
  keys.IsKeys = true;
  keys.Cabinet = false;
  keys.Refreshing = false;
  show(keys);
  EXPECT_FALSE(shown("btn-refresh"));
  EXPECT_FALSE(shown("btn-cabinet"));
  EXPECT_TRUE(shown("btn-forget"));

  View on = baseControl();
  on.Phase = "on";
  on.Orb = "on";
  on.Word = "Подключено";
  on.Since = 1;  // long ago: hours on the clock
  on.Pinned = "de";
  on.Found = true;
  show(on, false);
  EXPECT_TRUE(shown("clock"));
  EXPECT_TRUE(std::regex_match(text("clock"), std::regex(R"("\d+:\d\d:\d\d")"))) << text("clock");
  EXPECT_TRUE(shown("found-banner"));
  EXPECT_FALSE(shown("tile-cinema"));  // only from the tray
  EXPECT_EQ(eval(R"(document.getElementById("orb").getAttribute("aria-label"))"), "\"подключено\"");

  View failed = baseControl();
  failed.Phase = "failed";
  failed.Failed = true;
  // With both texts set the trouble line shows `Trouble`; the next state sets only `Note`, and the
  // same line shows that.
  failed.Word = "Не подключилось";
  failed.Trouble = "Сервер не ответил";
  failed.Note = "заметка";
  show(failed);
  EXPECT_EQ(text("trouble"), "\"Сервер не ответил\"");
  EXPECT_EQ(eval(R"(document.getElementById("orb").classList.contains("failed"))"), "true");

  View noService = baseControl();
  noService.Phase = "noService";
  noService.Entrances.clear();
  noService.Note = "Служба не отвечает";
  show(noService);
  EXPECT_EQ(text("trouble"), "\"Служба не отвечает\"");
  EXPECT_FALSE(shown("server-card"));

  View games = on;
  games.Games = GamesView{.On = true, .Note = "сейчас через Игры · Европа", .Last = LastGame{
      .ID = "g", .Name = "Звёздный рубеж 🇪🇺", .Note = "ускоряется", .Playing = true, .CanPlay = true}};
  show(games);
  EXPECT_TRUE(shown("game-card"));
  EXPECT_TRUE(shown("sw-games"));
  EXPECT_EQ(text("sw-games-caption"), "\"сейчас через Игры · Европа\"");
  EXPECT_FALSE(shown("btn-play"));  // it is playing
  EXPECT_TRUE(shown("game-live"));
  // `CanPlay` stays true, so only the end of playing brings the button back.
  games.Games->Last->Playing = false;
  show(games);
  EXPECT_TRUE(shown("btn-play"));
}

TEST_F(PanelPageInBrowser, ItsMessages) {
  View v = baseControl();
  show(v);
  // Drops "ready" and anything else already sent, as the comparisons below are exact.
  said();
  click("#orb");
  EXPECT_EQ(said(1), (std::vector<std::string>{R"({"a":"toggle"})"}));
  // Enter with nothing focused toggles; Escape asks to close.
  eval("document.activeElement && document.activeElement.blur(); 1");
  view->PressKey(13);
  view->PressKey(27);
  EXPECT_EQ(said(2), (std::vector<std::string>{R"({"a":"toggle"})", R"({"a":"close"})"}));
  click("#server-card");
  EXPECT_EQ(said(1), (std::vector<std::string>{R"({"a":"ping"})"}));
  click("#entrances .row[data-id='nl']");
  click("#sw-keepon");
  click("#btn-forget");
  click("#tile-cinema");
  click("#tile-games");
  click("#btn-quit");
  // No new state is posted between the clicks, so the six messages depend only on the clicks and
  // their order.
  EXPECT_EQ(said(6), (std::vector<std::string>{R"({"a":"choose","id":"nl"})", R"({"a":"keepOn","on":false})",
                                              R"({"a":"forget"})", R"({"a":"cinema"})",
                                              R"({"a":"booster"})", R"({"a":"quit"})"}));

  View add;
  add.Phase = "noSetup";
  show(add);
  said();
  // Setting `value` from a script fires no event, so `input` is sent by hand; the button is
  // disabled while the field is empty. The spaces around the link must be gone from the message.
  eval(R"(const l = document.getElementById("link"); l.value = " mervo://x "; l.dispatchEvent(new Event("input")); 1)");
  click("#btn-add");
  EXPECT_EQ(said(1), (std::vector<std::string>{R"({"a":"add","text":"mervo://x"})"}));
}

TEST_F(PanelPageInBrowser, RefusesForeignPicturesNonJsonAndNavigation) {
  const std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
  view->Post("not json");
  view->Post(R"({"type":"art","key":"https://x/a.png","data":")" + png + R"("})");
  // The `m` delimiter is needed because the text itself contains `)"`, which would end a plain raw
  // string.
  view->Post(R"m({"type":"art","key":"quv-art:1","data":"javascript:alert(1)"})m");
  view->Post(R"({"type":"art","key":"quv-art:2","data":")" + png + R"("})");
  View v = baseControl();
  v.Phase = "on";
  v.Games = GamesView{.On = true, .Last = LastGame{.ID = "g", .Name = "Игра", .Hero = "quv-art:1"}};
  show(v);
  // A missing attribute and an empty one both read as an empty string here.
  EXPECT_EQ(eval(R"(document.getElementById("game-art").getAttribute("src") || "")"), "\"\"");
  v.Games->Last->Hero = "quv-art:2";
  show(v);
  EXPECT_EQ(eval(R"(document.getElementById("game-art").getAttribute("src"))"), "\"" + png + "\"");
  // Comes right after a picture that was accepted, so it also checks that the old one does not
  // stay.
  v.Games->Last->Hero = "https://example.com/a.png";
  show(v);
  EXPECT_EQ(eval(R"(document.getElementById("game-art").getAttribute("src") || "")"), "\"\"");

  // The page's own tries to leave are offered to the window, which the panel refuses.
  rec.cancelNavigation = true;
  eval(R"(location.href = "https://example.com/"; 1)");
  // Waits for the attempt to be reported first; otherwise the title could be read before the page
  // had tried to leave.
  EXPECT_TRUE(browser->pump.RunUntil([&] { return !rec.starting.empty(); }));
  EXPECT_EQ(eval("document.title"), "\"Quv — Связь\"");
}

}  // namespace
}  // namespace quv
