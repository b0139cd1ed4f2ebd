// What the application asks of its three browser windows. Each window comes with its own view
// layer; until it exists the application's pointer to it is null and every step that needs it
// does what the program does when that window has not been opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/connection/view.hpp"
#include "base/time.hpp"
#include "platform/desktop.hpp"

namespace quv {

class PanelSurface {
 public:
  virtual ~PanelSurface() = default;
  virtual bool Visible() const = 0;
  // When the panel last hid itself; zero when it never has.
  virtual Clock::time_point HiddenAt() const = 0;
  virtual void Hide() = 0;
  virtual void Close() = 0;
  // Hands the panel the status; it sends its page only what changed.
  virtual void Push(const View& view) = 0;
  // Opens the panel beside the tray icon.
  virtual void FromTray() = 0;
  // After a browser failure: closes and forgets the view, clears the ready flag and the last
  // text sent; Attach makes a new view through the shared environment.
  virtual void DropView() = 0;
  virtual void Attach() = 0;
  // The panel's own window and its procedure; 0 while there is none.
  virtual platform::Handle Window() const { return 0; }
  virtual std::intptr_t Proc(platform::Handle, std::uint32_t, std::uintptr_t, std::intptr_t) {
    return 0;
  }
};

class CinemaSurface {
 public:
  virtual ~CinemaSurface() = default;
  virtual void Close() = 0;
  // Creates the window or brings it to the front; an empty page keeps the current one.
  virtual void Show(const std::string& page) = 0;
  virtual bool HasView() const = 0;
  // The page has been shown or has failed: nothing to wait for.
  virtual bool PageSettled() const = 0;
  // Visible, not minimised and with a browser view: the connection line can take the click.
  virtual bool Front() const = 0;
  // Brings the window forward and clicks the page's connection line; done gets the script's
  // result text ("true" when it was clicked).
  virtual void ClickConnection(std::function<void(const std::string&)> done) = 0;
  // Tells the page that the connection went on or off.
  virtual void ConnectionFlipped() = 0;
  // After a browser failure: remembers the page to restore (the failed one, else the last asked
  // for) as pending, closes and forgets the view, clears the page-shown and alive-wait flags and
  // stops the alive timer; Attach makes a new view, which loads the pending page.
  virtual void DropView() = 0;
  virtual void Attach() = 0;
};

class BoosterSurface {
 public:
  virtual ~BoosterSurface() = default;
  virtual bool Visible() const = 0;
  virtual void Close() = 0;
  virtual void Show() = 0;
  virtual void Push(const View& view) = 0;
  virtual void DropView() = 0;
  // A new view; the art already sent is forgotten, so the new page gets it all.
  virtual void Attach() = 0;
};

}  // namespace quv
