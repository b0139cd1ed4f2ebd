#include "win/webview_win.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cleanup.hpp"
#include "fake_system.hpp"
#include "webview_standin.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

// No Wine prefix carries the runtime: the program must hear "none" at once, not wait.
TEST(WinRuntime, WithoutTheRuntimeSaysSoAtOnceAndNeverCompletes) {
  win::WinSystem system;
  ASSERT_EQ(system.WebView2Version(), "");
  win::WinRuntime runtime(system);
  bool completed = false;
  const auto made =
      runtime.NewEnv("C:\\nowhere", "--x",
                     [&](std::shared_ptr<webview::Env>, const std::string&) { completed = true; });
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().NoRuntime);
  EXPECT_EQ(made.error().Text, "нет среды WebView2");
  EXPECT_FALSE(completed);
}

// A runtime registered for the user whose client library is not there: an error of the runtime,
// not "no runtime" (offering the download would not help).
TEST(WinRuntime, ARegisteredRuntimeWithoutItsLibraryIsAnError) {
  const std::string client =
      "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  win::WinSystem system;
  ASSERT_FALSE(system.RegKeyExists(platform::RegRoot::CurrentUser, client));
  const Cleanup remove([&] {
    std::wstring key = win::Wide(client);
    for (int level = 0; level < 3; ++level) {  // with the parents made here, when empty
      RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
      key.resize(key.rfind(L'\\'));
    }
  });
  ASSERT_TRUE(system.RegSetString(platform::RegRoot::CurrentUser, client, "pv", "120.0.2210.91"));
  win::WinRuntime runtime(system);
  bool completed = false;
  const auto made =
      runtime.NewEnv("C:\\nowhere", "--x",
                     [&](std::shared_ptr<webview::Env>, const std::string&) { completed = true; });
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().NoRuntime);
  EXPECT_EQ(made.error().Text, "WebView2: 0x80070002");
  EXPECT_FALSE(completed);
}

// The host against the stand-in runtime, registered for the user as a per-user install is.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    runtime_.Scenario("");
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent_) << GetLastError();
  }
  void TearDown() override {
    for (auto& v : views_)
      if (v) v->Close();
    views_.clear();
    env_.reset();
    if (parent_) DestroyWindow(parent_);
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    runtime_.Scenario("");
  }

  // The shared environment, made through the registration; null with the error kept.
  std::shared_ptr<webview::Env> Env(const std::string& arguments = "--x") {
    win::WinRuntime runtime(system_);
    std::shared_ptr<webview::Env> env;
    bool completed = false;
    const auto made = runtime.NewEnv("C:\\users\\quv data", arguments,
                                     [&](std::shared_ptr<webview::Env> e, const std::string& err) {
                                       env = std::move(e);
                                       error_ = err;
                                       completed = true;
                                       depths_.push_back(HandlerDepth());
                                     });
    if (!made) {
      error_ = made.error().Text;
      noRuntime_ = made.error().NoRuntime;
      return nullptr;
    }
    EXPECT_TRUE(test::PumpUntil([&] { return completed; }));
    return env;
  }

  // A view in `parent` (the fixture's window when null); null with the error kept.
  std::shared_ptr<webview::WebView> View(webview::Options o, HWND parent = nullptr) {
    if (!env_) env_ = Env();
    if (!env_) return nullptr;
    std::shared_ptr<webview::WebView> view;
    bool completed = false;
    const auto made =
        env_->NewView(reinterpret_cast<platform::Handle>(parent ? parent : parent_), std::move(o),
                      [&](std::shared_ptr<webview::WebView> v, const std::string& e) {
                        view = std::move(v);
                        error_ = e;
                        completed = true;
                        depths_.push_back(HandlerDepth());
                      });
    if (!made) {
      error_ = made.error();
      return nullptr;
    }
    EXPECT_TRUE(test::PumpUntil([&] { return completed; }));
    if (view) views_.push_back(view);
    return view;
  }

  LRESULT Fire(const std::vector<std::string>& fields, HWND parent = nullptr) {
    const HWND view = test::StandInView(parent ? parent : parent_);
    if (!view) return -3;
    return test::StandInCommand(view, fields);
  }

  // How many of the program's handlers the stand-in is inside now.
  static int HandlerDepth() {
    const HMODULE m = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    const auto depth = m ? reinterpret_cast<int (*)()>(
                               reinterpret_cast<void*>(GetProcAddress(m, "QuvStandInHandlerDepth")))
                         : nullptr;
    return depth ? depth() : -1;
  }

  static int LiveObjects() {
    const HMODULE m = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    const auto live = m ? reinterpret_cast<int (*)()>(
                              reinterpret_cast<void*>(GetProcAddress(m, "QuvStandInLiveObjects")))
                        : nullptr;
    return live ? live() : -1;
  }

  // `expected` appears in `lines` in this order, other lines between.
  static ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const std::string& line : lines)
      if (at < expected.size() && line == expected[at]) ++at;
    if (at == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return ::testing::AssertionFailure() << "missing \"" << expected[at] << "\" in:" << all;
  }

  win::WinSystem system_;
  test::StandInRuntime runtime_{"C:\\users\\Public\\webview-standin.log"};
  HWND parent_ = nullptr;
  std::shared_ptr<webview::Env> env_;
  std::vector<std::shared_ptr<webview::WebView>> views_;
  std::string error_;
  bool noRuntime_ = false;  // the last environment failed at once for want of a runtime
  std::vector<int> depths_;  // the stand-in's handlers under way when a creation's caller heard
};

// The environment from the registration's library with the program's options, and a view set up
// in order: colour, settings, the agent's tail, every handler, its size, shown.
TEST_F(StandIn, MakesTheEnvironmentAndSetsAViewUpInOrder) {
  webview::Options o;
  o.Background = {0x10, 0x20, 0x30};
  o.UserAgentTail = "Quv/1.0.16";
  o.DevTools = true;
  env_ = Env("--autoplay-policy=no-user-gesture-required");
  ASSERT_TRUE(env_) << error_;
  ASSERT_TRUE(View(o)) << error_;
  const std::vector<std::string> lines = runtime_.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "CreateWebViewEnvironmentWithOptionsInternal 1 0 C:\\users\\quv data");
  EXPECT_TRUE(
      InOrder(lines, {"options --autoplay-policy=no-user-gesture-required | ru-RU | 86.0.616.0",
                      "environment.QueryInterface ICoreWebView2Environment yes",
                      "environment.CreateCoreWebView2Controller"}));
  RECT client{};
  GetClientRect(parent_, &client);
  EXPECT_TRUE(InOrder(
      runtime_.LinesOf("view1 "),
      {"made",
       "controller.get_CoreWebView2",
       "controller.DefaultBackgroundColor FF102030",
       "core.get_Settings",
       "settings.IsStatusBarEnabled 0",
       "settings.AreDevToolsEnabled 1",
       "settings.AreDefaultContextMenusEnabled 0",
       "settings.IsZoomControlEnabled 1",
       "settings.IsBuiltInErrorPageEnabled 0",
       "settings.AreHostObjectsAllowed 0",
       "settings.IsWebMessageEnabled 1",
       "settings.UserAgent Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuvStandIn/120.0 Quv/1.0.16",
       "add_NavigationStarting",
       "add_NavigationCompleted",
       "add_NewWindowRequested",
       "add_DocumentTitleChanged",
       "add_WebMessageReceived",
       "add_ProcessFailed",
       "add_ContainsFullScreenElementChanged",
       "add_DownloadStarting",
       "add_AcceleratorKeyPressed",
       "controller.Bounds 0 0 " + std::to_string(client.right) + " " +
           std::to_string(client.bottom),
       "controller.IsVisible 1"}));
  EXPECT_TRUE(InOrder(lines, {"core.QueryInterface ICoreWebView2_4 yes",
                              "settings.QueryInterface ICoreWebView2Settings2 yes"}));
  // The callers heard of the environment and the view outside the runtime's completions, where
  // a message box of theirs could run.
  EXPECT_EQ(depths_, (std::vector<int>{0, 0}));
  // The view's window, in the view's colour.
  const HWND view = test::StandInView(parent_);
  ASSERT_TRUE(view);
  EXPECT_TRUE(IsWindowVisible(view) || !IsWindowVisible(parent_));
}

// Every operation reaches the view; a second view in the same environment gets the agent's tail
// once, and a view without a tail keeps the agent as it is.
TEST_F(StandIn, OperationsReachTheViewAndEachViewHasItsOwnAgent) {
  webview::Options tailed;
  tailed.UserAgentTail = "Quv/1.0.16";
  const auto view = View(tailed);
  ASSERT_TRUE(view) << error_;
  view->Navigate("https://quv.example/films?x=1");
  EXPECT_TRUE(test::PumpUntil([&] { return view->Source() == "https://quv.example/films?x=1"; }))
      << view->Source();
  view->NavigateToString("<p>Привет</p>");
  view->AddScript("window.a = 1");
  std::vector<std::string> results;
  ASSERT_TRUE(view->Eval("document.title", [&](const std::string& r) { results.push_back(r); }));
  ASSERT_TRUE(view->Eval("fail", [&](const std::string& r) { results.push_back(r); }));
  EXPECT_TRUE(results.empty());  // completions come later, on this thread
  ASSERT_TRUE(test::PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<std::string>{"\"document.title\"", "null"}));
  view->Post("{\"type\":\"state\"}");
  view->Reload();
  view->Stop();
  SetWindowPos(parent_, nullptr, 0, 0, 500, 420, SWP_NOZORDER | SWP_NOMOVE);
  view->Resize();
  view->SetVisible(false);
  view->Focus();
  view->ParentMoved();
  EXPECT_EQ(view->Zoom(), 1.25);
  EXPECT_TRUE(view->DeleteAllCookies());
  RECT client{};
  GetClientRect(parent_, &client);
  EXPECT_TRUE(
      InOrder(runtime_.LinesOf("view1 "),
              {"core.Navigate https://quv.example/films?x=1", "core.NavigateToString <p>Привет</p>",
               "core.AddScriptToExecuteOnDocumentCreated window.a = 1",
               "core.ExecuteScript document.title", "core.ExecuteScript fail",
               "core.PostWebMessageAsString {\"type\":\"state\"}", "core.Reload", "core.Stop",
               "controller.Bounds 0 0 " + std::to_string(client.right) + " " +
                   std::to_string(client.bottom),
               "controller.IsVisible 0", "controller.MoveFocus 0",
               "controller.NotifyParentWindowPositionChanged"}));
  EXPECT_EQ(runtime_.Count("view1 cookies.DeleteAllCookies"), 1);

  const HWND second = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                      nullptr, nullptr, nullptr, nullptr);
  const Cleanup destroy([&] { DestroyWindow(second); });
  ASSERT_TRUE(View(tailed, second)) << error_;
  const HWND third = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                     nullptr, nullptr, nullptr, nullptr);
  const Cleanup destroyThird([&] { DestroyWindow(third); });
  ASSERT_TRUE(View(webview::Options{}, third)) << error_;
  const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuvStandIn/120.0";
  EXPECT_EQ(runtime_.LinesOf("view2 settings.UserAgent "),
            (std::vector<std::string>{agent + " Quv/1.0.16"}));
  EXPECT_TRUE(runtime_.LinesOf("view3 settings.UserAgent ").empty());
  EXPECT_EQ(runtime_.Count("CreateWebViewEnvironmentWithOptionsInternal 1 0 C:\\users\\quv data"),
            1);
  EXPECT_TRUE(runtime_.LinesOf("view1 AFTER CLOSE").empty());
}

// Each event reaches its callback with what the runtime said, and what the callback answers
// reaches the runtime.
TEST_F(StandIn, EventsReachTheCallbacksAndTheirAnswersTheRuntime) {
  struct Seen {
    std::vector<std::string> events;
  } seen;
  const auto note = [&](std::string s) { seen.events.push_back(std::move(s)); };
  webview::Options o;
  o.OnNavigationStarting = [&](const std::string& uri, bool user) {
    note("starting " + uri + (user ? " user" : " page"));
    return uri.find("blocked") != std::string::npos;
  };
  o.OnNavigationCompleted = [&](bool ok, int status) {
    note("completed " + std::to_string(ok) + " " + std::to_string(status));
  };
  o.OnNewWindow = [&](const std::string& uri, bool user) {
    note("new window " + uri + (user ? " user" : " page"));
    return true;
  };
  o.OnTitle = [&](const std::string& t) { note("title " + t); };
  o.OnMessage = [&](const std::string& text, const std::string& source) {
    note("message " + text + " from " + source);
  };
  o.OnProcessFailed = [&](int kind) { note("failed " + std::to_string(kind)); };
  o.OnFullscreen = [&](bool full) { note(full ? "fullscreen on" : "fullscreen off"); };
  o.OnKey = [&](int kind, std::uint32_t key) {
    note("key " + std::to_string(kind) + " " + std::to_string(key));
    return key == VK_F5;
  };
  const auto view = View(o);
  ASSERT_TRUE(view) << error_;
  // The program's own navigations come back as the runtime's events: not the user's, and a
  // cancelled one completes as cancelled (14) where it was.
  view->Navigate("https://quv.example/");
  view->Navigate("https://blocked.example/x");
  ASSERT_TRUE(test::PumpUntil([&] { return seen.events.size() == 4; }));
  EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "starting https://quv.example/ page", "completed 1 0",
                             "starting https://blocked.example/x page", "completed 0 14"}));
  EXPECT_EQ(view->Source(), "https://quv.example/");
  struct Case {
    std::vector<std::string> command;
    LRESULT answer;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{"navigation-starting", "https://quv.example/a", "1"},
       0,
       {"starting https://quv.example/a user"}},
      {{"navigation-starting", "https://blocked.example/", "0"},
       1,
       {"starting https://blocked.example/ page"}},
      {{"navigation-completed", "0", "7"}, 0, {"completed 0 7"}},
      {{"navigation-completed", "1", "0"}, 0, {"completed 1 0"}},
      {{"new-window", "https://quv.example/pop", "1"},
       1,
       {"new window https://quv.example/pop user"}},
      {{"new-window", "https://ads.example/", "0"}, 1, {"new window https://ads.example/ page"}},
      {{"title", "Фильмы — Quv"}, 0, {"title Фильмы — Quv"}},
      {{"message", "https://quv.example/a", "{\"type\":\"ready\"}"},
       0,
       {"message {\"type\":\"ready\"} from https://quv.example/a"}},
      // Anything but a string, and an empty string, is not heard.
      {{"message-json", "https://quv.example/a", "{\"type\":\"ready\"}"}, 0, {}},
      {{"message", "https://quv.example/a", ""}, 0, {}},
      {{"process-failed", "1"}, 0, {"failed 1"}},
      {{"process-failed", "2"}, 0, {"failed 2"}},
      {{"key", "0", std::to_string(VK_F5)}, 1, {"key 0 116"}},
      {{"key", "2", std::to_string('D')}, 0, {"key 2 68"}},
      {{"fullscreen", "1"}, 0, {"fullscreen on"}},
      {{"fullscreen", "0"}, 0, {"fullscreen off"}},
  };
  for (const Case& c : cases) {
    seen.events.clear();
    EXPECT_EQ(Fire(c.command), c.answer) << c.command[0] << " " << c.command[1];
    EXPECT_EQ(seen.events, c.events) << c.command[0] << " " << c.command[1];
  }
  // A cancelled navigation never arrived; the allowed one did.
  EXPECT_EQ(view->Source(), "https://quv.example/a");
}

// A download's callback decides whether the runtime shows its own, and its end (completed or
// interrupted) reaches the program once; a download the program does not follow is let go.
TEST_F(StandIn, DownloadsAreHandledAndFollowedToTheirEnd) {
  std::vector<std::string> ends;
  webview::Options o;
  o.OnDownload = [&](const std::string& uri, const std::string& path) {
    webview::DownloadAnswer a;
    a.Handled = uri.find("hidden") != std::string::npos;
    if (uri.find("followed") != std::string::npos)
      a.Done = [&, path](const std::string& result, bool completed) {
        ends.push_back(result + (completed ? " completed" : " interrupted") +
                       (result == path ? "" : " (another path)"));
      };
    return a;
  };
  ASSERT_TRUE(View(o)) << error_;
  EXPECT_EQ(Fire({"download", "https://quv.example/hidden/followed.exe", "C:\\d\\a.exe"}), 1);
  EXPECT_EQ(Fire({"download-state", "0"}), 0);  // still going: nothing yet
  EXPECT_TRUE(ends.empty());
  EXPECT_EQ(Fire({"download-state", "2"}), 0);
  EXPECT_EQ(Fire({"download-state", "2"}), 0);  // the program let go at the end
  EXPECT_EQ(ends, (std::vector<std::string>{"C:\\d\\a.exe completed"}));
  EXPECT_EQ(Fire({"download", "https://quv.example/followed.zip", "C:\\d\\b.zip"}), 0);
  EXPECT_EQ(Fire({"download-state", "1"}), 0);
  EXPECT_EQ(ends.back(), "C:\\d\\b.zip interrupted");
  EXPECT_EQ(Fire({"download", "https://quv.example/plain.zip", "C:\\d\\c.zip"}), 0);
  EXPECT_EQ(Fire({"download-state", "2"}), 0);
  EXPECT_EQ(ends.size(), 2u);
  EXPECT_EQ(runtime_.Count("download.add_StateChanged"), 2);
  EXPECT_EQ(runtime_.Count("download.remove_StateChanged"), 2);
}

// Once closed, a view answers neutrally and never calls the runtime again; a second Close
// releases nothing twice; the runtime's objects go once the program lets go of them all, and
// its library with them.
TEST_F(StandIn, AClosedViewIsNeutralAndTheRuntimeIsLetGo) {
  int messages = 0;
  webview::Options o;
  o.OnMessage = [&](const std::string&, const std::string&) { ++messages; };
  auto view = View(o);
  ASSERT_TRUE(view) << error_;
  const int withView = LiveObjects();
  EXPECT_GE(withView, 4);  // environment, controller, core view, settings
  view->Close();
  view->Close();
  EXPECT_TRUE(view->Closed());
  EXPECT_EQ(runtime_.Count("view1 controller.Close"), 1);
  EXPECT_FALSE(test::StandInView(parent_));  // its window went with it
  view->Navigate("https://quv.example/");
  view->NavigateToString("<p>");
  view->AddScript("1");
  view->Post("x");
  view->Reload();
  view->Stop();
  view->Resize();
  view->SetVisible(true);
  view->Focus();
  view->ParentMoved();
  EXPECT_EQ(view->Source(), "");
  EXPECT_EQ(view->Zoom(), 1.0);
  EXPECT_EQ(view->DeleteAllCookies().error(), webview::kClosedOrOld);
  std::string result = "none";
  const auto evaluated = view->Eval("1", [&](const std::string& r) { result = r; });
  EXPECT_EQ(result, "null");  // at once
  ASSERT_FALSE(evaluated);
  EXPECT_EQ(evaluated.error(), webview::kClosed);
  EXPECT_TRUE(runtime_.LinesOf("view1 AFTER CLOSE").empty());
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(LiveObjects(), 1);  // the environment alone
  views_.clear();
  view.reset();
  env_.reset();
  EXPECT_TRUE(test::PumpUntil([] { return !GetModuleHandleW(L"EmbeddedBrowserWebView.dll"); }))
      << LiveObjects() << " objects alive";
}

// A runtime without ICoreWebView2_4: views without downloads, and the cookies' error.
TEST_F(StandIn, WithoutTheFourthCoreInterfaceThereAreNoDownloadsNorCookies) {
  runtime_.Scenario("no-core4");
  bool asked = false;
  webview::Options o;
  o.OnDownload = [&](const std::string&, const std::string&) {
    asked = true;
    return webview::DownloadAnswer{};
  };
  const auto view = View(o);
  ASSERT_TRUE(view) << error_;
  EXPECT_TRUE(runtime_.LinesOf("view1 add_DownloadStarting").empty());
  EXPECT_EQ(runtime_.Count("view1 add_AcceleratorKeyPressed"), 1);
  EXPECT_EQ(Fire({"download", "https://quv.example/a.zip", "C:\\a.zip"}), 0);
  EXPECT_FALSE(asked);
  EXPECT_EQ(view->DeleteAllCookies().error(), webview::kClosedOrOld);
  view->Navigate("https://quv.example/");
  EXPECT_TRUE(test::PumpUntil([&] { return view->Source() == "https://quv.example/"; }));
}

// Creation failing: at once, in the completion, and a failed controller's one retry from a new
// environment (none for another process's hold on the data folder, nor for a parent gone).
TEST_F(StandIn, FailedCreationsAreReportedAndAFailedControllerIsTriedOnceMore) {
  struct Case {
    const char* scenario;
    const char* error;  // "" when a view is made
    int environments;   // made in all
  };
  const Case cases[] = {
      {"env-refuses=0x80004005", "WebView2: 0x80004005", 1},
      {"env-fails=0x80070005", "WebView2: 0x80070005", 1},
      {"controller-fails=0x80004005*1", "", 2},
      {"controller-fails=0x80004005*2", "WebView2: 0x80004005", 2},
      {"controller-fails=0x8007139F*1", "WebView2: 0x8007139F", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    runtime_.Clear();
    runtime_.Scenario(c.scenario);
    env_.reset();
    error_.clear();
    const auto view = View(webview::Options{});
    EXPECT_EQ(error_, c.error);
    EXPECT_EQ(view != nullptr, std::string(c.error).empty());
    EXPECT_EQ(runtime_.LinesOf("CreateWebViewEnvironmentWithOptionsInternal ").size(),
              static_cast<std::size_t>(c.environments));
    for (int depth : depths_) EXPECT_LE(depth, 0);  // 0, or -1 once the library is gone
    depths_.clear();
    for (auto& v : views_) v->Close();
    views_.clear();
  }
  // The parent gone before the controller is made.
  runtime_.Scenario("");
  runtime_.Clear();
  env_ = Env();
  ASSERT_TRUE(env_) << error_;
  const HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                    nullptr, nullptr, nullptr);
  std::string error = "none";
  ASSERT_TRUE(env_->NewView(reinterpret_cast<platform::Handle>(gone), {},
                            [&](std::shared_ptr<webview::WebView> v, const std::string& e) {
                              EXPECT_FALSE(v);
                              error = e;
                            }));
  DestroyWindow(gone);
  ASSERT_TRUE(test::PumpUntil([&] { return error != "none"; }));
  EXPECT_EQ(error, "WebView2: 0x80004004");
  EXPECT_EQ(runtime_.Count("environment.CreateCoreWebView2Controller"), 1);
}

// The vendor's loader library beside the program goes first, whatever is registered: through it
// the same environment and views. After the tests above: the loader keeps the runtime's library
// loaded for the rest of the process, which the test of its release could not tell apart.
class StandInLoader : public StandIn {
 protected:
  // A program in the loader's folder; nothing registered at all.
  std::shared_ptr<webview::Env> LoaderEnv() {
    test::FakeSystem beside;
    beside.program = PathToUtf8(PathFromUtf8(test::StandInRuntimeFolder()).parent_path() /
                                "webview-loader" / "quv.exe");
    win::WinRuntime runtime(beside);
    std::shared_ptr<webview::Env> env;
    bool completed = false;
    const auto made = runtime.NewEnv("C:\\users\\loader data", "--x",
                                     [&](std::shared_ptr<webview::Env> e, const std::string& err) {
                                       env = std::move(e);
                                       error_ = err;
                                       completed = true;
                                     });
    if (!made) {
      error_ = made.error().Text;
      noRuntime_ = made.error().NoRuntime;
      return nullptr;
    }
    EXPECT_TRUE(test::PumpUntil([&] { return completed; }));
    return env;
  }
};

TEST_F(StandInLoader, TheVendorsLoaderBesideTheProgramGoesFirst) {
  env_ = LoaderEnv();
  ASSERT_TRUE(env_) << error_;
  const auto view = View(webview::Options{});
  ASSERT_TRUE(view) << error_;
  EXPECT_TRUE(
      InOrder(runtime_.Lines(),
              {"loader.GetAvailableCoreWebView2BrowserVersionString (null)",
               "loader.CreateCoreWebView2EnvironmentWithOptions (null) C:\\users\\loader data",
               "CreateWebViewEnvironmentWithOptionsInternal 1 0 C:\\users\\loader data",
               "options --x | ru-RU | 86.0.616.0", "loader: environment made",
               "environment.CreateCoreWebView2Controller",
               test::StandInViewName(test::StandInView(parent_)) + " made"}));
  // A loader that finds no runtime: the download offer's error, at once.
  runtime_.Scenario("loader-none");
  EXPECT_FALSE(LoaderEnv());
  EXPECT_TRUE(noRuntime_);
}

TEST(WebViewErrors, HResultsAreEightUpperCaseHexDigits) {
  EXPECT_EQ(webview::HResultError(0x80004005), "WebView2: 0x80004005");
  EXPECT_EQ(webview::HResultError(0x8007000e), "WebView2: 0x8007000E");
  EXPECT_EQ(webview::HResultError(1), "WebView2: 0x00000001");
}

}  // namespace
}  // namespace quv
