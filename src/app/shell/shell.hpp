// What a window (and any other part of the program that lives beside the windows, such as the
// reminders) may ask of the program. Windows are written against this, never against the
// application object, so that a window only knows the program's few services and the core.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/core.hpp"
#include "app/shell/browsers.hpp"
#include "app/shell/reminders.hpp"
#include "base/context.hpp"
#include "base/time.hpp"
#include "base/time_source.hpp"
#include "platform/desktop.hpp"

namespace quv {

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: fn runs on the UI thread after what is already queued.
  virtual void Post(std::function<void()> fn) = 0;
  // Any thread: fn runs as a background task; the program's end waits for it.
  virtual void Go(std::function<void()> fn) = 0;
  // Ends when the program does: the parent of every background deadline.
  virtual const Context& Life() const = 0;

  virtual platform::Desktop& Desktop() = 0;
  virtual TimeSource& Time() = 0;
  virtual BrowserHost& Browsers() = 0;
  virtual quv::Core& Core() = 0;
  virtual quv::Reminders& Reminders() = 0;
  // The build's version ("dev" turns on the browser's developer tools).
  virtual const std::string& Version() const = 0;

  // UI thread: what one surface asks of the program.
  virtual void Quit() = 0;
  // The program is ending: windows close without asking or hinting.
  virtual bool Quitting() const = 0;
  virtual void ShowCinema(const std::string& page) = 0;
  virtual void ShowBooster() = 0;
  virtual void OpenCabinet() = 0;
  // Looks for a setup link the user copied.
  virtual void TakeClipboard() = 0;
  // Opens the connection panel beside a rectangle of the screen (the cinema's connection line);
  // without one, beside the tray icon.
  virtual void PanelAt(std::optional<platform::Rect> rect) = 0;
  // The connection view: the cinema page's own connection line when the cinema is in front,
  // else the panel at the tray.
  virtual void ShowConnection() = 0;
  // The cinema window closed: a panel opened beside it goes too.
  virtual void CinemaClosed() = 0;
  // The booster window closed.
  virtual void BoosterClosed() = 0;
  // The status and the booster's record pushed to every surface now.
  virtual void Render() = 0;
  // The cinema page is ready or showed its error page: what waited for it goes on.
  virtual void PageReady() = 0;
  // A balloon at the tray icon with the program's large icon; nothing while there is no icon.
  virtual void Balloon(std::string_view title, std::string_view text) = 0;
  // Removes the site's login from the shared browser profile through the first window whose view
  // can do it.
  virtual void DropCookies() = 0;
  // The cinema page, when one has been shown, is asked for the titles it follows; false when
  // there is none to ask.
  virtual bool AskFollows() = 0;

  // Background tasks only (blocks): measures the entrances unless that was done lately.
  virtual void PingSoon(bool force) = 0;
  // Background tasks only (blocks): a TCP connection to host:port opens within the time.
  virtual bool Reachable(const std::string& host, int port, Clock::duration timeout) = 0;
};

}  // namespace quv
