// The browser-view contract against a real headless Chromium: messages both ways, scripts,
// navigation offers, popups, titles, keys, failures and closing.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.hpp"
#include "browser.hpp"

namespace quv::test {
namespace {

using webview::CdpView;

// Posts an object and an empty string (neither may be heard), then announces itself; echoes
// what it receives and reports key downs.
constexpr const char* kProbePage = R"html(<!doctype html><title>Проба</title>
<script>
window.got = [];
window.keys = [];
chrome.webview.addEventListener('message', e => {
  got.push(e.data);
  chrome.webview.postMessage('echo:' + e.data);
});
document.addEventListener('keydown', e => chrome.webview.postMessage('key:' + e.key));
chrome.webview.postMessage({a: 'object'});
chrome.webview.postMessage('');
chrome.webview.postMessage('{"a":"ready"}');
</script>
<a id=link href="http://example.test/link">link</a>
<form id=form method=post action="http://example.test/form"><input name=q value=1></form>)html";

// The exact text of the probe page's third post. Tests compare whole messages with it, so a change
// to that post in the page needs the same change here, or probe() waits in vain.
constexpr const char* kReady = R"({"a":"ready"})";

// One browser serves the whole suite, while each test makes views and recorders of its own. A test
// that kills or crashes the browser does not belong here, since the tests after it would inherit
// the damage.
class Pages : public ::testing::Test {
 protected:
  // Ownership moves to the raw static pointer until TearDownTestSuite deletes it. A failed start
  // leaves null, which SetUp turns into a failure of each test.
  static void SetUpTestSuite() { browser = Browser::Start().release(); }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  // A fatal failure in SetUp keeps gtest from running the test body, so the tests use browser
  // without checking it again.
  void SetUp() override { ASSERT_NE(browser, nullptr); }

  // A view showing the probe page, ready.
  std::shared_ptr<CdpView> probe(Recorder& rec) {
    auto view = NewView(*browser, rec.Options());
    if (!view) return nullptr;
    view->NavigateToString(kProbePage);
    // The assertion macros that return early need a void function, so this one records the failure
    // and returns null; callers must check the result before using the view. Returning at the
    // announcement also means that the page's load may not have completed yet.
    if (!run([&] { return rec.Heard(kReady); })) {
      ADD_FAILURE() << "the probe page did not announce itself";
      return nullptr;
    }
    return view;
  }
  // Works the browser's queue until the condition holds and says whether it did. Callbacks arrive
  // through this pump, so a test that waited in any other way would see nothing change.
  bool run(const std::function<bool()>& done) { return browser->pump.RunUntil(done); }
  std::string eval(webview::WebView& view, std::string_view script) {
    return EvalNow(*browser, view, script);
  }

  static Browser* browser;
};
Browser* Pages::browser = nullptr;

TEST_F(Pages, ViewsAskedTogetherEachCompleteOnce) {
  std::vector<int> order;
  std::vector<std::shared_ptr<webview::WebView>> views;
  for (int i = 0; i < 2; ++i) {
    // The return value only says that the request was taken; the view itself comes later through
    // the callback. The index is captured by value because the loop has moved on by then.
    ASSERT_TRUE(browser->env->NewView(7, {}, [&, i](std::shared_ptr<webview::WebView> v,
                                                    const std::string& error) {
      EXPECT_EQ(error, "");
      order.push_back(i);
      views.push_back(std::move(v));
    }));
  }
  ASSERT_TRUE(run([&] { return order.size() == 2; }));
  // Either view may complete first, so the order is sorted away. The comparison still catches a
  // double call: {0, 0} also has size 2 but is not {0, 1}.
  std::ranges::sort(order);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_NE(views[0], nullptr);
  EXPECT_NE(views[1], nullptr);
}

TEST_F(Pages, OnlyNonEmptyStringMessagesAreHeard) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // The object and the empty string went first, in the same order of delivery.
  EXPECT_EQ(rec.messages, std::vector<std::string>{kReady});
  // A page given as a string is loaded under a data: address, and that is what Source() reports.
  EXPECT_EQ(view->Source().substr(0, 5), "data:");
}

TEST_F(Pages, PostedTextReachesThePageExactly) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // Each text would be damaged by a different careless way of putting it into a script: quotes, a
  // closing script tag, letters outside ASCII, JSON that might arrive as an object, escapes with
  // the U+2028 line separator, and a template literal.
  const std::string texts[] = {
      R"(he said "hi" and 'bye')",
      "</script><script>chrome.webview.postMessage('escaped')</script>",
      "Привет, мир — ёлка",
      R"({"type":"state","state":{"list":[1,2,"три"]}})",
      "back\\slash\nnew line\ttab\u2028",
      "`${template}`",
  };
  for (const std::string& text : texts) {
    view->Post(text);
    ASSERT_TRUE(run([&] { return rec.Heard("echo:" + text); })) << text;
  }
  // Heard() matches whole messages, so the echo that merely contains this word does not count.
  // Only a post made by the text running as script would.
  EXPECT_FALSE(rec.Heard("escaped"));
  // The page keeps each message in got, so the six texts must give exactly 6; a text delivered
  // twice would show here though its echo was heard.
  EXPECT_EQ(eval(*view, "got.length"), std::to_string(std::size(texts)));

  // A listener taken away hears nothing more.
  eval(*view, R"(window.second = [];
      window.listener = e => second.push(e.data);
      chrome.webview.addEventListener('message', listener))");
  view->Post("one");
  // Both listeners run in the same dispatch of the event, so once the first one's echo is back,
  // the second has its entry too.
  ASSERT_TRUE(run([&] { return rec.Heard("echo:one"); }));
  eval(*view, "chrome.webview.removeEventListener('message', listener)");
  view->Post("two");
  // The echo proves that "two" did reach the page. Its absence from second is then due to the
  // removal and not to a message still on its way.
  ASSERT_TRUE(run([&] { return rec.Heard("echo:two"); }));
  EXPECT_EQ(eval(*view, "second"), R"(["one"])");
}

TEST_F(Pages, AddedScriptsRunBeforeThePageOnEveryNavigation) {
  Recorder rec;
  auto view = NewView(*browser, rec.Options());
  ASSERT_NE(view, nullptr);
  view->AddScript("window.early = (window.early || 0) + 1;");
  // The result depends on the order of adding: 0 + 1 = 1, then 1 * 10 = 10. Run the other way
  // round, the multiplication gives NaN, the first script turns that into 1, and the page would
  // report early:1.
  view->AddScript("window.early *= 10;");
  constexpr const char* page = R"(<script>chrome.webview.postMessage('early:' + window.early + ':' + PAGE)</script>)";
  view->NavigateToString(std::string("<script>const PAGE = 1</script>") + page);
  ASSERT_TRUE(run([&] { return rec.Heard("early:10:1"); }));
  view->NavigateToString(std::string("<script>const PAGE = 2</script>") + page);
  ASSERT_TRUE(run([&] { return rec.Heard("early:10:2"); }));
  // The reloaded page posts the same text as before, so Heard() would be true already; the wait
  // counts messages instead.
  view->Reload();
  ASSERT_TRUE(run([&] { return rec.messages.size() == 3; }));
  EXPECT_EQ(rec.messages.back(), "early:10:2");
}

TEST_F(Pages, EvalGivesJsonOrNull) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // An undefined result, a null and a thrown error all come back as null, so a caller cannot tell
  // them apart. Objects keep their property order, b before a. The parentheses around the object
  // keep its braces from being read as a block.
  const std::pair<const char*, const char*> cases[] = {
      {"6 * 7", "42"},
      {"1.5", "1.5"},
      {"'Привет' + \"\\\"\"", R"("Привет\"")"},
      {"({b: 1, a: [true, null, 'x']})", R"({"b":1,"a":[true,null,"x"]})"},
      {"undefined", "null"},
      {"null", "null"},
      {"throw new Error('no')", "null"},
      {"nosuchname.x", "null"},
      {"document.title", R"("Проба")"},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(eval(*view, script), want) << script;

  view->Close();
  std::string result = "not called";
  // A closed view reports twice: the callback has run with "null" before Eval returns, with no
  // turn of the pump, and the return value carries the error.
  auto closed = view->Eval("1", [&](const std::string& r) { result = r; });
  EXPECT_EQ(result, "null");  // at once
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), webview::kClosed);
}

TEST_F(Pages, PageNavigationsAreOfferedAndCancelled) {
  Recorder rec;
  // Set before the probe page loads, which must succeed all the same: the refusal concerns the
  // navigations that the page starts.
  rec.cancelNavigation = true;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // The mark lives in the document's window, so it would be gone if a refused navigation had
  // replaced the document.
  eval(*view, "window.stays = 'yes'");
  // probe() returns before the load completes. Without this wait and the clearing after it, that
  // completion could be taken for the first case's cancellation.
  ASSERT_TRUE(run([&] { return !rec.completed.empty(); }));  // the page's own load
  rec.completed.clear();
  const std::pair<const char*, const char*> cases[] = {
      {"document.getElementById('link').click()", "http://example.test/link"},
      {"document.getElementById('form').submit()", "http://example.test/form"},
      {"location = 'http://example.test/location'", "http://example.test/location"},
  };
  for (const auto& [script, uri] : cases) {
    eval(*view, script);
    ASSERT_TRUE(run([&] { return std::ranges::count(rec.starting, uri) == 1; })) << uri;
    ASSERT_TRUE(run([&] { return !rec.completed.empty(); })) << uri;
    EXPECT_EQ(rec.completed.back(), std::pair(false, 14)) << uri;  // cancelled
    rec.completed.clear();
    EXPECT_EQ(eval(*view, "window.stays"), R"("yes")") << uri;
  }

  // Let through, the navigation fails here (no network ever) and says so.
  rec.cancelNavigation = false;
  eval(*view, "location = 'http://example.test/gone'");
  ASSERT_TRUE(run([&] { return !rec.completed.empty(); }));
  EXPECT_EQ(rec.completed, (std::vector<std::pair<bool, int>>{{false, 13}}));
  // The view names the address that failed, not the page it left.
  EXPECT_EQ(view->Source(), "http://example.test/gone");
}

// A page's refused leave for another program's scheme must not win over the navigation the
// program starts in answer: the browser starts the page's request late (after the page's
// unload handlers), and a request started then would abort the program's.
TEST_F(Pages, ARefusedOutsideNavigationNeverAbortsTheProgramsNext) {
  Recorder rec;
  // Declared ahead of the options because their callback captures it by reference; it is filled in
  // before the first navigation.
  std::shared_ptr<CdpView> view;
  webview::Options o = rec.Options();
  // This replaces the recorder's own handler, so the address has to be recorded by hand. False
  // lets a navigation through, which the probe page's own load needs.
  o.OnNavigationStarting = [&](const std::string& uri, bool) {
    rec.starting.push_back(uri);
    if (!uri.starts_with("quv-out:")) return false;
    // Posted to the pump rather than called here, so that the refusal is returned before the
    // program's navigation begins.
    browser->pump.Poster()([&] {
      view->NavigateToString("<script>chrome.webview.postMessage('arrived')</script>");
    });
    return true;
  };
  view = NewView(*browser, std::move(o));
  ASSERT_NE(view, nullptr);
  for (int round = 0; round < 3; ++round) {
    // Messages of the previous round would satisfy both waits at once. The fresh load below also
    // drops the old document's listeners, so they do not pile up.
    rec.messages.clear();
    view->NavigateToString(kProbePage);
    ASSERT_TRUE(run([&] { return rec.Heard(kReady); }));
    // The user's key asks to leave; the page stays busy a moment after asking.
    eval(*view,
         "addEventListener('beforeunload', () => { const t = Date.now(); while (Date.now() - t < "
         "300); }); addEventListener('keydown', () => { location.href = 'quv-out:go'; }); 1");
    view->PressKey(13);
    ASSERT_TRUE(run([&] { return rec.Heard("arrived"); })) << "round " << round;
  }
}

// A navigation says whether the user's gesture started it: a script's leave does not, a key's
// does, to a site and to another program's scheme alike.
TEST_F(Pages, NavigationsSayWhetherTheUserAsked) {
  Recorder rec;
  rec.cancelNavigation = true;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  eval(*view,
       "addEventListener('keydown', e => { location.href = e.key === 'a' ? "
       "'http://example.test/key' : 'quv-out:key'; }); 1");
  rec.starting.clear();
  // The two lists are read by a common index below, so they must be emptied together.
  rec.startingGestures.clear();
  const struct {
    const char* script;  // empty: the key
    std::uint32_t key;
    const char* uri;
    bool gesture;
  } cases[] = {
      {"document.getElementById('link').click()", 0, "http://example.test/link", false},
      {"location.href = 'quv-out:script'", 0, "quv-out:script", false},
      {"", 'A', "http://example.test/key", true},
      {"", 'B', "quv-out:key", true},
  };
  for (const auto& c : cases) {
    if (*c.script) eval(*view, c.script);
    else view->PressKey(c.key);
    ASSERT_TRUE(run([&] { return std::ranges::count(rec.starting, c.uri) == 1; })) << c.uri;
    // The position of the address in one list finds its gesture in the other. The addresses in the
    // table are all different, so the match is the current case's.
    const auto at = std::ranges::find(rec.starting, c.uri) - rec.starting.begin();
    EXPECT_EQ(rec.startingGestures[at], c.gesture) << c.uri;
  }
}

TEST_F(Pages, CompletedAfterEveryLoad) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // The announcement that probe() waited for comes earlier than the completion, so the completion
  // needs a wait of its own.
  ASSERT_TRUE(run([&] { return !rec.completed.empty(); }));
  EXPECT_EQ(rec.completed, (std::vector<std::pair<bool, int>>{{true, 0}}));
  // The page's announcement comes before its load completes.
  EXPECT_LT(std::ranges::find(rec.events, "message " + std::string(kReady)),
            std::ranges::find(rec.events, "completed"));
}

TEST_F(Pages, HandledPopupsAreClosedOthersLeft) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // The page keeps the popup's handle, so the closing is checked from the opener's side.
  eval(*view, "window.popup = window.open('http://example.test/popup')");
  ASSERT_TRUE(run([&] { return rec.newWindows.size() == 1; }));
  EXPECT_EQ(rec.newWindows[0], "http://example.test/popup");
  ASSERT_TRUE(run([&] { return eval(*view, "window.popup.closed") == "true"; }));

  rec.handleNewWindow = false;
  eval(*view, "window.kept = window.open('http://example.test/kept')");
  ASSERT_TRUE(run([&] { return rec.newWindows.size() == 2; }));
  EXPECT_EQ(eval(*view, "window.kept.closed"), "false");
}

// Whether the user asked for a popup, and which document posted a message, come from the browser:
// a page can neither claim a gesture nor name another sender.
TEST_F(Pages, PopupsSayWhetherTheUserAskedAndMessagesWhoSentThem) {
  Recorder rec;
  auto view = NewView(*browser, rec.Options());
  ASSERT_NE(view, nullptr);
  view->NavigateToString(R"html(<!doctype html><title>Окна</title><script>
document.addEventListener('keydown', e => {
  if (e.key === 'p') window.open('http://example.test/asked');
});
chrome.webview.postMessage('main');
</script><iframe srcdoc="<script>chrome.webview.postMessage('inner')</script>"></iframe>)html");
  // The frame and its parent may post in either order, so the loop below looks up each message and
  // takes its sender from the same index.
  ASSERT_TRUE(run([&] { return rec.Heard("main") && rec.Heard("inner"); }));
  for (std::size_t i = 0; i < rec.messages.size(); ++i) {
    if (rec.messages[i] == "main") {
      EXPECT_TRUE(rec.sources[i].starts_with("data:text/html")) << rec.sources[i];
    } else if (rec.messages[i] == "inner") {
      EXPECT_EQ(rec.sources[i], "about:srcdoc");
    }
  }

  eval(*view, "window.open('http://example.test/unasked')");
  ASSERT_TRUE(run([&] { return rec.newWindows.size() == 1; }));
  view->PressKey('P');
  ASSERT_TRUE(run([&] { return rec.newWindows.size() == 2; }));
  EXPECT_EQ(rec.newWindows, (std::vector<std::string>{"http://example.test/unasked",
                                                      "http://example.test/asked"}));
  EXPECT_EQ(rec.newWindowGestures, (std::vector<bool>{false, true}));
}

TEST_F(Pages, TitlesOncePerChange) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  // The first title must be reported before it is changed, or the list might start with the second
  // one.
  ASSERT_TRUE(run([&] { return !rec.titles.empty(); }));
  eval(*view, "document.title = 'Два'");
  ASSERT_TRUE(run([&] { return rec.titles.size() == 2; }));
  // Setting the same title again must report nothing. A repeat would make the list Проба, Два,
  // Два, which also ends the wait at three entries but fails the comparison.
  eval(*view, "document.title = 'Два'; document.body.append('x')");
  eval(*view, "document.title = 'Три'");
  ASSERT_TRUE(run([&] { return rec.titles.size() == 3; }));
  EXPECT_EQ(rec.titles, (std::vector<std::string>{"Проба", "Два", "Три"}));
}

TEST_F(Pages, KeysReachThePageOnlyWhenNotHandled) {
  Recorder rec;
  rec.handledKey = 0x1B;  // Escape
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  view->PressKey(0x1B);
  view->PressKey('A');
  view->PressKey(0x0D);
  // Enter is pressed last and keys arrive in order, so once it is heard a missing Escape was
  // withheld and is not merely late.
  ASSERT_TRUE(run([&] { return rec.Heard("key:Enter"); }));
  EXPECT_TRUE(rec.Heard("key:a"));
  EXPECT_FALSE(rec.Heard("key:Escape"));
  // Each press asks the program twice, first with 0 and then with 1. Escape has both entries too:
  // handling a key does not cut its second question short.
  const std::vector<std::pair<int, std::uint32_t>> asked = {{0, 0x1B}, {1, 0x1B}, {0, 'A'},
                                                            {1, 'A'},  {0, 0x0D}, {1, 0x0D}};
  EXPECT_EQ(rec.keys, asked);
}

TEST_F(Pages, ScreenshotIsAPng) {
  Recorder rec;
  auto view = probe(rec);
  ASSERT_NE(view, nullptr);
  auto png = view->Screenshot(kClientSize.first, kClientSize.second);
  ASSERT_TRUE(png) << png.error();
  // The eight bytes that open every PNG file. The picture's contents are not compared.
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_GT(png->size(), 100u);
}

TEST_F(Pages, ClosedViewIsSilentAndNeutral) {
  Recorder rec;
  auto view = NewView(*browser, rec.Options());
  ASSERT_NE(view, nullptr);
  // The steady ticking makes it likely that messages are under way at the moment of closing, which
  // is what the final count is about.
  view->NavigateToString(
      "<script>setInterval(() => chrome.webview.postMessage('tick'), 2)</script>");
  ASSERT_TRUE(run([&] { return rec.messages.size() >= 3; }));
  view->Close();
  // Closing twice must do no harm.
  view->Close();
  // Taken with no turn of the pump since the closing, so anything delivered later would raise the
  // count.
  const std::size_t heard = rec.messages.size();
  EXPECT_TRUE(view->Closed());
  EXPECT_EQ(view->Source(), "");
  EXPECT_EQ(view->Zoom(), 1);
  auto cookies = view->DeleteAllCookies();
  ASSERT_FALSE(cookies);
  EXPECT_EQ(cookies.error(), webview::kClosedOrOld);
  // These three return nothing to check; they must simply be accepted by a closed view. The empty
  // key list at the end shows that the key did not reach the handler either.
  view->Navigate("http://example.test/");
  view->Post("x");
  view->PressKey('A');

  // Everything the browser sent before another view's answer has been delivered by then.
  Recorder other;
  auto second = probe(other);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(eval(*second, "1"), "1");
  EXPECT_EQ(rec.messages.size(), heard);
  EXPECT_TRUE(rec.keys.empty());
}

TEST_F(Pages, DownloadIsOfferedAndFinished) {
  Recorder rec;
  std::string offered, finished;
  bool completed = false;
  webview::Options o = rec.Options();
  o.OnDownload = [&](const std::string& uri, const std::string& path) {
    offered = uri + " " + path;
    // The answer accepts the download and carries the callback for its end, which gets the path of
    // the file and whether it succeeded.
    return webview::DownloadAnswer{true, [&](const std::string& p, bool ok) {
                                     finished = p;
                                     completed = ok;
                                   }};
  };
  auto view = NewView(*browser, std::move(o));
  ASSERT_NE(view, nullptr);
  view->NavigateToString(
      "<a id=d download='note.txt' href='data:text/plain,hello'>d</a>"
      "<script>chrome.webview.postMessage('ready')</script>");
  ASSERT_TRUE(run([&] { return rec.Heard("ready"); }));
  eval(*view, "document.getElementById('d').click()");
  // The path and the result are set in the same callback, so completed is settled too when this
  // wait ends.
  ASSERT_TRUE(run([&] { return !finished.empty(); }));
  EXPECT_TRUE(offered.starts_with("data:text/plain,hello ")) << offered;
  EXPECT_TRUE(offered.ends_with("/note.txt")) << offered;
  EXPECT_TRUE(completed);
  EXPECT_EQ(Slurp(finished), "hello");
}

// Failures get a browser of their own.
TEST(PagesFailing, RendererCrashIsReportedAndReloadRecovers) {
  auto b = Browser::Start();
  ASSERT_NE(b, nullptr);
  Recorder rec;
  auto view = NewView(*b, rec.Options());
  ASSERT_NE(view, nullptr);
  view->NavigateToString(kProbePage);
  ASSERT_TRUE(b->pump.RunUntil([&] { return rec.Heard(kReady); }));
  view->CrashRenderer();
  ASSERT_TRUE(b->pump.RunUntil([&] { return !rec.failures.empty(); }));
  EXPECT_EQ(rec.failures, std::vector<int>{1});
  // Without this the announcement from before the crash would satisfy the wait below, and the
  // reload would go untested.
  rec.messages.clear();
  view->Reload();
  ASSERT_TRUE(b->pump.RunUntil([&] { return rec.Heard(kReady); }));
}

TEST(PagesFailing, BrowserGoneReachesEveryLiveView) {
  auto b = Browser::Start();
  ASSERT_NE(b, nullptr);
  Recorder one, two, closed;
  auto v1 = NewView(*b, one.Options());
  auto v2 = NewView(*b, two.Options());
  auto v3 = NewView(*b, closed.Options());
  ASSERT_TRUE(v1 && v2 && v3);
  // Closed before the browser dies, so its recorder must stay empty while the other two each get
  // one failure, 0 here as against 1 for a crashed renderer.
  v3->Close();
  b->cdp().KillBrowser();
  ASSERT_TRUE(b->pump.RunUntil([&] { return !one.failures.empty() && !two.failures.empty(); }));
  EXPECT_EQ(one.failures, std::vector<int>{0});
  EXPECT_EQ(two.failures, std::vector<int>{0});
  EXPECT_TRUE(closed.failures.empty());
  EXPECT_EQ(EvalNow(*b, *v1, "1"), "null");  // answered at once by a browser that is gone
}

TEST(PagesFailing, MissingBrowserIsNoRuntime) {
  UiPump pump;
  TempDir dir;
  webview::CdpRuntime runtime(
      {.BrowserPath = "/nonexistent/chromium", .Post = pump.Poster(), .ClientSize = {}});
  bool called = false;
  auto started = runtime.NewEnv(dir.File("p"), "", [&](auto, const std::string&) { called = true; });
  // The failure comes back in the return value and not through the callback. Draining the pump
  // runs whatever was posted, so the callback is shown not to be waiting there either.
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().NoRuntime);
  pump.Drain();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quv::test
