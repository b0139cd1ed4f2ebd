// What the application asks of its three browser windows beyond what every browser window does.
// A window is made on first use through the program's window factories (tests hand in fakes);
// until then every step that needs it does what the program does when that window has not been
// opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/shell/browsers.hpp"
#include "base/time.hpp"
#include "platform/desktop.hpp"

namespace quv {

class Reminders;

// What a window asks of the program beyond the shell's services, wired by the program as it
// makes the window (tests' fakes take them too and may ignore them). UI thread, unless said.
struct PanelHooks {
  std::function<void()> Quit;
  std::function<void()> ShowBooster;
  std::function<void()> OpenCabinet;
  // Background tasks only (blocks): measures the entrances unless that was done lately.
  std::function<void(bool force)> PingSoon;
};

struct CinemaHooks {
  // The program is ending: the window closes without asking or hinting.
  std::function<bool()> Quitting;
  // Opens the connection panel beside a rectangle of the screen (the page's connection line);
  // without one, beside the tray icon.
  std::function<void(std::optional<platform::Rect>)> PanelAt;
  // The page's own connection line while the window is in front, else the panel at the tray.
  std::function<void()> ShowConnection;
  // The window closed: a panel opened beside it goes too.
  std::function<void()> Closed;
  // The page is ready or showed its error page: what waited for it goes on.
  std::function<void()> PageReady;
  // Removes the site's login from the shared browser profile through the first window whose view
  // can do it.
  std::function<void()> DropCookies;
  // Background tasks only (blocks): a TCP connection to host:port opens within the time.
  std::function<bool(const std::string& host, int port, Clock::duration timeout)> Reachable;
  // Where the page's follows go; never null once wired.
  quv::Reminders* Reminders = nullptr;
};

struct BoosterHooks {
  // The status and the booster's record pushed to every surface now.
  std::function<void()> Render;
  std::function<void()> Closed;
};

// Hooks a surface keeps: the program wires them right after it makes the window.
template <typename Hooks>
class Wired {
 public:
  void Wire(Hooks hooks) { hooks_ = std::move(hooks); }

 protected:
  Hooks hooks_;
};

class PanelSurface : public BrowserWindow, public Wired<PanelHooks> {
 public:
  virtual bool Visible() const = 0;
  // When the panel last hid itself; zero when it never has.
  virtual Clock::time_point HiddenAt() const = 0;
  virtual void Hide() = 0;
  // Opens the panel beside the tray icon (its rectangle, when the shell knows it).
  virtual void FromTray(std::optional<platform::Rect> icon) = 0;
  // Opens the panel beside a rectangle of the screen (the cinema's connection line).
  virtual void At(const platform::Rect& rect) = 0;
  // Last opened from the tray (not beside the cinema's connection line).
  virtual bool TrayAnchored() const = 0;
  // The panel's own window; 0 while there is none.
  virtual platform::Handle Window() const { return 0; }
};

class CinemaSurface : public BrowserWindow, public Wired<CinemaHooks> {
 public:
  // Creates the window or brings it to the front; an empty page keeps the current one.
  virtual void Show(const std::string& page) = 0;
  // The window exists (it is made by Show and destroyed by closing).
  virtual bool Exists() const = 0;
  // The window; 0 while there is none.
  virtual platform::Handle Window() const { return 0; }
  virtual bool HasView() const = 0;
  // The page has been shown or has failed: nothing to wait for.
  virtual bool PageSettled() const = 0;
  // Visible, not minimised and with a browser view: the connection line can take the click.
  virtual bool Front() const = 0;
  // Brings the window forward and clicks the page's connection line; done gets the script's
  // result text ("true" when it was clicked).
  virtual void ClickConnection(std::function<void(const std::string&)> done) = 0;
  // The user's setup of ours was forgotten: signs the page out. False when no cinema page could
  // take the sign-out script (the login cookies are then the program's to drop).
  virtual bool SignOut() = 0;
  // The window exists and its page has been shown: the page is asked for the titles it follows
  // (when it has a view now). False when there is no such page to ask.
  virtual bool AskFollows() = 0;
  // The page the window would reopen: its address in the remembered form while a view shows a
  // page of the site (not the error page); else empty.
  virtual std::string ResumePage() const = 0;
};

class BoosterSurface : public BrowserWindow, public Wired<BoosterHooks> {
 public:
  virtual bool Visible() const = 0;
  // Creates the window, or restores and brings it forward, and refreshes the booster.
  virtual void Show() = 0;
  // The window exists (made by Show, destroyed by closing).
  virtual bool Exists() const = 0;
  // The window; 0 while there is none.
  virtual platform::Handle Window() const { return 0; }
};

class Shell;

// How the program makes its windows, each on first use; a factory that is empty, or that gives
// nothing, leaves that window out (its steps then do what they do without it). Tests hand in
// fakes.
struct WindowFactories {
  std::function<std::unique_ptr<PanelSurface>(Shell&)> Panel;
  std::function<std::unique_ptr<CinemaSurface>(Shell&)> Cinema;
  std::function<std::unique_ptr<BoosterSurface>(Shell&)> Booster;
};

}  // namespace quv
