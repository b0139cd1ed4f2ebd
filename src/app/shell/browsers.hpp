// The one browser environment the program's windows share, and what happens when there is none or
// when the browser dies. Each browser window registers here, so that the status, a browser
// restart and the program's end reach every window that exists without naming them. UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/connection/view.hpp"
#include "base/liveness.hpp"
#include "base/time.hpp"
#include "base/time_source.hpp"
#include "platform/desktop.hpp"
#include "webview/webview.hpp"

namespace quv {

// A window that shows a page in a browser view.
class BrowserWindow {
 public:
  virtual ~BrowserWindow() = default;
  // A fresh status (last: the one rendered before); the window sends its page only what changed.
  virtual void Render(const View& view, const View& last) = 0;
  // After a browser failure: closes and forgets the view, keeping what the new one must restore.
  virtual void DropView() = 0;
  // Makes a new view through the shared environment.
  virtual void Attach() = 0;
  // The program ends.
  virtual void Close() = 0;
  // Deletes every cookie of the shared browser profile; false without a view or on failure.
  virtual bool DeleteCookies() { return false; }
};

// Where a window stands among the others: after a browser failure the cinema comes back first
// (its page is what the user was looking at), then the panel, then the booster.
enum class WindowOrder { Cinema = 0, Panel = 1, Booster = 2 };

inline constexpr const char* kBrowserArguments = "--autoplay-policy=no-user-gesture-required";

class BrowserHost {
 public:
  // runtime null: none on this computer. userData: the browser's own folder.
  BrowserHost(platform::Desktop& desktop, webview::Runtime* runtime, std::string userData,
              TimeSource& time);
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Calls fn with the environment, created on first need; waiters are served in the order they
  // asked. Without a runtime (or when creation fails) the waiters are dropped and the user is
  // offered the runtime's download.
  void WithEnv(std::function<void(std::shared_ptr<webview::Env>)> fn);
  // The browser failed under one of the windows: every window gets a new view from one new
  // environment, at most three times within five minutes.
  void Gone(const std::string& reason);

  void Register(BrowserWindow& window, WindowOrder order);
  void Unregister(BrowserWindow& window);
  // The registered windows in their order; a copy, so a window may come or go meanwhile.
  std::vector<BrowserWindow*> Windows() const;

  // The environment while there is one.
  const std::shared_ptr<webview::Env>& Current() const { return env_; }
  bool Starting() const { return started_; }
  int Restarts() const { return recoverCount_; }

 private:
  void failed(bool noRuntime);

  platform::Desktop& desktop_;
  webview::Runtime* runtime_;
  const std::string userData_;
  TimeSource& time_;
  std::shared_ptr<webview::Env> env_;
  bool started_ = false;
  std::vector<std::function<void(std::shared_ptr<webview::Env>)>> waiting_;
  Clock::time_point recoverAt_{};
  int recoverCount_ = 0;
  std::vector<std::pair<WindowOrder, BrowserWindow*>> windows_;
  // Completions that outlive the host (the runtime calls back later) check this.
  Liveness alive_;
};

}  // namespace quv
