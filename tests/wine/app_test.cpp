// The real quv.exe under Wine, reached from outside the way the user and the system reach it:
// started with a data folder of its own, a second start handing its command line over, the
// cinema window opened, sized, moved and closed, the booster window opened, brought back and
// closed, the message window sent what Explorer and the power manager send, the tray menu driven
// by keys, the UI thread stalled, and the stand-in registered as "QuvService" to connect through
// and to be stopped under it. One program runs for the suite (a Wine start is slow); the last
// test quits it through its menu and starts it once more, with a cinema page.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/identity.hpp"
#include "app/settings.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "end_to_end.hpp"
#include "process.hpp"
#include "standin_process.hpp"
#include "test_files.hpp"
#include "tray_driver.hpp"
#include "web_standin.hpp"
#include "webview_standin.hpp"
#include "win/handle.hpp"
#include "win/pipe_win.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;
using test::tray::After;
using test::tray::Until;

constexpr ULONG_PTR kHandOverMagic = 0x515556;  // "VUQ", first letter in the lowest byte
constexpr DWORD kHandOverLimit = 1 << 20;
constexpr const char* kKeys =
    "vless://0b7e9d1c-2f4a-4c3e-9a8b-1d2e3f4a5b6c@de.example.net:443?security=tls&type=tcp#Berlin";

using test::CountStarting;
using test::Quv;
using test::WindowsOf;

// A second start: hands over and ends; its exit code.
std::optional<DWORD> secondStart(const std::string& localAppData, const std::wstring& args) {
  const Quv second(localAppData, args);
  return second.Exited(60s);
}

// The notification icon (id 1) of the window exists: modifying nothing succeeds only then.
bool iconShown(HWND wnd) {
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = wnd;
  n.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &n) != FALSE;
}

LRESULT copyData(HWND wnd, ULONG_PTR magic, const std::string& bytes, DWORD size) {
  COPYDATASTRUCT cds{magic, size, size ? const_cast<char*>(bytes.data()) : nullptr};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(wnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 20'000,
                           &result))
    return -1;
  return static_cast<LRESULT>(result);
}

LRESULT send(HWND wnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(wnd, message, wParam, lParam, SMTO_NORMAL, 20'000, &result)) return -1;
  return static_cast<LRESULT>(result);
}

// Picks the menu item at a position (1 first, -1 last); under Wine a greyed item takes the Enter
// and the menu closes with nothing chosen.
bool choose(HWND owner, int position) {
  const HWND menu = test::tray::OpenMenu(owner, After(10s));
  return menu && test::tray::Choose(menu, position, After(10s)) == test::tray::Choice::Chosen;
}

// A message box of the process: its dialog window with the caption "Quv" and its texts.
struct Box {
  HWND wnd = nullptr;
  std::string text;
};
std::optional<Box> programBox(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[16]{}, title[16]{};
        GetClassNameW(w, cls, 16);
        GetWindowTextW(w, title, 16);
        if (owner != s->pid || wcscmp(cls, L"#32770") != 0 || wcscmp(title, L"Quv") != 0) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (!search.found) return std::nullopt;
  Box box{search.found, {}};
  for (HWND c = nullptr; (c = FindWindowExW(search.found, c, L"Static", nullptr));) {
    wchar_t text[1024]{};
    GetWindowTextW(c, text, 1024);
    box.text += win::Narrow(text);
  }
  return box;
}

// The icon's left click as the program receives it; posted, since what it opens may be modal.
void clickIcon(HWND wnd) {
  PostMessageW(wnd, test::tray::kTrayCallback, 0, MAKELPARAM(NIN_SELECT, 1));
}

// A window of that class of the process, once it is visible.
HWND visibleWindow(DWORD pid, const wchar_t* windowClass, test::tray::Deadline deadline) {
  HWND found = nullptr;
  Until(deadline, [&] {
    for (HWND w : WindowsOf(pid, windowClass))
      if (IsWindowVisible(w)) return (found = w) != nullptr;
    return false;
  });
  return found;
}

HWND cinemaWindow(DWORD pid, test::tray::Deadline deadline) {
  return visibleWindow(pid, L"QuvCinema", deadline);
}

// No prefix has the browser runtime: a window's browser ends in the offer of its download, which
// is declined here.
::testing::AssertionResult declineRuntimeOffer(DWORD pid) {
  std::optional<Box> box;
  if (!Until(After(30s), [&] { return (box = programBox(pid)).has_value(); }))
    return ::testing::AssertionFailure() << "no message box";
  if (box->text.find("Для окна Quv нужен компонент Microsoft Edge WebView2") == std::string::npos)
    return ::testing::AssertionFailure() << "another box: " << box->text;
  PostMessageW(box->wnd, WM_COMMAND, IDNO, 0);
  if (!Until(After(10s), [&] { return !IsWindow(box->wnd); }))
    return ::testing::AssertionFailure() << "the box stays";
  return ::testing::AssertionSuccess();
}

// A window of the test's own, for the program's windows to come in front of. Its thread answers
// what activation sends it. Making one is cheap, but hiding it costs Wine's 2 s.
class OtherWindow {
 public:
  OtherWindow() {
    std::promise<HWND> made;
    std::future<HWND> wnd = made.get_future();
    thread_ = std::thread([this, &made] {
      thread_id_ = GetCurrentThreadId();
      const HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40,
                                     nullptr, nullptr, nullptr, nullptr);
      made.set_value(w);
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      if (w) DestroyWindow(w);
    });
    wnd_ = wnd.get();
  }
  ~OtherWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  // It is in front.
  bool Front() const {
    SetForegroundWindow(wnd_);
    // Wine's activation goes through the X server and the desktop's process: on two loaded
    // cores it took longer than 5 s once.
    return wnd_ && Until(After(20s), [&] { return GetForegroundWindow() == wnd_; });
  }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND wnd_ = nullptr;
};

std::array<LONG, 4> edges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

std::array<LONG, 4> windowEdges(HWND wnd) {
  RECT r{};
  GetWindowRect(wnd, &r);
  return edges(r);
}

WINDOWPLACEMENT placementOf(HWND wnd) {
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  GetWindowPlacement(wnd, &p);
  return p;
}

// The program's DPI here. Wine gives a process the DPI in the user's "LogPixels" when it starts:
// the program starts with this one while the test keeps the prefix's 96, so that the cinema's
// default size is neither unscaled nor the whole screen (1280 × 800 in the test session), and
// its place in the middle shows. Window coordinates between the two are not mapped.
constexpr int kProgramDpi = 72;

// Lengths in device-independent pixels at the program's DPI.
int scaled(int length) { return MulDiv(length, kProgramDpi, 96); }

// Sets the DPI of the processes started while it lives.
class StartDpi {
 public:
  explicit StartDpi(DWORD dpi) {
    DWORD size = sizeof old_;
    had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &old_,
                        &size) == ERROR_SUCCESS;
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &dpi, sizeof dpi);
  }
  ~StartDpi() {
    if (had_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &old_, sizeof old_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
    }
  }
  StartDpi(const StartDpi&) = delete;
  StartDpi& operator=(const StartDpi&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  static constexpr const wchar_t* kValue = L"LogPixels";
  DWORD old_ = 0;
  bool had_ = false;
};

// The work area of the monitor under the mouse cursor: where a new cinema window goes.
RECT workArea() {
  POINT at{};
  GetCursorPos(&at);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// A browser window of the program as the desktop shows it: top-level, unowned, overlapped
// (the system adds WS_CLIPSIBLINGS to every top-level window), with the title, visible and
// empty (no browser inside), of its size at the program's DPI, at most the work area, in the
// middle of the work area. Then made smaller than its minimum, it keeps the minimum, at the
// work area's top left: those edges.
std::array<LONG, 4> expectFrame(HWND wnd, const wchar_t* title, std::pair<int, int> size,
                                std::pair<int, int> minimum) {
  SCOPED_TRACE(win::Narrow(title));
  wchar_t text[64]{};
  GetWindowTextW(wnd, text, 64);
  EXPECT_STREQ(text, title);
  EXPECT_EQ(GetAncestor(wnd, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(wnd, GW_OWNER), nullptr);
  EXPECT_EQ(GetWindowLongPtrW(wnd, GWL_STYLE) & ~LONG_PTR{WS_VISIBLE | WS_CLIPSIBLINGS},
            LONG_PTR{WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN});
  const RECT work = workArea();
  const LONG workW = work.right - work.left, workH = work.bottom - work.top;
  const LONG w = std::min<LONG>(workW, scaled(size.first)), h = std::min<LONG>(workH, scaled(size.second));
  const LONG left = work.left + (workW - w) / 2, top = work.top + (workH - h) / 2;
  EXPECT_EQ(windowEdges(wnd), (std::array<LONG, 4>{left, top, left + w, top + h}));
  EXPECT_TRUE(IsWindowVisible(wnd));
  EXPECT_EQ(GetWindow(wnd, GW_CHILD), nullptr);

  EXPECT_TRUE(SetWindowPos(wnd, nullptr, work.left, work.top, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE));
  const std::array<LONG, 4> least{work.left, work.top, work.left + scaled(minimum.first),
                                  work.top + scaled(minimum.second)};
  EXPECT_EQ(windowEdges(wnd), least);
  return least;
}

// The data folder's settings as stored.
Json storedSettings(const std::string& dir) {
  return ParseJson(test::Slurp(JoinPath(dir, "settings.json"))).value_or(Json());
}

class QuvApp : public test::EndToEnd<QuvApp> {
 protected:
  static void SetUpTestSuite() {
    win::WinSystem sys;
    SetAutostart(sys, false);
    makeFolder();
    if (!startService(R"({"startDelayMs": 300, "via": "fi", "ms": 42})")) return;
    // A setup of share keys, added by quv-tool the way the program adds one: no fetch needed.
    if (const test::ToolRun add = tool(L"add -", kKeys); add.code != 0) {
      problem = "quv-tool add (exit code " + std::to_string(add.code) + "): " + add.out;
      return;
    }
    if (releasesHere()) {
      if (const std::string bad = sendReleasesHere(); !bad.empty()) {
        problem = bad;
        return;
      }
    }
    {
      // The program has read its DPI before it makes the window.
      const StartDpi dpi(kProgramDpi);
      started = std::chrono::steady_clock::now();
      if (!startProgram(L"--tray")) return;
    }
    // The window comes before the command line is handled; the tests count log lines from there.
    if (!logged("ключи запуска:", 1, 30s)) problem = "quv.exe did not handle its command line";
  }
  static void TearDownTestSuite() {
    EndToEnd::TearDownTestSuite();
    test::ProgramCopy().clear();  // it was in the folder just removed
  }

  // Run inside the web stand-in's harness on port 443 (the program's requests carry no port).
  static bool releasesHere() {
    return !test::Env("QUV_WEB_DIR").empty() && test::WebPort("QUV_WEB_HTTPS_PORT") == 443;
  }
  // The program copied beside the harness's hosts with the release API on this machine, its
  // certificate authority trusted, titles followed in the settings, and one release coming.
  static std::string sendReleasesHere() {
    test::TrustTestAuthority();
    const std::string bin = local->File("bin");
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(bin), ec);
    const std::wstring copy = win::Wide(JoinPath(bin, "quv.exe"));
    if (!CopyFileW(test::SiblingProgram(L"quv.exe").c_str(), copy.c_str(), FALSE))
      return "quv.exe could not be copied";
    Json hosts = ParseJson(test::Slurp(test::WebFile("hosts.json"))).value_or(Json::object());
    hosts["releaseApiHost"] = "127.0.0.1";
    if (!writeFile(JoinPath(bin, "hosts.json"), hosts.dump())) return "hosts.json not written";
    Json settings = ParseJson(test::Slurp(JoinPath(dir(), "settings.json"))).value_or(Json::object());
    settings["follows"] = Json::array({30, 10, 20});
    if (!writeFile(JoinPath(dir(), "settings.json"), settings.dump())) return "settings not written";
    const auto soon = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                          .count();
    const Json scenario = {
        {"rules", Json::array({{{"path", "/api/app/v1/rel/upcoming"},
                                {"json", {{"ok", true},
                                          {"items", Json::array({{{"id", 1}, {"title_id", 10}, {"name", "Сериал"},
                                                                  {"kind", "show"}, {"num", 2}, {"at", soon},
                                                                  {"precision", "instant"}}})}}}}})}};
    if (!writeFile(test::WebFile("scenario.json"), scenario.dump())) return "scenario not written";
    test::ProgramCopy() = copy;
    return "";
  }

  static inline std::chrono::steady_clock::time_point started;
};

// The followed titles in the settings are asked about 4 s after start, through the roads, with the
// identity headers; the stand-in's one coming release is armed.
TEST_F(QuvApp, AsksTheReleaseApiForTheFollowedTitlesAfterStart) {
  if (!releasesHere()) GTEST_SKIP() << "needs the web stand-in on port 443";
  Json asked;
  ASSERT_TRUE(Until(After(60s), [&] {
    std::istringstream lines(test::Slurp(test::WebFile("requests.log")));
    for (std::string line; std::getline(lines, line);) {
      const Json j = ParseJson(line).value_or(Json());
      if (j.value("path", "") == "/api/app/v1/rel/upcoming") {
        asked = j;
        return true;
      }
    }
    return false;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(asked.value("method", ""), "POST");
  EXPECT_EQ(asked.value("body", Json()), Json::parse(R"({"ids":[30,10,20]})"));
  const Json headers = asked.value("headers", Json::object());
  EXPECT_EQ(headers.value("content-type", ""), "application/json");
  EXPECT_TRUE(headers.value("user-agent", "").starts_with("mervo/1.0.16 ")) << headers.dump();
  EXPECT_EQ(headers.value("x-hwid", ""), StoredInstallID(dir()).value_or("?"));
  EXPECT_TRUE(logged("напоминания: запланировано 1", 1, 30s));
}

TEST_F(QuvApp, StartsToTheTrayAndTurnsAutostartOnOnce) {
  ASSERT_TRUE(logged("ключи запуска: 1, первый запуск: true", 1, 30s));
  const auto lines = log();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"(Quv 1\.0\.16 \(202610210403\), Windows 10\.0\.\d+, WebView2 "", ключи запуска 1)")))
      << lines[0];
  // Wine's explorer keeps a notification area even without a virtual desktop.
  EXPECT_EQ(CountStarting(lines, "значок у часов: true"), 1u);
  EXPECT_TRUE(iconShown(wnd));

  const SettingsRecord settings = DecodeSettings(test::Slurp(JoinPath(dir(), "settings.json")));
  EXPECT_TRUE(settings.AutostartAsked);
  win::WinSystem sys;
  EXPECT_EQ(sys.RegGetString(platform::RegRoot::CurrentUser, kRunKey, "Quv"),
            "\"" + win::Narrow(test::ProgramPath()) + "\" --tray");

  // Started to the tray: nothing of the program is visible.
  struct Visible {
    DWORD pid;
    std::vector<HWND> windows;
  } visible{quv->Pid(), {}};
  EnumWindows(
      [](HWND w, LPARAM p) {
        auto& v = *reinterpret_cast<Visible*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == v.pid && IsWindowVisible(w)) v.windows.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&visible));
  EXPECT_TRUE(visible.windows.empty()) << visible.windows.size() << " visible windows";
  EXPECT_FALSE(IsWindowVisible(wnd));
}

// A second start with a cinema page opens the cinema window, empty without the browser runtime
// once its offer is declined. Closing it keeps the program and saves the window's place and the
// hint flag; the next hand-over opens it again where it was. It stays open for the later tests,
// whose hand-overs bring it forward.
TEST_F(QuvApp, CinemaOpensFromAHandOverAndReopensWhereItWasClosed) {
  ASSERT_FALSE(storedSettings(dir()).contains("placement"));
  const std::string noRuntime = "среда WebView2 не запустилась: нет среды WebView2";
  const std::size_t offers = CountStarting(log(), noRuntime);

  EXPECT_EQ(secondStart(local->Path(), L"https://quv-cinema.example/t/5"), 0u);
  const HWND cinema = cinemaWindow(quv->Pid(), After(30s));
  ASSERT_TRUE(cinema);
  ASSERT_TRUE(declineRuntimeOffer(quv->Pid()));
  EXPECT_EQ(CountStarting(log(), noRuntime), offers + 1);
  EXPECT_EQ(CountStarting(log(), "окно кинозала: браузер"), 0u);

  // 1280 × 820, at least 760 × 540; the offer declined, the window stays, empty.
  expectFrame(cinema, L"Quv", {1280, 820}, {760, 540});
  const RECT work = workArea();
  // Somewhere else, at a size of its own: where it is closed.
  const RECT moved{work.left + 40, work.top + 30, work.left + 40 + scaled(760) + 37,
                   work.top + 30 + scaled(540) + 23};
  ASSERT_TRUE(SetWindowPos(cinema, nullptr, moved.left, moved.top, moved.right - moved.left,
                           moved.bottom - moved.top, SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_EQ(windowEdges(cinema), edges(moved));
  EXPECT_FALSE(storedSettings(dir()).value("trayHintShown", false));

  EXPECT_EQ(send(cinema, WM_CLOSE), 0);
  EXPECT_FALSE(IsWindow(cinema));
  EXPECT_EQ(quv->Window(After(1s)), wnd);
  EXPECT_FALSE(quv->Exited(0ms));
  const Json closed = storedSettings(dir());
  EXPECT_EQ(closed.value("placement", Json()),
            Json::array({moved.left, moved.top, moved.right, moved.bottom, 0}))
      << closed.dump();
  EXPECT_EQ(closed.value("trayHintShown", Json()), Json(true)) << closed.dump();
  // Nothing was shown: no page to remember.
  EXPECT_FALSE(closed.contains("lastPage")) << closed.dump();

  EXPECT_EQ(secondStart(local->Path(), L"quv://feed"), 0u);
  const HWND again = cinemaWindow(quv->Pid(), After(30s));
  ASSERT_TRUE(again);
  ASSERT_TRUE(declineRuntimeOffer(quv->Pid()));
  EXPECT_EQ(windowEdges(again), edges(moved));
  const WINDOWPLACEMENT place = placementOf(again);
  EXPECT_EQ(edges(place.rcNormalPosition), edges(moved));
  EXPECT_EQ(place.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_EQ(CountStarting(log(), noRuntime), offers + 2);
  EXPECT_TRUE(IsWindowVisible(again));
  EXPECT_FALSE(quv->Exited(0ms));
}

// "--booster" handed over opens the booster window: its class, title and frame, its size at the
// program's DPI in the middle of the work area, its minimum size, empty once the browser runtime's
// offer is declined (offered again after the cinema's: the browser host tries anew for every
// window that attaches). A later hand-over and the tray menu bring the same window back, restored
// when minimised, and offer nothing; closing it leaves the program running.
TEST_F(QuvApp, BoosterOpensFromAHandOverComesBackAndClosesAlone) {
  const DWORD pid = quv->Pid();
  const std::string noRuntime = "среда WebView2 не запустилась: нет среды WebView2";
  const std::string opened = "ускоритель: окно открыто", closed = "ускоритель: окно закрыто";
  const std::size_t offers = CountStarting(log(), noRuntime);
  ASSERT_TRUE(WindowsOf(pid, L"QuvBooster").empty());

  EXPECT_EQ(secondStart(local->Path(), L"--booster"), 0u);
  const HWND booster = visibleWindow(pid, L"QuvBooster", After(30s));
  ASSERT_TRUE(booster);
  ASSERT_TRUE(declineRuntimeOffer(pid));
  ASSERT_TRUE(logged(opened, 1, 20s));
  EXPECT_EQ(CountStarting(log(), noRuntime), offers + 1);

  // 1180 × 780, at least 900 × 620; empty.
  const std::array<LONG, 4> least = expectFrame(booster, L"Quv — Ускоритель", {1180, 780}, {900, 620});

  // Asked for again, minimised or behind another window: the same window, restored where it was
  // and in front, with no second window and no second offer.
  std::optional<OtherWindow> other(std::in_place);
  const auto handOver = [&] {
    AllowSetForegroundWindow(pid);  // as a second start does before it hands over
    return copyData(wnd, kHandOverMagic, "--booster", 9) == 1;
  };
  struct Again {
    const char* how;
    bool minimised;
    std::function<bool()> ask;
  };
  for (const Again& again : {Again{"a hand-over, minimised", true, handOver},
                             Again{"a hand-over, behind another window", false, handOver},
                             Again{"the tray menu's item, minimised", true,
                                   [&] { return choose(wnd, 3); }}}) {  // "Ускоритель игр"
    SCOPED_TRACE(again.how);
    if (again.minimised) {
      ShowWindow(booster, SW_MINIMIZE);
      ASSERT_TRUE(IsIconic(booster));
    }
    ASSERT_TRUE(other->Front());
    ASSERT_TRUE(again.ask());
    EXPECT_TRUE(Until(After(20s), [&] {
      return !IsIconic(booster) && GetForegroundWindow() == booster;
    }));
    EXPECT_FALSE(IsIconic(booster));
    EXPECT_EQ(WindowsOf(pid, L"QuvBooster"), std::vector<HWND>{booster});
    EXPECT_EQ(windowEdges(booster), least);
    EXPECT_FALSE(programBox(pid));
  }
  EXPECT_EQ(CountStarting(log(), opened), 1u);
  EXPECT_EQ(CountStarting(log(), noRuntime), offers + 1);

  EXPECT_EQ(send(booster, WM_CLOSE), 0);
  EXPECT_FALSE(IsWindow(booster));
  EXPECT_TRUE(WindowsOf(pid, L"QuvBooster").empty());
  EXPECT_TRUE(logged(closed, 1, 10s));
  // The program goes on: its icon stays, its UI thread answers, and it has not ended seconds
  // later (Wine's 2 s for hiding the other window among them; a quitting program is gone in 2).
  EXPECT_TRUE(iconShown(wnd));
  EXPECT_EQ(send(wnd, WM_NULL), 0);
  other.reset();
  EXPECT_FALSE(quv->Exited(1s));
}

TEST_F(QuvApp, SecondStartsHandTheirCommandLineOver) {
  const std::string first = "первый запуск: false";
  const std::size_t fours = CountStarting(log(), "ключи запуска: 4, " + first);
  const std::size_t twos = CountStarting(log(), "ключи запуска: 2, " + first);
  EXPECT_EQ(secondStart(local->Path(), L"a b c"), 0u);
  EXPECT_TRUE(logged("ключи запуска: 4, " + first, fours + 1, 20s));
  // A cinema page address.
  EXPECT_EQ(secondStart(local->Path(), L"quv://film/1"), 0u);
  EXPECT_TRUE(logged("ключи запуска: 2, " + first, twos + 1, 20s));
  // The second processes wrote nothing of their own into the log.
  EXPECT_EQ(CountStarting(log(), "Quv 1.0.16"), 1u);
}

TEST_F(QuvApp, MalformedHandOversAreRefusedAndLogNothing) {
  const auto handedOver = [] { return CountStarting(log(), "ключи запуска:"); };
  const std::size_t before = handedOver();
  const std::size_t fours = CountStarting(log(), "ключи запуска: 4, первый запуск: false");
  const std::string big(kHandOverLimit + 1, 'x');
  struct Case {
    const char* what;
    ULONG_PTR magic;
    DWORD size;
  };
  for (const Case& c :
       {Case{"another magic", 0x515555, 5},
        Case{"magic in the upper bytes", (ULONG_PTR{1} << 32) | kHandOverMagic, 5},
        Case{"empty", kHandOverMagic, 0}, Case{"over 1 MiB", kHandOverMagic, kHandOverLimit + 1}})
    EXPECT_EQ(copyData(wnd, c.magic, big, c.size), 0) << c.what;
  // Valid ones at both ends of the size range; their arguments are handled from the queue, in
  // order, after every refused one.
  EXPECT_EQ(copyData(wnd, kHandOverMagic, big, kHandOverLimit), 1);
  EXPECT_EQ(copyData(wnd, kHandOverMagic, "--show\na\n\nb", 11), 1);
  ASSERT_TRUE(logged("ключи запуска: 4, первый запуск: false", fours + 1, 20s));
  EXPECT_EQ(handedOver(), before + 2);
}

TEST_F(QuvApp, TaskbarCreatedAddsTheIconAgain) {
  // The message while the icon is still there (as after a change of the taskbar's DPI): the icon
  // is added afresh, not reported missing.
  std::size_t before = CountStarting(log(), "значок у часов: true");
  EXPECT_EQ(send(wnd, RegisterWindowMessageW(L"TaskbarCreated")), 0);
  EXPECT_TRUE(logged("значок у часов: true", before + 1, 20s));
  EXPECT_TRUE(iconShown(wnd));

  // Explorer lost its icons (as when it restarts): the icon is taken away, then the message comes.
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = wnd;
  n.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &n));
  ASSERT_FALSE(iconShown(wnd));
  before = CountStarting(log(), "значок у часов: true");
  EXPECT_EQ(send(wnd, RegisterWindowMessageW(L"TaskbarCreated")), 0);
  EXPECT_TRUE(logged("значок у часов: true", before + 1, 20s));
  EXPECT_TRUE(iconShown(wnd));
  EXPECT_EQ(CountStarting(log(), "значок у часов: false"), 0u);
}

TEST_F(QuvApp, PowerResumePollsTheServiceAtOnce) {
  ASSERT_TRUE(serviceRunning());
  // The tick polls every 5 s, at most 2 times within 8 s: 4 resumes must bring at least 2 polls
  // of their own whenever the 4 statuses arrive within the wait.
  const std::size_t before = service->RequestsOf("status").size();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(send(wnd, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Until(start + 8s, [&] { return service->RequestsOf("status").size() >= before + 4; }))
      << service->RequestsOf("status").size() - before << " status requests";
  // Other events are answered and poll nothing of their own.
  EXPECT_EQ(send(wnd, WM_POWERBROADCAST, PBT_APMSUSPEND), 1);
}

TEST_F(QuvApp, MenuConnectsAndDisconnects) {
  ASSERT_TRUE(serviceRunning());
  const std::size_t starts = service->RequestsOf("start").size();
  const std::size_t stops = service->RequestsOf("stop").size();
  // "Подключить" is greyed until the program has seen the setup and the service: pick it until
  // the service is asked.
  ASSERT_TRUE(Until(After(30s), [&] {
    return choose(wnd, 2) &&
           Until(After(3s), [&] { return service->RequestsOf("start").size() > starts; });
  }));
  EXPECT_EQ(service->RequestsOf("start").size(), starts + 1);
  EXPECT_TRUE(choose(wnd, 2));
  EXPECT_TRUE(Until(After(20s), [&] { return service->RequestsOf("stop").size() > stops; }));
  EXPECT_EQ(service->RequestsOf("start").size(), starts + 1);
}

// The service stopped under the program: it starts it after more than 5 s without an answer, once
// a minute at most; while it is away "Подключить" sends nothing.
TEST_F(QuvApp, StartsAStoppedServiceOnceAMinute) {
  ASSERT_TRUE(serviceRunning());
  const std::string kick = "служба не отвечает — запускаю";
  ASSERT_EQ(CountStarting(log(), kick), 0u);
  ASSERT_TRUE(service->Stop());
  ASSERT_TRUE(logged(kick, 1, 30s));
  const std::size_t statuses = service->RequestsOf("status").size();
  EXPECT_TRUE(
      Until(After(20s), [&] { return service->Status().dwCurrentState == SERVICE_RUNNING; }));
  EXPECT_TRUE(Until(After(20s), [&] { return service->RequestsOf("status").size() > statuses; }));

  // Stopped again within the minute: the program leaves it stopped. A squatter on the pipe shows
  // every poll (it is refused before a byte is sent); two polls mean the first one's "no service"
  // is in the model.
  ASSERT_TRUE(service->Stop());
  test::TempDir squat;
  {
    test::Child squatter(
        test::SiblingProgram(L"pipe_squatter.exe"),
        std::wstring(win::kServicePipe) + L" \"" + win::Wide(squat.Path()) + L"\"");
    const auto polls = [&] {
      std::istringstream in(test::Slurp(squat.File("connections")));
      return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    };
    ASSERT_TRUE(Until(After(20s), [&] { return polls() >= 2; }));
    const std::size_t starts = service->RequestsOf("start").size();
    EXPECT_TRUE(choose(wnd, 2));  // greyed: Enter closes the menu
    EXPECT_TRUE(Until(After(20s), [&] { return polls() >= 3; }));
    EXPECT_EQ(test::Slurp(squat.File("bytes")), "");
    EXPECT_EQ(service->RequestsOf("start").size(), starts);
    EXPECT_EQ(service->Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }
  EXPECT_EQ(CountStarting(log(), kick), 1u);
  ASSERT_TRUE(service->Start());
}

TEST_F(QuvApp, WatchdogWritesTheStacksOfAStalledUiThread) {
  const auto hangFiles = [] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(PathFromUtf8(dir()))) {
      const std::string name = PathToUtf8(e.path().filename());
      if (name.starts_with("hang-")) names.push_back(name);
    }
    return names;
  };
  ASSERT_TRUE(hangFiles().empty());
  const DWORD uiThread = GetWindowThreadProcessId(wnd, nullptr);
  const win::UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, uiThread));
  ASSERT_TRUE(thread);
  ASSERT_NE(SuspendThread(thread.get()), static_cast<DWORD>(-1));
  Sleep(14'000);
  ResumeThread(thread.get());

  ASSERT_TRUE(logged("поток окон ожил через ", 1, 20s));
  const auto names = hangFiles();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(hang-\d{8}-\d{6}\.txt)"))) << names[0];
  const auto lines = log();
  EXPECT_EQ(CountStarting(lines, "поток окон молчит больше 8 с — стеки в " + names[0]), 1u);
  const auto revived = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("поток окон ожил через ");
  });
  EXPECT_TRUE(std::regex_match(*revived, std::regex(R"(поток окон ожил через \d+s)"))) << *revived;

  const std::string stacks = test::Slurp(JoinPath(dir(), names[0]));
  std::istringstream in(stacks);
  int threads = 0, withFrames = 0;
  bool framed = false;
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("thread ")) {
      ++threads;
      framed = false;
    } else if (l.starts_with("  #0 ") && !framed) {
      framed = true;
      ++withFrames;
    }
  }
  EXPECT_GE(threads, 3) << stacks;
  EXPECT_GE(withFrames, 3) << stacks;
  EXPECT_NE(stacks.find("thread " + std::to_string(uiThread) + "\n"), std::string::npos) << stacks;
  // It answers again.
  EXPECT_EQ(copyData(wnd, kHandOverMagic, "--show", 6), 1);
}

// Without the browser runtime (no Wine prefix has one) the first click on the icon makes the
// panel, whose browser asks for the environment: the download offer comes once, the panel still
// opens, hides and opens again with no second offer, and the tray keeps working.
TEST_F(QuvApp, WithoutTheBrowserThePanelOffersItsDownloadOnceAndTheTrayWorks) {
  const std::size_t shows = CountStarting(log(), "окошко «Связи»: у часов true");
  const std::size_t offers = CountStarting(log(), "среда WebView2 не запустилась");
  clickIcon(wnd);
  std::optional<Box> box;
  ASSERT_TRUE(Until(After(30s), [&] { return (box = programBox(quv->Pid())).has_value(); }));
  EXPECT_NE(box->text.find("Для окна Quv нужен компонент Microsoft Edge WebView2"), std::string::npos)
      << box->text;
  PostMessageW(box->wnd, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(logged("окошко «Связи»: у часов true", shows + 1, 30s));
  EXPECT_EQ(CountStarting(log(), "среда WebView2 не запустилась: нет среды WebView2"), offers + 1);
  EXPECT_TRUE(FindWindowW(L"QuvPanel", L"Quv — Связь"));

  // Hidden by a click (or by losing activation), opened by the next one: a box would hold the
  // second showing's log line until it is answered.
  ASSERT_TRUE(Until(After(30s), [&] {
    clickIcon(wnd);
    return logged("окошко «Связи»: у часов true", shows + 2, 1s);
  }));
  EXPECT_FALSE(programBox(quv->Pid()));
  EXPECT_EQ(CountStarting(log(), "среда WebView2 не запустилась"), offers + 1);

  const HWND menu = test::tray::OpenMenu(wnd, After(10s));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(test::tray::Close(menu, After(5s)));
  EXPECT_FALSE(quv->Exited(0ms));
}

// Last: quits through the menu, the cinema still open at a place of its own; a start with a
// cinema page after the user took autostart away leaves autostart off and opens the cinema where
// it was at the quit.
TEST_F(QuvApp, QuitsFromTheMenuAndStartsAgainAsLeft) {
  const std::string id = test::Slurp(JoinPath(dir(), "install-id"));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  ASSERT_TRUE(iconShown(wnd));
  const HWND cinema = cinemaWindow(quv->Pid(), After(5s));
  ASSERT_TRUE(cinema);
  const RECT work = workArea();
  const RECT normal{work.left + 60, work.top + 50, work.left + 60 + scaled(760) + 11,
                    work.top + 50 + scaled(540) + 13};
  // Not maximised: without a window manager Wine restores a maximised window at its next
  // configure event.
  ASSERT_TRUE(SetWindowPos(cinema, nullptr, normal.left, normal.top, normal.right - normal.left,
                           normal.bottom - normal.top, SWP_NOZORDER | SWP_NOACTIVATE));

  ASSERT_TRUE(choose(wnd, -1));
  EXPECT_EQ(quv->Exited(30s), 0u);
  // Gone; though Wine's explorer also drops the icon of a process that was killed, so this
  // cannot tell the program's own removal apart.
  EXPECT_FALSE(iconShown(wnd));
  quv.reset();
  const Json quit = storedSettings(dir());
  EXPECT_EQ(quit.value("placement", Json()),
            Json::array({normal.left, normal.top, normal.right, normal.bottom, 0}))
      << quit.dump();

  win::WinSystem sys;
  SetAutostart(sys, false);
  std::optional<StartDpi> dpi(std::in_place, kProgramDpi);
  Quv again(local->Path(), L"https://quv-cinema.example/t/5");
  ASSERT_TRUE(again.Started());
  const HWND second = again.Window(After(60s));
  dpi.reset();
  ASSERT_TRUE(second);
  const HWND reopened = cinemaWindow(again.Pid(), After(30s));
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(declineRuntimeOffer(again.Pid()));
  ASSERT_TRUE(logged("ключи запуска: 1, первый запуск: true", 2, 30s));
  EXPECT_EQ(windowEdges(reopened), edges(normal));
  EXPECT_FALSE(Autostart(sys));
  EXPECT_EQ(test::Slurp(JoinPath(dir(), "install-id")), id);
  EXPECT_TRUE(DecodeSettings(test::Slurp(JoinPath(dir(), "settings.json"))).AutostartAsked);
  ASSERT_TRUE(choose(second, -1));
  EXPECT_EQ(again.Exited(30s), 0u);
  EXPECT_FALSE(IsWindow(reopened));
}

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// After the suite's program has quit: a tray start with an update waiting and the connection off
// hands it over at its first 30-s check; the stand-in's installer sees the program quit and
// starts it again with "--updated", which reports the update and drops the resume record. An
// update the service refuses, picked in the new process's tray menu, is logged and its record
// dropped; the program goes on, the version marked as tried.
TEST_F(QuvApp, UpdatesThroughTheServicesInstallerAndSurvivesARefusal) {
  quv.reset();
  ASSERT_TRUE(serviceRunning());
  Json scenario = {{"startDelayMs", 300},
                   {"via", "fi"},
                   {"ms", 42},
                   {"update", "1.0.16"},
                   {"restartEnvironment", {{"LOCALAPPDATA", local->Path()}}}};
  service->SetScenario(scenario.dump());
  const std::size_t lines = service->InstallerLines().size();
  std::optional<Quv> first(std::in_place, local->Path(), L"--tray");
  ASSERT_TRUE(first->Started());
  ASSERT_TRUE(first->Window(After(60s)));

  ASSERT_TRUE(logged("обновление 1.0.16: Quv никто не смотрит — ставлю", 1, 60s));
  ASSERT_TRUE(logged("обновление: служба запустила установщик — Quv закрывается и откроется новым",
                     1, 30s));
  // What the new process sees from its first poll on.
  scenario["update"] = "1.0.17";
  scenario["installError"] = "подпись не сошлась";
  service->SetScenario(scenario.dump());
  EXPECT_EQ(first->Exited(30s), 0u);
  ASSERT_TRUE(Until(After(30s), [&] { return service->InstallerLines().size() >= lines + 3; }));
  const auto installer = service->InstallerLines();
  ASSERT_EQ(installer.size(), lines + 3);
  const Json& accepted = installer[lines];
  const Json& ended = installer[lines + 1];
  const Json& restarted = installer[lines + 2];
  EXPECT_EQ(accepted.value("installer", ""), "accepted");
  EXPECT_EQ(accepted.value("pid", 0u), first->Pid());
  EXPECT_EQ(ended.value("how", ""), "itself");  // it quits on the accepted update
  ASSERT_EQ(restarted.value("installer", ""), "started");
  EXPECT_EQ(restarted.value("commandLine", ""),
            "\"" + accepted.value("image", "") + "\" --updated");
  first.reset();

  Quv second(restarted.value("pid", 0u));
  ASSERT_TRUE(second.Started());
  const HWND wnd2 = second.Window(After(60s));
  ASSERT_TRUE(wnd2);
  ASSERT_TRUE(Until(After(30s), [&] { return iconShown(wnd2); }));
  // A figure for the notes, not a limit.
  std::printf("update: %lld ms from the accepted update to the new process's tray icon\n",
              static_cast<long long>(unixMillisNow() - accepted.value("at", std::int64_t{0})));
  EXPECT_TRUE(logged("Quv обновился до 1.0.16", 1, 30s));
  EXPECT_EQ(CountStarting(log(), "Quv 1.0.16 открыт службой после обновления"), 0u);
  Json stored = storedSettings(dir());
  EXPECT_FALSE(stored.contains("resume")) << stored.dump();
  EXPECT_EQ(stored.value("updateTried", ""), "1.0.16");

  // The menu's update item (fifth) offers 1.0.17 once the new process has polled the service.
  const std::size_t statuses = service->RequestsOf("status").size();
  ASSERT_TRUE(Until(After(20s), [&] { return service->RequestsOf("status").size() > statuses; }));
  Sleep(1000);  // its answer reaches the menu on the UI thread
  const std::size_t updates = service->RequestsOf("update").size();
  ASSERT_TRUE(Until(After(30s), [&] {
    return choose(wnd2, 5) &&
           Until(After(3s), [&] { return service->RequestsOf("update").size() > updates; });
  }));
  EXPECT_TRUE(logged("обновление не поставилось: подпись не сошлась", 1, 30s));
  EXPECT_TRUE(Until(After(10s), [&] { return !storedSettings(dir()).contains("resume"); }));
  // The failed version is remembered as just tried: neither the idle check nor a connect hands
  // it over again for a day. (Waiting through the next 30-s check would show it, at half a
  // minute of the suite.)
  stored = storedSettings(dir());
  EXPECT_EQ(stored.value("updateTried", ""), "1.0.17") << stored.dump();
  EXPECT_LE(std::abs(unixMillisNow() / 1000 - stored.value("updateTriedAt", std::int64_t{0})), 60)
      << stored.dump();
  EXPECT_EQ(service->InstallerLines().size(), lines + 3);
  EXPECT_FALSE(second.Exited(2s));
  EXPECT_EQ(service->RequestsOf("update").size(), updates + 1);
  EXPECT_TRUE(iconShown(wnd2));

  ASSERT_TRUE(choose(wnd2, -1));
  EXPECT_EQ(second.Exited(30s), 0u);
}

// The program's three browser windows over the stand-in runtime, registered for the user as the
// runtime's per-user installer registers it: one environment for all of them, each window's view
// set up as the window asks, closed with its window, and every open window's view made anew in a
// new environment after the browser process fails. A program of its own, after the suite's.
class QuvBrowser : public test::EndToEnd<QuvBrowser> {
 protected:
  static void SetUpTestSuite() {
    makeFolder();
    runtime = std::make_unique<test::StandInRuntime>(local->File("runtime.log"));
    startProgram(L"--tray");
  }
  static void TearDownTestSuite() {
    quv.reset();
    runtime.reset();
    EndToEnd::TearDownTestSuite();
  }

  // The stand-in's view inside a window of the process, once there is one; its name in the
  // runtime's log ("view2"), or "" when none came.
  static std::string viewIn(const wchar_t* windowClass, std::chrono::seconds wait = 30s) {
    std::string name;
    Until(After(wait), [&] {
      for (HWND w : WindowsOf(quv->Pid(), windowClass))
        if (const HWND view = test::StandInView(w)) return !(name = test::StandInViewName(view)).empty();
      return false;
    });
    return name;
  }
  static HWND viewWindow(const wchar_t* windowClass) {
    for (HWND w : WindowsOf(quv->Pid(), windowClass))
      if (const HWND view = test::StandInView(w)) return view;
    return nullptr;
  }
  static LRESULT fire(const wchar_t* windowClass, const std::vector<std::string>& command) {
    const HWND view = viewWindow(windowClass);
    return view ? test::StandInCommand(view, command) : -3;
  }
  static bool lineOf(const std::string& view, const std::string& prefix,
                     std::chrono::seconds wait = 20s) {
    return Until(After(wait), [&] {
      for (const std::string& l : runtime->LinesOf(view + " "))
        if (l.starts_with(prefix)) return true;
      return false;
    });
  }
  static std::size_t environments() {
    return runtime->LinesOf("CreateWebViewEnvironmentWithOptionsInternal ").size();
  }
  static ::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& prefixes) {
    std::size_t at = 0;
    for (const std::string& line : lines)
      if (at < prefixes.size() && line.starts_with(prefixes[at])) ++at;
    if (at == prefixes.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line.substr(0, 120);
    return ::testing::AssertionFailure() << "missing \"" << prefixes[at] << "\" in:" << all;
  }

  static inline std::unique_ptr<test::StandInRuntime> runtime;
};

// The panel from the icon, the cinema from a hand-over and the booster from another: each one
// view of the same environment, made in the data folder with the program's arguments, set up as
// its window asks; the carried pages and the first messages after their "ready".
TEST_F(QuvBrowser, TheThreeWindowsShareOneEnvironmentAndSetTheirViewsUp) {
  clickIcon(wnd);
  const std::string panel = viewIn(L"QuvPanel");
  ASSERT_FALSE(panel.empty()) << "no view in the panel";
  EXPECT_EQ(runtime->Lines().at(0),
            "CreateWebViewEnvironmentWithOptionsInternal 1 0 " + dir() + "\\WebView2");
  EXPECT_EQ(runtime->Count("options --autoplay-policy=no-user-gesture-required | ru-RU | 86.0.616.0"), 1);
  EXPECT_FALSE(programBox(quv->Pid()));  // no runtime offer
  ASSERT_TRUE(lineOf(panel, "core.NavigateToString "));
  EXPECT_TRUE(inOrder(runtime->LinesOf(panel + " "),
                      {"made", "controller.DefaultBackgroundColor FF0E1C40",
                       "settings.AreDevToolsEnabled 0", "settings.AreDefaultContextMenusEnabled 0",
                       "add_NavigationStarting", "add_AcceleratorKeyPressed",
                       "controller.IsVisible 1", "core.NavigateToString <!"}));
  EXPECT_TRUE(runtime->LinesOf(panel + " settings.UserAgent").empty());
  EXPECT_EQ(fire(L"QuvPanel", {"message", "about:blank", R"({"a":"ready"})"}), 0);
  EXPECT_TRUE(lineOf(panel, "core.PostWebMessageAsString {"));

  EXPECT_EQ(secondStart(local->Path(), L"https://quv-cinema.example/t/5"), 0u);
  const std::string cinema = viewIn(L"QuvCinema");
  ASSERT_FALSE(cinema.empty()) << "no view in the cinema";
  ASSERT_TRUE(lineOf(cinema, "core.Navigate "));
  EXPECT_TRUE(inOrder(runtime->LinesOf(cinema + " "),
                      {"made", "controller.DefaultBackgroundColor FF182B52",
                       "settings.UserAgent Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuvStandIn/120.0 Quv/",
                       "add_NavigationStarting", "controller.IsVisible 1",
                       "core.AddScriptToExecuteOnDocumentCreated ",
                       "core.AddScriptToExecuteOnDocumentCreated ",
                       "core.AddScriptToExecuteOnDocumentCreated ",
                       "core.Navigate https://quv-cinema.example/t/5"}));

  EXPECT_EQ(secondStart(local->Path(), L"--booster"), 0u);
  const std::string booster = viewIn(L"QuvBooster");
  ASSERT_FALSE(booster.empty()) << "no view in the booster";
  ASSERT_TRUE(lineOf(booster, "core.NavigateToString "));
  EXPECT_TRUE(inOrder(runtime->LinesOf(booster + " "),
                      {"made", "controller.DefaultBackgroundColor FF081230",
                       "add_NavigationStarting", "controller.IsVisible 1",
                       "core.NavigateToString <!"}));
  EXPECT_EQ(fire(L"QuvBooster", {"message", "about:blank", R"({"a":"ready"})"}), 0);
  EXPECT_TRUE(lineOf(booster, "core.PostWebMessageAsString {\"type\":\"effects\""));
  EXPECT_TRUE(lineOf(booster, "core.PostWebMessageAsString {\"type\":\"state\""));

  std::set<std::string> names{panel, cinema, booster};
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(environments(), 1u);
  EXPECT_EQ(CountStarting(log(), "среда WebView2 не запустилась"), 0u);
}

// A browser process that ends takes every view with it: each open window gets a new view of one
// new environment, and the old views are closed.
TEST_F(QuvBrowser, ABrowserProcessFailureMakesEveryOpenWindowsViewAnew) {
  const std::string cinema = viewIn(L"QuvCinema", 5s), booster = viewIn(L"QuvBooster", 5s);
  ASSERT_FALSE(cinema.empty());
  ASSERT_FALSE(booster.empty());
  const std::string panel = viewIn(L"QuvPanel", 5s);
  ASSERT_FALSE(panel.empty());
  EXPECT_EQ(fire(L"QuvCinema", {"process-failed", "0"}), 0);
  ASSERT_TRUE(Until(After(30s), [&] {
    return viewIn(L"QuvCinema", 0s) != cinema && viewIn(L"QuvBooster", 0s) != booster &&
           viewIn(L"QuvPanel", 0s) != panel && !viewIn(L"QuvBooster", 0s).empty();
  }));
  EXPECT_EQ(environments(), 2u);
  for (const std::string& old : {cinema, booster, panel})
    EXPECT_EQ(runtime->Count(old + " controller.Close"), 1) << old;
  EXPECT_EQ(CountStarting(log(), "браузер WebView2 заводится заново (1)"), 1u);
  // The cinema loads its page again in the new view.
  const std::string again = viewIn(L"QuvCinema", 0s);
  EXPECT_TRUE(lineOf(again, "core.Navigate https://quv-cinema.example/t/5"))
      << inOrder(runtime->LinesOf(again + " "), {"(every line)"}).message();
}

// Closing the cinema and the booster closes their views; the panel's stays with the program.
TEST_F(QuvBrowser, ClosingAWindowClosesItsView) {
  for (const wchar_t* windowClass : {L"QuvCinema", L"QuvBooster"}) {
    const std::string view = viewIn(windowClass, 5s);
    ASSERT_FALSE(view.empty());
    const std::vector<HWND> windows = WindowsOf(quv->Pid(), windowClass);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(send(windows[0], WM_CLOSE), 0);
    EXPECT_TRUE(Until(After(10s), [&] { return runtime->Count(view + " controller.Close") == 1; }))
        << view;
    EXPECT_TRUE(runtime->LinesOf(view + " AFTER CLOSE").empty());
  }
  EXPECT_FALSE(viewIn(L"QuvPanel", 1s).empty());
  EXPECT_EQ(environments(), 2u);
}

// The connection panel drawn by the stand-in runtime's drawing mode: the real panel page in
// Chromium, its frames painted into the view's window, the view's mouse given to the page. The
// panel's state comes into the page, and a click at the connection button's place (a mouse
// message to the view's window there) reaches the service as "start". A program of its own.
class QuvDrawnPanel : public test::EndToEnd<QuvDrawnPanel> {
 protected:
  static void SetUpTestSuite() {
    makeFolder();
    runtime = std::make_unique<test::StandInRuntime>(local->File("runtime.log"));
    test::StandInRuntime::Scenario("draw,probe");
    if (!startService(R"({"startDelayMs": 300, "via": "fi"})")) return;
    if (const test::ToolRun r = tool(L"add -", kKeys); r.code != 0) {
      problem = "quv-tool add (exit code " + std::to_string(r.code) + "): " + r.out;
      return;
    }
    startProgram(L"--tray");
  }
  static void TearDownTestSuite() {
    // Quit through the menu: the browser closes with the program's environment. Its profile is
    // removed only once the browser has let go of it.
    if (wnd && quv && !quv->Exited(0ms) && choose(wnd, -1)) quv->Exited(30s);
    quv.reset();
    // Removing a profile the browser still holds spins for ever under Wine (its Unix links):
    // then the folder is left in the prefix's temporary folder rather than the suite hanging.
    if (!Until(After(20s), [] { return !browserRunning(); })) {
      std::fprintf(stderr, "the drawn views' browser still holds its profile; folder left\n");
      (void)local.release();
    }
    runtime.reset();
    EndToEnd::TearDownTestSuite();
  }

  // A browser holds the profile while its lock is there.
  static bool browserRunning() {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(PathFromUtf8(file("WebView2\\EBWebView")), ec))
      if (e.path().filename() == "SingletonLock") return true;
    return false;
  }

  // What the page gives for a script, through the stand-in's "eval" (its answer in the log).
  static std::optional<Json> eval(HWND view, const std::string& script) {
    const std::string name = test::StandInViewName(view);
    const std::size_t before = runtime->LinesOf(name + " eval ").size();
    if (test::StandInCommand(view, {"eval", script}) != 1) return std::nullopt;
    std::optional<Json> result;
    Until(After(20s), [&] {
      const std::vector<std::string> answers = runtime->LinesOf(name + " eval ");
      if (answers.size() <= before) return false;
      result = ParseJson(answers.back());
      return true;
    });
    return result;
  }

  static inline std::unique_ptr<test::StandInRuntime> runtime;
};

TEST_F(QuvDrawnPanel, ThePanelsStateReachesThePageAndAClickOnItsButtonStarts) {
  clickIcon(wnd);
  HWND panel = nullptr, view = nullptr;
  ASSERT_TRUE(Until(After(30s), [&] {
    panel = visibleWindow(quv->Pid(), L"QuvPanel", After(0s));
    return panel && (view = test::StandInView(panel)) != nullptr;
  })) << "no view in the panel";
  const std::string name = test::StandInViewName(view);
  EXPECT_TRUE(Until(After(60s), [&] { return !runtime->LinesOf(name + " first frame ").empty(); }))
      << "no frame painted";

  // The state the program posted, as the page shows it: the setup's entrance, the button off.
  const std::string read =
      R"(JSON.stringify((() => { const r = document.getElementById("orb").getBoundingClientRect();)"
      R"( return {orb: document.getElementById("orb").dataset.orb || "",)"
      R"( berlin: document.body.innerText.includes("Berlin"),)"
      R"( x: r.left + r.width / 2, y: r.top + r.height / 2, w: innerWidth}; })()))";
  Json page;
  ASSERT_TRUE(Until(After(30s), [&] {
    const auto text = eval(view, read);
    if (!text || !text->is_string()) return false;
    page = ParseJson(text->get<std::string>()).value_or(Json());
    return page.value("orb", "") == "off" && page.value("berlin", false);
  })) << page.dump();
  EXPECT_TRUE(service->RequestsOf("start").empty());

  // The page's CSS pixels are the view's client pixels scaled by its DPI.
  RECT client{};
  GetClientRect(view, &client);
  const double scale = static_cast<double>(client.right) / page.value("w", 1);
  const int x = static_cast<int>(page.value("x", 0.0) * scale);
  const int y = static_cast<int>(page.value("y", 0.0) * scale);
  PostMessageW(view, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  EXPECT_TRUE(Until(After(30s), [&] { return !service->RequestsOf("start").empty(); }))
      << "the click at " << x << "," << y << " did not start the connection";
}

}  // namespace
}  // namespace quv
