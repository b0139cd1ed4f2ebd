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
  // The build's version ("dev" turns on the browser's developer tools).
  virtual const std::string& Version() const = 0;

  // UI thread: what more than one part asks of the program. What only one window asks is its
  // hooks (surfaces.hpp), wired as the program makes it.
  virtual void ShowCinema(const std::string& page) = 0;
  // Looks for a setup link the user copied.
  virtual void TakeClipboard() = 0;
  // A balloon at the tray icon with the program's large icon; nothing while there is no icon.
  virtual void Balloon(std::string_view title, std::string_view text) = 0;
};

}  // namespace quv
