// A desktop that records what the window logic asks of it; tests script its answers.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quv::test {

// Answers the desktop interface from public fields that a test sets beforehand, and stores what it
// is asked in public lists and maps for the test to check. Windows follow an order: RegisterClass
// records a class, CreateWindow accepts it and keeps the window procedure in procs, and the test
// calls that procedure itself to deliver a message. Posting merely records a message; no procedure
// runs because of it. The posted list has a mutex and a condition variable, so other threads may
// post while a test waits in WaitPosted. The remaining fields have no lock and must not be touched
// from two threads at once.
class FakeDesktop final : public platform::Desktop {
 public:
  // Keeps the window and the message number; the two message parameters are dropped, so a test
  // cannot check them here.
  struct Posted {
    platform::Handle wnd;
    std::uint32_t message;
  };
  struct TrayCall {
    std::string op;  // "add", "update", "remove"
    platform::Handle icon;
    std::string tip;
  };

  // Scripted answers.
  platform::Instance instance = platform::Instance::First;
  platform::Handle running = 0;  // FindWindow's answer
  bool sendResult = true;
  bool trayAddResult = true;
  std::uint32_t dpi = 96;
  int smallIcon = 16;
  std::string failClass;  // RegisterClass of this name fails
  std::uint32_t menuChoice = 0;
  int boxAnswer = 0;
  std::uint32_t clipSeq = 0;
  std::optional<std::string> clipText;
  std::function<void()> loop;  // what "the message loop" does; returns at once when empty

  // Records.
  std::vector<std::string> classes;
  std::vector<std::string> sent;
  std::vector<platform::Handle> foregroundAllowed;
  std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
  // Keyed by timer id alone, not by window: two windows using the same id share one entry, and the
  // later period replaces the earlier.
  std::map<std::uintptr_t, std::chrono::milliseconds> timers;
  // Ids are added even when no such timer was set, so this counts KillTimer calls rather than
  // timers that ended.
  std::vector<std::uintptr_t> killed;
  std::vector<TrayCall> trayCalls;
  std::vector<std::vector<platform::MenuItem>> menus;
  std::vector<std::string> opened;
  int clipReads = 0;
  int quits = 0;
  // Entries outlive DestroyWindow, so a test can still call a destroyed window's procedure.
  std::map<platform::Handle, platform::WndProc> procs;
  std::vector<std::uint32_t> defaulted;  // messages given the default handling

  std::vector<Posted> PostedMessages() const {
    // The copy is made under the lock, so the caller can walk the result while other threads go on
    // posting.
    std::lock_guard lock(mu_);
    return posted_;
  }

  void InitCom() override {}
  void SetDpiAwareness() override {}
  platform::Instance ClaimInstance(std::string_view) override { return instance; }
  platform::Handle FindWindow(std::string_view) override { return running; }
  bool AllowForeground(platform::Handle wnd) override {
    // The request is recorded before the answer, so a zero handle also appears in the list
    // although it gets false.
    foregroundAllowed.push_back(wnd);
    return wnd != 0;
  }
  bool SendString(platform::Handle, std::string_view text) override {
    sent.emplace_back(text);
    return sendResult;
  }
  // Tests pass a pointer to a CopyData as the lParam.
  std::optional<platform::CopyData> CopyDataOf(std::intptr_t lParam) override {
    if (lParam == 0) return std::nullopt;
    return *reinterpret_cast<const platform::CopyData*>(lParam);
  }

  std::expected<void, std::string> RegisterClass(std::string_view name, platform::Handle,
                                                 platform::Handle) override {
    // A refused name is not added to classes, so a later CreateWindow of it fails too.
    if (name == failClass) return std::unexpected("класс не зарегистрирован");
    classes.emplace_back(name);
    return {};
  }
  struct Created {
    std::uint32_t exStyle;
    std::string cls, title;
    std::uint32_t style;
    int x, y, width, height;
  };
  std::vector<Created> created;
  std::string failCreate;  // CreateWindow of this class fails
  std::expected<platform::Handle, std::string> CreateWindow(std::uint32_t exStyle,
                                                            std::string_view cls,
                                                            std::string_view title,
                                                            std::uint32_t style, int x, int y,
                                                            int width, int height,
                                                            platform::Handle,
                                                            platform::WndProc proc) override {
    // Both refusals come before anything is recorded: a failed call leaves created and procs as
    // they were and uses up no handle.
    if (cls == failCreate) return std::unexpected("окно не создалось");
    if (std::find(classes.begin(), classes.end(), cls) == classes.end())
      return std::unexpected("класс окна не зарегистрирован");
    created.push_back({exStyle, std::string(cls), std::string(title), style, x, y, width, height});
    // Handles count up from 0x100: the first window gets 0x100, the second 0x101. The procedure is
    // stored without being called, so a window sees no creation messages unless the test delivers
    // them.
    const platform::Handle h = next_++;
    procs[h] = std::move(proc);
    return h;
  }
  std::intptr_t DefWindowProc(platform::Handle, std::uint32_t message, std::uintptr_t,
                              std::intptr_t) override {
    defaulted.push_back(message);
    return 0;
  }
  bool IsWindowVisible(platform::Handle wnd) override { return shown.contains(wnd); }
  void ShowWindow(platform::Handle wnd, int command) override {
    shows.emplace_back(wnd, command);
    // Any command other than hide counts as shown, a minimizing one included; the minimized set is
    // separate and is filled by the test.
    if (command == platform::sw::kHide) shown.erase(wnd);
    else shown.insert(wnd);
  }
  struct WindowPos {
    platform::Handle wnd, after;
    int x, y, width, height;
    std::uint32_t flags;
  };
  // Recorded and nothing more: flags that show, hide or move a window change neither shown nor
  // placementOf.
  void SetWindowPos(platform::Handle wnd, platform::Handle after, int x, int y, int width,
                    int height, std::uint32_t flags) override {
    placements.push_back({wnd, after, x, y, width, height, flags});
  }
  bool SetForegroundWindow(platform::Handle wnd) override {
    foreground.push_back(wnd);
    return true;
  }
  // The last window brought to the front; a test pushes another to take it away.
  platform::Handle ForegroundWindow() override { return foreground.empty() ? 0 : foreground.back(); }
  // Drops the window from shown but sends its procedure nothing, and leaves its entries in procs,
  // titles, styles and foreground.
  void DestroyWindow(platform::Handle wnd) override {
    destroyed.push_back(wnd);
    shown.erase(wnd);
  }
  std::expected<void, std::string> DarkFrame(platform::Handle wnd, std::uint8_t r, std::uint8_t g,
                                             std::uint8_t b) override {
    frames.push_back({wnd, r, g, b});
    return {};
  }
  std::expected<void, std::string> DarkTitle(platform::Handle wnd) override {
    darkTitles.push_back(wnd);
    return {};
  }
  std::vector<platform::Handle> darkTitles;
  std::expected<void, std::string> CaptionColor(platform::Handle wnd, std::uint8_t r,
                                                std::uint8_t g, std::uint8_t b) override {
    captions.push_back({wnd, r, g, b});
    return {};
  }
  std::map<platform::Handle, std::string> titles;
  void SetTitle(platform::Handle wnd, std::string_view text) override {
    titles[wnd] = std::string(text);
  }
  // A window's placement as SetPlacement left it; a new window's as CreateWindow placed it.
  std::map<platform::Handle, platform::WindowPlacement> placementOf;
  std::vector<std::pair<platform::Handle, platform::WindowPlacement>> placementsSet;
  // A window has no placement until SetPlacement or the test stores one; the coordinates given to
  // CreateWindow go to created alone.
  std::optional<platform::WindowPlacement> Placement(platform::Handle wnd) override {
    const auto at = placementOf.find(wnd);
    if (at == placementOf.end()) return std::nullopt;
    return at->second;
  }
  void SetPlacement(platform::Handle wnd, const platform::WindowPlacement& p) override {
    placementsSet.emplace_back(wnd, p);
    placementOf[wnd] = p;
  }
  std::map<platform::Handle, std::uintptr_t> styles;
  // Asking about a window whose style was never set yields 0 and adds that entry to the map. The
  // style passed to CreateWindow is not copied here.
  std::uintptr_t Style(platform::Handle wnd) override { return styles[wnd]; }
  void SetStyle(platform::Handle wnd, std::uintptr_t style) override { styles[wnd] = style; }
  std::set<platform::Handle> minimized;
  bool Minimized(platform::Handle wnd) override { return minimized.contains(wnd); }
  // Taller than workArea by 40 pixels at the bottom (1080 against 1040), so a test can tell which
  // of the two rectangles the code used.
  platform::Rect monitor{0, 0, 1920, 1080};
  platform::Rect MonitorRect(platform::Handle) override { return monitor; }
  std::pair<int, int> clientOrigin{100, 50};
  std::pair<int, int> ClientOrigin(platform::Handle) override { return clientOrigin; }
  // Tests pass a pointer to a std::pair<int, int> (WM_GETMINMAXINFO) or a Rect (WM_DPICHANGED).
  void SetMinTrackSize(std::intptr_t lParam, int width, int height) override {
    // Writes through the pointer the test passed, so the pair must outlive the call; its first
    // value is the width, its second the height.
    if (lParam != 0) *reinterpret_cast<std::pair<int, int>*>(lParam) = {width, height};
  }
  std::optional<platform::Rect> SuggestedRect(std::intptr_t lParam) override {
    if (lParam == 0) return std::nullopt;
    return *reinterpret_cast<const platform::Rect*>(lParam);
  }
  std::set<platform::Handle> shown;
  std::vector<std::pair<platform::Handle, int>> shows;
  std::vector<WindowPos> placements;
  std::vector<platform::Handle> foreground, destroyed;
  struct Frame {
    platform::Handle wnd;
    std::uint8_t r, g, b;
  };
  std::vector<Frame> frames;
  std::vector<Frame> captions;
  void Loop() override {
    if (loop) loop();
  }
  bool PostMessage(platform::Handle wnd, std::uint32_t message, std::uintptr_t,
                   std::intptr_t) override {
    {
      std::lock_guard lock(mu_);
      posted_.push_back({wnd, message});
    }
    // Called after the lock's block has ended, so a woken WaitPosted does not run straight into a
    // mutex still held here.
    postedCv_.notify_all();
    return true;
  }
  // Waits until more than seen messages have been posted, or the deadline; the count now.
  std::size_t WaitPosted(std::size_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    // The condition is checked before sleeping, so a message posted before the call is not missed:
    // with seen at 2 and 3 already posted, it returns 3 at once. On a timeout the count is still
    // no greater than seen. Pass the result as the next seen to wait for a further message.
    postedCv_.wait_until(lock, deadline, [&] { return posted_.size() > seen; });
    return posted_.size();
  }
  void PostQuit(int) override { ++quits; }
  void SetTimer(platform::Handle, std::uintptr_t id, std::chrono::milliseconds period) override {
    // Only the period is noted and nothing ever fires; a test delivers the timer message itself.
    // Setting an existing id again replaces its period.
    timers[id] = period;
  }
  void KillTimer(platform::Handle, std::uintptr_t id) override {
    timers.erase(id);
    killed.push_back(id);
  }
  // The same number for whatever name is given, so two registered messages cannot be told apart.
  std::uint32_t RegisterMessage(std::string_view) override { return 0xC0DE; }

  platform::Handle Icon(int resource, int size) override {
    iconLoads.emplace_back(resource, size);
    // The handle tells which icon was asked for: resource 2 at size 16 gives 2016. This stays
    // unambiguous while sizes are below 1000.
    return static_cast<platform::Handle>(resource * 1000 + size);
  }
  std::vector<std::pair<int, int>> iconLoads;
  platform::Handle Brush(std::uint8_t, std::uint8_t, std::uint8_t) override { return 7; }
  std::uint32_t DPI(platform::Handle) override { return dpi; }
  std::vector<std::uint32_t> smallIconDpis;  // the DPI of each SmallIconSize
  int SmallIconSize(std::uint32_t dpi) override {
    // The parameter hides the field of the same name: what is recorded is the DPI the caller
    // passed, while the answer is smallIcon whatever that DPI is.
    smallIconDpis.push_back(dpi);
    return smallIcon;
  }
  platform::Rect workArea{0, 0, 1920, 1040};
  std::vector<std::pair<int, int>> workAreaAsked;
  platform::Rect WorkArea(int x, int y) override {
    workAreaAsked.emplace_back(x, y);
    return workArea;
  }
  std::optional<std::pair<int, int>> cursor;
  std::optional<std::pair<int, int>> CursorPos() override { return cursor; }
  std::set<int> keysDown;
  bool KeyDown(int virtualKey) override { return keysDown.contains(virtualKey); }
  std::vector<std::uint32_t> boxFlags;
  // Runs while a box is open, as the box's own message loop runs what was posted.
  std::function<void()> whileBoxOpen;
  int MessageBox(platform::Handle, std::string_view text, std::string_view caption,
                 std::uint32_t flags) override {
    boxes.emplace_back(text, caption);
    boxFlags.push_back(flags);
    // Runs after the box is recorded and before boxAnswer is read, so the callback can look at
    // boxes.back() and still choose the answer.
    if (whileBoxOpen) whileBoxOpen();
    return boxAnswer;
  }

  // Like the shell: adding an icon that is already there fails.
  bool TrayAdd(const platform::Tray&, platform::Handle icon, std::string_view tip) override {
    // Recorded before the outcome is decided, so failed attempts are in trayCalls as well, and a
    // test can count retries.
    trayCalls.push_back({"add", icon, std::string(tip)});
    if (!trayAddResult || trayPresent) return false;
    trayPresent = true;
    return true;
  }
  // Set by a successful add and cleared by a remove; a test may clear it to act as if the icon had
  // vanished, after which a new add succeeds.
  bool trayPresent = false;
  void TrayUpdate(const platform::Tray&, platform::Handle icon, std::string_view tip) override {
    // Recorded whether or not the icon is present; trayPresent is not consulted.
    trayCalls.push_back({"update", icon, std::string(tip)});
  }
  struct Balloon {
    std::string title, text;
    platform::Handle icon;
  };
  std::vector<Balloon> balloons;
  void TrayNotify(const platform::Tray&, std::string_view title, std::string_view text,
                  platform::Handle icon) override {
    balloons.push_back({std::string(title), std::string(text), icon});
  }
  void TrayRemove(const platform::Tray&) override {
    trayCalls.push_back({"remove", 0, ""});
    trayPresent = false;
  }
  std::optional<platform::Rect> trayRect;
  std::optional<platform::Rect> TrayRect(const platform::Tray&) override { return trayRect; }

  std::uint32_t ShowMenu(platform::Handle, const std::vector<platform::MenuItem>& items,
                         std::uint32_t) override {
    // The items are copied, so the test can examine the menu after the caller's vector is gone.
    menus.push_back(items);
    return menuChoice;
  }
  // Does not advance by itself: a test that changes clipText must also change clipSeq if the code
  // under test is to see a new sequence number.
  std::uint32_t ClipboardSequence() override { return clipSeq; }
  // Each call counts as a read, even when there is no text. The size argument is ignored, so
  // clipText comes back whole however long it is.
  std::optional<std::string> ClipboardText(platform::Handle, std::size_t) override {
    ++clipReads;
    return clipText;
  }
  bool Open(std::string_view target) override {
    opened.emplace_back(target);
    return true;
  }
  std::set<std::string> handlers;  // schemes and extensions with a program
  bool HasHandler(std::string_view what) override { return handlers.contains(std::string(what)); }
  std::vector<std::string> revealed;
  void Reveal(std::string_view path) override { revealed.emplace_back(path); }
  std::chrono::milliseconds idle{0};  // since the user's last input
  std::chrono::milliseconds IdleTime() override { return idle; }
  bool WriteThreadStacks(const std::string& path) override {
    // Replaces the file at path with a short fixed text, so a test can find the dump on disk.
    std::ofstream(path, std::ios::binary) << "thread 1\n  frame\n";
    return true;
  }

 private:
  // Guards posted_ and nothing else; mutable so that the const PostedMessages can lock it.
  mutable std::mutex mu_;
  std::condition_variable postedCv_;
  std::vector<Posted> posted_;
  // Starts above zero because 0 means no window, as in ForegroundWindow's answer. It is raised
  // without a lock, so windows must not be created from two threads at once.
  platform::Handle next_ = 0x100;
};

}  // namespace quv::test
