// The desktop seam's Windows backend and the Win32 layer under it, against Wine's user32 and
// shell32: windows of other threads, the clipboard, menus, icons from this program's resources.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win/desktop_win.hpp"
#include "win/wide.hpp"
#include "win/win32.hpp"
#include "win/win32_internal.hpp"

namespace quv {
namespace {

using platform::Handle;

// The seam passes window handles as plain integers, with 0 for no window; the tests cast back here
// wherever they call user32 directly.
HWND hwnd(Handle h) {
  return reinterpret_cast<HWND>(h);
}
// A window created under HWND_MESSAGE is message-only: it is never shown and receives no
// broadcasts, so these tests need nothing visible on the desktop. It is const rather than
// constexpr because the cast is not a constant expression.
const Handle kMessageParent = reinterpret_cast<Handle>(HWND_MESSAGE);

// The process id keeps apart test programs running at the same time, and the counter keeps apart
// calls within one. The counter is atomic, so a call from another thread still gets a name of its
// own.
std::string uniqueClass(const char* what) {
  static std::atomic<int> next{0};
  return std::string("QuvTest") + what + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(next++);
}

// A message window of its own class on a thread of its own, running the backend's loop until
// the window is closed.
class WindowThread {
 public:
  // Blocks until the new thread has tried to create the window, so wnd() is settled when the
  // constructor returns, with 0 for a failure. Creation has to happen on that thread, because
  // Windows delivers a window's messages to the thread that created it. The lambda is mutable
  // because it owns the promise and set_value changes it.
  explicit WindowThread(platform::WndProc proc) : className_(uniqueClass("Thread")) {
    std::promise<Handle> created;
    auto ready = created.get_future();
    thread_ = std::thread([this, proc = std::move(proc), created = std::move(created)]() mutable {
      win::WinDesktop desktop;
      bool creating = true;
      // Holds references to desktop and creating on the thread's stack. That works because both
      // outlive Loop, and DestroyWindow delivers the last messages before the quit message can end
      // Loop.
      auto wrapped = [this, proc, &desktop, &creating](Handle w, std::uint32_t m, std::uintptr_t wp,
                                                       std::intptr_t lp) -> std::intptr_t {
        if (creating) creation_.push_back(m);
        // Handled before the test's procedure sees it, so no test can swallow the message that the
        // destructor relies on to end the thread.
        if (m == WM_CLOSE) {
          DestroyWindow(hwnd(w));
          return 0;
        }
        if (m == WM_DESTROY) desktop.PostQuit(0);
        if (proc) {
          if (const auto r = proc(w, m, wp, lp); r != kPass) return r;
        }
        return desktop.DefWindowProc(w, m, wp, lp);
      };
      // A failure of either step becomes handle 0: Loop is skipped, the thread ends at once, and
      // the destructor has nothing to close and just joins.
      const auto registered = desktop.RegisterClass(className_, 0, 0);
      const auto wnd = registered ? desktop.CreateWindow(0, className_, "", 0, 0, 0, 0, 0,
                                                         kMessageParent, wrapped)
                                  : std::expected<Handle, std::string>(0);
      // Cleared before the handle is published, so creation_ no longer grows once the test's
      // thread can read it; the future's get() orders those writes before the reads, and no lock
      // is needed.
      creating = false;
      created.set_value(wnd.value_or(0));
      if (wnd && *wnd) desktop.Loop();
    });
    wnd_ = ready.get();
  }
  ~WindowThread() {
    // Posted rather than destroyed from here, since DestroyWindow works only on the thread that
    // created the window. The join must follow before the members go, because the thread uses them
    // through this.
    if (wnd_) PostMessageW(hwnd(wnd_), WM_CLOSE, 0, 0);
    thread_.join();
  }
  Handle wnd() const { return wnd_; }
  const std::string& className() const { return className_; }
  // The messages the window's procedure answered before CreateWindow returned.
  const std::vector<std::uint32_t>& creationMessages() const { return creation_; }

  // What a test procedure returns to leave the message to the default procedure.
  static constexpr std::intptr_t kPass = INTPTR_MIN;

 private:
  std::string className_;
  std::vector<std::uint32_t> creation_;
  std::thread thread_;
  Handle wnd_ = 0;
};

// A copy of one WM_COPYDATA payload. The sender's memory is valid only while the message is being
// handled, so the bytes are copied out before the procedure returns.
struct Received {
  std::uintptr_t data = 0;
  std::string bytes;
};

TEST(DesktopWin, SendStringHandsTextToAWindowOfAnotherThread) {
  win::WinDesktop desktop;
  std::vector<Received> received;  // written on the window's thread while Send waits
  WindowThread window([&](Handle, std::uint32_t m, std::uintptr_t,
                          std::intptr_t lp) -> std::intptr_t {
    if (m != platform::msg::kCopyData) return WindowThread::kPass;
    const auto data = desktop.CopyDataOf(lp);
    if (!data) return 0;
    received.push_back({data->Data, std::string(reinterpret_cast<const char*>(data->Bytes.data()),
                                                data->Bytes.size())});
    // The window's answer is what SendString reports: 1 becomes true, and the 0 for "refuse"
    // becomes false even though the text did arrive. That is why three entries are expected below
    // for two successes.
    return received.back().bytes == "refuse" ? 0 : 1;
  });
  ASSERT_NE(window.wnd(), 0u);
  // The class's procedure answered the messages of window creation already.
  const auto& early = window.creationMessages();
  EXPECT_NE(std::find(early.begin(), early.end(), WM_NCCREATE), early.end());
  EXPECT_NE(std::find(early.begin(), early.end(), WM_CREATE), early.end());

  EXPECT_EQ(desktop.FindWindow(window.className()), window.wnd());
  EXPECT_TRUE(desktop.SendString(window.wnd(), "quv://добавить?ключ=Привет"));
  EXPECT_TRUE(desktop.SendString(window.wnd(), ""));
  EXPECT_FALSE(desktop.SendString(window.wnd(), "refuse"));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].data, 0x515556u);
  EXPECT_EQ(received[0].bytes, "quv://добавить?ключ=Привет");
  EXPECT_EQ(received[1].data, 0x515556u);
  // An empty string travels as a single zero byte, not as an empty payload, so the receiver sees
  // one byte where the sender gave none.
  EXPECT_EQ(received[1].bytes, std::string(1, '\0'));

  EXPECT_EQ(desktop.CopyDataOf(0), std::nullopt);
  // The window's own process is named for the foreground; without a window, none is.
  EXPECT_TRUE(desktop.AllowForeground(window.wnd()));
  EXPECT_FALSE(desktop.AllowForeground(0));
  Handle gone = 0;
  {
    // The inner scope closes the window and joins its thread, which leaves a handle that was real
    // but no longer names a window.
    const WindowThread closed(nullptr);
    gone = closed.wnd();
  }
  ASSERT_NE(gone, 0u);
  EXPECT_FALSE(desktop.AllowForeground(gone));
  EXPECT_EQ(desktop.FindWindow(uniqueClass("Nobody")), 0u);
  // The explicit length 3 keeps the zero in the name. A name with a zero inside must find nothing,
  // rather than be cut to "a" and looked up as that.
  EXPECT_EQ(desktop.FindWindow(std::string_view("a\0b", 3)), 0u);
}

TEST(DesktopWin, RegisterClassAndCreateWindowReportFailures) {
  win::WinDesktop desktop;
  const std::string name = uniqueClass("Twice");
  ASSERT_TRUE(desktop.RegisterClass(name, 0, 0));
  // A class name can be registered once per process and module, so the repeat must fail with a
  // text. The first registration stays in force, and the window further down is created from it.
  const auto again = desktop.RegisterClass(name, 0, 0);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().empty());
  EXPECT_FALSE(desktop.RegisterClass(std::string_view("Quv\0Test", 8), 0, 0));
  const auto none =
      desktop.CreateWindow(0, uniqueClass("Unregistered"), "", 0, 0, 0, 0, 0, kMessageParent, {});
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());

  // A window without a procedure still works (the default procedure).
  const auto wnd = desktop.CreateWindow(0, name, "Окно", 0, 0, 0, 0, 0, kMessageParent, {});
  ASSERT_TRUE(wnd) << wnd.error();
  wchar_t title[32] = {};
  GetWindowTextW(hwnd(*wnd), title, 32);
  EXPECT_EQ(win::Narrow(title), "Окно");
  win::SetTitle(hwnd(*wnd), "Кинозал");
  GetWindowTextW(hwnd(*wnd), title, 32);
  EXPECT_EQ(win::Narrow(title), "Кинозал");
  // A title with a zero inside leaves the window with an empty title: neither the "a" before the
  // zero nor the previous title remains.
  win::SetTitle(hwnd(*wnd), std::string_view("a\0b", 3));
  EXPECT_EQ(GetWindowTextLengthW(hwnd(*wnd)), 0);
  DestroyWindow(hwnd(*wnd));
}

// Each window keeps its own procedure, from the messages CreateWindowExW sends before it returns
// to WM_NCDESTROY, after which the procedure (and what it holds) is gone; a window made from
// inside another's creation gets its own; a creation that fails leaks nothing.
TEST(DesktopWin, EachWindowAnswersItsOwnProcedureFromFirstToLastMessage) {
  win::WinDesktop desktop;
  const std::string name = uniqueClass("Own");
  ASSERT_TRUE(desktop.RegisterClass(name, 0, 0));
  struct Seen {
    std::vector<std::uint32_t> messages;
  };
  // The procedures write here by reference, so both records are declared ahead of the windows and
  // outlive them.
  Seen outer, inner;
  auto outerHeld = std::make_shared<int>(0), innerHeld = std::make_shared<int>(0);
  // The weak pointers show when a procedure is destroyed. Each strong reference is handed over to
  // its procedure with std::exchange; if the test kept one, expired() would stay false whatever
  // the backend did.
  const std::weak_ptr<int> outerWatch = outerHeld, innerWatch = innerHeld;
  Handle innerWnd = 0;
  auto procOf = [&desktop](Seen& seen, std::shared_ptr<int> held) {
    return [&desktop, &seen, held = std::move(held)](Handle w, std::uint32_t m, std::uintptr_t wp,
                                                     std::intptr_t lp) -> std::intptr_t {
      seen.messages.push_back(m);
      return desktop.DefWindowProc(w, m, wp, lp);
    };
  };
  auto innerProc = procOf(inner, std::exchange(innerHeld, nullptr));
  auto outerProc = [&, base = procOf(outer, std::exchange(outerHeld, nullptr))](
                       Handle w, std::uint32_t m, std::uintptr_t wp,
                       std::intptr_t lp) mutable -> std::intptr_t {
    // WM_CREATE arrives while the outer CreateWindow is still running, so two creations overlap
    // here. Each window must still end up with its own procedure, and the outer one must go on
    // receiving its messages after the inner one is made.
    if (m == WM_CREATE) {
      const auto made =
          desktop.CreateWindow(0, name, "", 0, 0, 0, 0, 0, kMessageParent, std::move(innerProc));
      innerWnd = made.value_or(0);
    }
    return base(w, m, wp, lp);
  };
  const auto outerWnd =
      desktop.CreateWindow(0, name, "", 0, 0, 0, 0, 0, kMessageParent, std::move(outerProc));
  ASSERT_TRUE(outerWnd) << outerWnd.error();
  ASSERT_NE(innerWnd, 0u);
  for (const Seen* seen : {&outer, &inner}) {
    ASSERT_FALSE(seen->messages.empty());
    EXPECT_NE(std::ranges::find(seen->messages, WM_NCCREATE), seen->messages.end());
    EXPECT_NE(std::ranges::find(seen->messages, WM_CREATE), seen->messages.end());
  }

  // Emptied so that the exact comparisons below see just the one message sent to each window.
  // SendMessageW to a window of the same thread calls its procedure directly, so no loop is
  // needed.
  outer.messages.clear();
  inner.messages.clear();
  SendMessageW(hwnd(*outerWnd), WM_APP + 1, 0, 0);
  SendMessageW(hwnd(innerWnd), WM_APP + 2, 0, 0);
  EXPECT_EQ(outer.messages, std::vector<std::uint32_t>{WM_APP + 1});
  EXPECT_EQ(inner.messages, std::vector<std::uint32_t>{WM_APP + 2});

  ASSERT_FALSE(outerWatch.expired());
  DestroyWindow(hwnd(*outerWnd));
  EXPECT_EQ(outer.messages.back(), static_cast<std::uint32_t>(WM_NCDESTROY));
  EXPECT_TRUE(outerWatch.expired());
  // The inner window is parented to HWND_MESSAGE, not to the outer window, so destroying the outer
  // one leaves it and its procedure alive.
  EXPECT_FALSE(innerWatch.expired());
  DestroyWindow(hwnd(innerWnd));
  EXPECT_TRUE(innerWatch.expired());

  // Refused before any message (no such class), and refused by the procedure itself.
  auto refusedHeld = std::make_shared<int>(0);
  const std::weak_ptr<int> refusedWatch = refusedHeld;
  // No window comes into being here, so no WM_NCDESTROY will arrive to release the procedure; the
  // failing call has to let go of it itself.
  EXPECT_FALSE(desktop.CreateWindow(0, uniqueClass("Nowhere"), "", 0, 0, 0, 0, 0, kMessageParent,
                                    [held = std::exchange(refusedHeld, nullptr)](
                                        Handle, std::uint32_t, std::uintptr_t,
                                        std::intptr_t) -> std::intptr_t { return 0; }));
  EXPECT_TRUE(refusedWatch.expired());
  refusedHeld = std::make_shared<int>(0);
  const std::weak_ptr<int> vetoWatch = refusedHeld;
  EXPECT_FALSE(desktop.CreateWindow(
      0, name, "", 0, 0, 0, 0, 0, kMessageParent,
      [&desktop, held = std::exchange(refusedHeld, nullptr)](
          Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        // Answering FALSE to WM_NCCREATE makes CreateWindowExW give up and return null. By then
        // the procedure has already been called, unlike in the case above, and it must still be
        // released.
        if (m == WM_NCCREATE) return FALSE;
        return desktop.DefWindowProc(w, m, wp, lp);
      }));
  EXPECT_TRUE(vetoWatch.expired());
  // A procedure that destroys its own window inside a call stays whole until that call returns.
  refusedHeld = std::make_shared<int>(0);
  const std::weak_ptr<int> selfWatch = refusedHeld;
  bool wholeAfterDestroy = false;
  const auto self = desktop.CreateWindow(
      0, name, "", 0, 0, 0, 0, 0, kMessageParent,
      [&, held = std::exchange(refusedHeld, nullptr)](Handle w, std::uint32_t m,
                                                      std::uintptr_t wp,
                                                      std::intptr_t lp) -> std::intptr_t {
        if (m == WM_APP) {
          // DestroyWindow sends WM_DESTROY and WM_NCDESTROY into this same procedure before it
          // returns. Were the closure freed on the nested WM_NCDESTROY, the next line would read a
          // captured pointer that no longer exists; it may go only once the outer WM_APP call is
          // done.
          DestroyWindow(hwnd(w));
          wholeAfterDestroy = held && !selfWatch.expired();
          return 0;
        }
        return desktop.DefWindowProc(w, m, wp, lp);
      });
  ASSERT_TRUE(self) << self.error();
  SendMessageW(hwnd(*self), WM_APP, 0, 0);
  EXPECT_TRUE(wholeAfterDestroy);
  EXPECT_TRUE(selfWatch.expired());
  EXPECT_FALSE(IsWindow(hwnd(*self)));
  // The next window still gets its own procedure, not a stale one.
  Seen after;
  const auto next =
      desktop.CreateWindow(0, name, "", 0, 0, 0, 0, 0, kMessageParent, procOf(after, nullptr));
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(after.messages.empty());
  DestroyWindow(hwnd(*next));
}

TEST(DesktopWin, LoopLetsTheFilterConsumeMessages) {
  win::WinDesktop desktop;
  const std::string name = uniqueClass("Loop");
  std::vector<std::uint32_t> dispatched;
  ASSERT_TRUE(desktop.RegisterClass(name, 0, 0));
  const auto wnd = desktop.CreateWindow(
      0, name, "", 0, 0, 0, 0, 0, kMessageParent,
      [&](Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m >= WM_APP) dispatched.push_back(m);
        return desktop.DefWindowProc(w, m, wp, lp);
      });
  ASSERT_TRUE(wnd) << wnd.error();
  std::vector<std::uint32_t> filtered;
  ASSERT_TRUE(desktop.PostMessage(*wnd, WM_APP + 1, 0, 0));
  ASSERT_TRUE(desktop.PostMessage(*wnd, WM_APP + 2, 0, 0));
  // Posted before the loop starts, yet WM_QUIT is handed out only after the posted messages ahead
  // of it. The loop therefore sees both messages and then ends instead of waiting.
  desktop.PostQuit(0);
  win::Loop([&](const win::Msg& msg) {
    if (msg.message >= WM_APP) filtered.push_back(msg.message);
    // Returning true consumes the message. WM_APP + 1 is seen by the filter alone, while WM_APP +
    // 2 passes through it and reaches the window.
    return msg.message == WM_APP + 1;
  });
  EXPECT_EQ(filtered, (std::vector<std::uint32_t>{WM_APP + 1, WM_APP + 2}));
  EXPECT_EQ(dispatched, (std::vector<std::uint32_t>{WM_APP + 2}));
  DestroyWindow(hwnd(*wnd));
}

// The clipboard, written and held from the test's side.
void setClipboard(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // SetClipboardData requires movable memory, and CF_UNICODETEXT ends with a zero unit, hence the
  // extra one: "held" takes 5 units, 10 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  ASSERT_NE(block, nullptr);
  auto* units = static_cast<char16_t*>(GlobalLock(block));
  std::copy(text.begin(), text.end(), units);
  units[text.size()] = u'\0';
  GlobalUnlock(block);
  // On success the system owns the block, so it must not be freed here.
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  CloseClipboard();
}

// Another program's hold on the clipboard: opened for a window of another thread (Wine tells
// holders apart by their window, Windows by their thread; this is both).
class ClipboardHolder {
 public:
  ClipboardHolder() {
    std::promise<bool> opened;
    auto ready = opened.get_future();
    thread_ = std::thread([this, opened = std::move(opened)]() mutable {
      HWND wnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
      const bool ok = wnd && OpenClipboard(wnd);
      opened.set_value(ok);
      // Keeps the clipboard open until the destructor fulfils release_. Closing has to happen on
      // this thread, which opened it, and before its window is destroyed.
      release_.get_future().wait();
      if (ok) CloseClipboard();
      if (wnd) DestroyWindow(wnd);
    });
    opened_ = ready.get();
  }
  ~ClipboardHolder() {
    release_.set_value();
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::promise<void> release_;
  std::thread thread_;
  bool opened_ = false;
};

bool clipboardOpensFromAnotherThread() {
  // The temporary holder lives to the end of the return statement, so its answer is read first and
  // the clipboard is free again when the caller continues. The answer is false if something still
  // has the clipboard open.
  return ClipboardHolder().opened();
}

TEST(DesktopWin, ClipboardTextUpToTheLimitAndNeverCut) {
  win::WinDesktop desktop;
  const std::u16string text = u"vless://Ключ@пример:443#" + std::u16string(40, u'ж');
  setClipboard(text);
  const std::string utf8 = Utf16ToUtf8(text);
  // The limit counts UTF-16 units, not bytes. The text has 24 + 40 = 64 units but 114 bytes in
  // UTF-8: limits of 64 and 164 return it whole, and 63 returns nothing rather than a shortened
  // link.
  EXPECT_EQ(desktop.ClipboardText(0, text.size()), utf8);
  EXPECT_EQ(desktop.ClipboardText(0, text.size() + 100), utf8);
  EXPECT_EQ(desktop.ClipboardText(0, text.size() - 1), std::nullopt);
  // Every way out closed the clipboard again.
  EXPECT_TRUE(clipboardOpensFromAnotherThread());

  // No text on it: nothing, without opening it.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(desktop.ClipboardText(0, 100), std::nullopt);
}

TEST(DesktopWin, ClipboardHeldThroughEveryTryGivesNothing) {
  win::WinDesktop desktop;
  setClipboard(u"held");
  {
    const ClipboardHolder holder;
    ASSERT_TRUE(holder.opened());
    EXPECT_EQ(desktop.ClipboardText(0, 100), std::nullopt);
  }
  EXPECT_EQ(desktop.ClipboardText(0, 100), "held");  // free again
  EXPECT_NE(desktop.ClipboardSequence(), 0u);
}

TEST(DesktopWin, DpiFallsBackToTheSystemAndTo96) {
  win::WinDesktop desktop;
  const UINT system = GetDpiForSystem();
  const UINT want = system ? system : 96;
  EXPECT_EQ(desktop.DPI(0), want);
  // A window that is gone gives 0 from GetDpiForWindow.
  const std::string name = uniqueClass("Dpi");
  ASSERT_TRUE(desktop.RegisterClass(name, 0, 0));
  // Placed at the origin, so the monitor of this window should be the one whose work area is asked
  // for at (10, 10) below.
  const auto wnd = desktop.CreateWindow(0, name, "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, 0, {});
  ASSERT_TRUE(wnd) << wnd.error();
  const UINT live = GetDpiForWindow(hwnd(*wnd));
  EXPECT_EQ(desktop.DPI(*wnd), live ? live : want);

  // The monitor's rectangle holds its work area; any point finds the nearest monitor.
  const RECT monitor = win::MonitorRect(hwnd(*wnd));
  const RECT work = win::WorkArea(10, 10);
  EXPECT_GT(monitor.right - monitor.left, 0);
  EXPECT_GT(work.bottom - work.top, 0);
  EXPECT_TRUE(work.left >= monitor.left && work.top >= monitor.top && work.right <= monitor.right &&
              work.bottom <= monitor.bottom);
  // A point far outside the desktop. The comparison expects the nearest monitor to be the one at
  // (10, 10), as it is with a single monitor.
  const RECT distant = win::WorkArea(1000000, 1000000);
  EXPECT_TRUE(EqualRect(&distant, &work));

  // Under Wine the compositor calls may be refused; a refusal reads as the documented text.
  const std::regex dwmError(R"(DwmSetWindowAttribute\((3[3-6])\): 0x[0-9A-F]{8})");
  for (const auto& result : {win::CaptionColor(hwnd(*wnd), 0x20, 0x30, 0x40),
                             win::Rounded(hwnd(*wnd), win::Rgb(1, 2, 3))}) {
    if (!result) {
      EXPECT_TRUE(std::regex_match(result.error(), dwmError)) << result.error();
    }
  }

  DestroyWindow(hwnd(*wnd));
  ASSERT_FALSE(IsWindow(hwnd(*wnd)));
  EXPECT_EQ(desktop.DPI(*wnd), want);

  EXPECT_EQ(desktop.SmallIconSize(96), GetSystemMetrics(SM_CXSMICON));
  // Red sits in the lowest byte, the COLORREF order, so the digits read reversed against a web
  // colour.
  EXPECT_EQ(win::Rgb(0x11, 0x22, 0x33), 0x332211u);
}

// What the owner saw of the menu while it was open.
struct MenuSeen {
  HMENU menu = nullptr;
  int count = -1;
  UINT defaultId = 0;
  UINT secondState = 0, thirdState = 0, separatorType = 0;
  std::string firstText;
};

// Shows a menu owned by a window of this thread and makes the owner answer it with keys once the
// menu's loop is idle: Escape dismisses, Down + Enter picks the first item.
std::uint32_t showAndAnswer(win::WinDesktop& desktop, const std::vector<platform::MenuItem>& items,
                            std::uint32_t defaultId, bool choose, MenuSeen& seen) {
  const std::string name = uniqueClass("Menu");
  bool answered = false;
  EXPECT_TRUE(desktop.RegisterClass(name, 0, 0));
  const auto owner = desktop.CreateWindow(
      WS_EX_TOOLWINDOW, name, "", WS_POPUP, 100, 100, 10, 10, 0,
      [&](Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        // Sent to the owner before the popup appears, with the menu's handle in wp. The menu must
        // be inspected here, because ShowMenu has destroyed it by the time it returns.
        if (m == WM_INITMENUPOPUP) {
          auto menu = reinterpret_cast<HMENU>(wp);
          seen.menu = menu;
          seen.count = GetMenuItemCount(menu);
          seen.defaultId = GetMenuDefaultItem(menu, FALSE, 0);
          // Positions count from 0, so 1, 2 and 3 are the second to fourth items. GetMenuState
          // gives -1, with every flag set, for a missing item; the test's check of the item count
          // keeps that from passing as a match.
          seen.secondState = GetMenuState(menu, 1, MF_BYPOSITION);
          seen.thirdState = GetMenuState(menu, 2, MF_BYPOSITION);
          seen.separatorType = GetMenuState(menu, 3, MF_BYPOSITION);
          wchar_t text[64] = {};
          GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
          seen.firstText = win::Narrow(text);
        }
        // ShowMenu blocks in the menu's own loop, so the answer has to come from inside the
        // procedure. WM_ENTERIDLE can arrive repeatedly, and the flag keeps the keys from being
        // posted twice.
        if (m == WM_ENTERIDLE && !answered) {
          answered = true;
          if (choose) {
            PostMessageW(hwnd(w), WM_KEYDOWN, VK_DOWN, 0);
            PostMessageW(hwnd(w), WM_KEYDOWN, VK_RETURN, 0);
          } else {
            PostMessageW(hwnd(w), WM_KEYDOWN, VK_ESCAPE, 0);
            // A second way out: the default procedure ends menu mode on WM_CANCELMODE, should
            // Escape alone not close the menu.
            PostMessageW(hwnd(w), WM_CANCELMODE, 0, 0);
          }
        }
        return desktop.DefWindowProc(w, m, wp, lp);
      });
  EXPECT_TRUE(owner) << owner.error();
  // Neither an item's id nor the 0 of a dismissed menu, so the caller's comparison fails in both
  // cases.
  if (!owner) return ~0u;
  const std::uint32_t chosen = desktop.ShowMenu(*owner, items, defaultId);
  DestroyWindow(hwnd(*owner));
  return chosen;
}

TEST(DesktopWin, ShowMenuDestroysTheMenuWhateverIsChosen) {
  win::WinDesktop desktop;
  const std::vector<platform::MenuItem> items = {
      {1, "Открыть кинозал", 0},
      {2, "Подключить", platform::mf::kGrayed},
      {3, "Запускать вместе с Windows", platform::mf::kChecked},
      {0, "", platform::mf::kSeparator},
      {4, "Выйти из Quv", 0},
  };
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "chosen" : "dismissed");
    MenuSeen seen;
    const std::uint32_t chosen = showAndAnswer(desktop, items, 1, choose, seen);
    ASSERT_NE(seen.menu, nullptr) << "the menu never opened";
    EXPECT_EQ(seen.count, 5);
    EXPECT_EQ(seen.defaultId, 1u);
    EXPECT_EQ(seen.firstText, "Открыть кинозал");
    EXPECT_TRUE(seen.secondState & MF_GRAYED);
    EXPECT_TRUE(seen.thirdState & MF_CHECKED);
    EXPECT_TRUE(seen.separatorType & MF_SEPARATOR);
    EXPECT_EQ(chosen, choose ? 1u : 0u);
    EXPECT_FALSE(IsMenu(seen.menu));
  }
  // A menu never shown is destroyed with its owner object.
  HMENU unshown = nullptr;
  {
    win::Menu menu;
    menu.Add(1, "x", 0);
    unshown = menu.get();
    ASSERT_TRUE(IsMenu(unshown));
  }
  EXPECT_FALSE(IsMenu(unshown));
}

TEST(DesktopWin, IconGroupsLoadFromTheProgramsResources) {
  win::WinDesktop desktop;
  const struct {
    int group;
    int size;
  } cases[] = {{1, 16}, {1, 32}, {1, 48}, {1, 256}, {2, 16}, {2, 20}, {2, 32},
               {2, 64}, {3, 16}, {3, 24}, {3, 32},  {4, 16}, {4, 32}, {4, 40}};
  for (const auto& c : cases) {
    const auto icon = reinterpret_cast<HICON>(desktop.Icon(c.group, c.size));
    ASSERT_NE(icon, nullptr) << c.group << " at " << c.size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    // GetIconInfo creates new bitmaps for the caller, so both are deleted below along with the
    // icon. The width must match the requested size exactly, in 32-bit colour.
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, c.size) << c.group;
    EXPECT_EQ(bitmap.bmBitsPixel, 32) << c.group << " at " << c.size;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  EXPECT_EQ(desktop.Icon(9, 16), 0u);
}

TEST(DesktopWin, ClaimInstanceHoldsTheMutexForTheObjectsLife) {
  const std::string name = "QuvTestInstance" + std::to_string(GetCurrentProcessId());
  {
    win::WinDesktop first;
    EXPECT_EQ(first.ClaimInstance(name), platform::Instance::First);
    // The claim rests on a named mutex, so a second object counts as another instance even inside
    // the same process.
    win::WinDesktop second;
    EXPECT_EQ(second.ClaimInstance(name), platform::Instance::Other);
  }
  // Both earlier objects are gone, and the name is free again only because the refused one kept no
  // handle to the mutex either.
  win::WinDesktop later;
  EXPECT_EQ(later.ClaimInstance(name), platform::Instance::First);
}

TEST(DesktopWin, ShellQuestionsWithoutAnswers) {
  win::WinDesktop desktop;
  EXPECT_FALSE(win::HasHandler("quv-test-no-such-scheme"));
  EXPECT_FALSE(win::HasHandler(std::string_view("http\0", 5)));
  EXPECT_FALSE(desktop.Open(""));
  // The length 4 includes the zero. Cut at it, the path would be the root of a drive, which could
  // really open; the call must refuse instead.
  EXPECT_FALSE(desktop.Open(std::string_view("C:\\\0", 4)));
  EXPECT_EQ(win::RegisterMessage(std::string_view("Taskbar\0Created", 15)), 0u);
  const UINT taskbar = desktop.RegisterMessage("TaskbarCreated");
  // Registered messages lie in 0xC000 to 0xFFFF, and the same name yields the same number for the
  // whole session.
  EXPECT_GE(taskbar, 0xC000u);
  EXPECT_EQ(desktop.RegisterMessage("TaskbarCreated"), taskbar);
  std::printf("[ info ] HasHandler(.txt) %d, IdleTime %lld ms\n", win::HasHandler(".txt"),
              static_cast<long long>(desktop.IdleTime().count()));
}

TEST(DesktopWin, TrayIconOfAMessageWindow) {
  win::WinDesktop desktop;
  WindowThread window(nullptr);
  ASSERT_NE(window.wnd(), 0u);
  const platform::Tray tray{window.wnd(), platform::msg::kApp + 2};
  const Handle icon = desktop.Icon(2, 16);
  // Whether Wine has a notification area depends on the session; what it did is logged.
  const bool added = desktop.TrayAdd(tray, icon, std::string(200, 't'));
  desktop.TrayUpdate(tray, desktop.Icon(3, 16), "Quv — подключаю");
  desktop.TrayNotify(tray, "Quv", "Готово", 0);
  desktop.TrayNotify(tray, std::string(100, 'T'), std::string(400, 'x'), icon);
  const auto rect = desktop.TrayRect(tray);
  desktop.TrayRemove(tray);
  // The temporary string behind c_str() lives until the whole printf call ends, so the pointer is
  // still valid when it is printed.
  std::printf("[ info ] tray add %d, rect %s\n", added,
              rect ? (std::to_string(rect->Left) + "," + std::to_string(rect->Top) + "," +
                      std::to_string(rect->Right) + "," + std::to_string(rect->Bottom))
                         .c_str()
                   : "none");
  DestroyIcon(reinterpret_cast<HICON>(icon));
}

}  // namespace
}  // namespace quv
