// The browser-view contract the three browser windows are written against: one shared
// environment, views inside parent windows, the program's fixed callbacks and the few operations
// the windows need. Backends: the Windows runtime's, a scriptable fake for tests, and (for the
// pages' end-to-end tests) a headless browser. Everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace quv::webview {

// NewEnv's failure at once: its text for the log, and whether it is that no runtime is installed
// (the user is then offered the download; any other failure is the runtime's own).
inline constexpr const char* kNoRuntime = "нет среды WebView2";
struct EnvError {
  EnvError(std::string text, bool noRuntime = false)
      : Text(std::move(text)), NoRuntime(noRuntime) {}
  EnvError(const char* text) : Text(text) {}
  std::string Text;
  bool NoRuntime = false;
};
inline EnvError NoRuntime() { return {kNoRuntime, true}; }
inline constexpr const char* kClosed = "браузер закрыт";
inline constexpr const char* kClosedOrOld = "браузер закрыт или слишком старый";
inline constexpr const char* kNoCookieManager = "нет CookieManager";

// "WebView2: 0x%08X".
std::string HResultError(std::uint32_t hresult);

struct Rgb {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
};

// A finished download: the result file and whether it completed (false: interrupted).
using DownloadDone = std::function<void(const std::string& path, bool completed)>;
struct DownloadAnswer {
  bool Handled = false;  // hides the browser's own download interface
  DownloadDone Done;     // empty: not followed
};

// An absent callback leaves the event to the browser's default.
struct Options {
  std::string UserAgentTail;  // appended after one space; empty leaves the user agent alone
  Rgb Background;
  bool DevTools = false;
  bool ContextMenus = false;
  std::function<bool(const std::string& uri, bool userInitiated)> OnNavigationStarting;  // true cancels
  std::function<void(bool success, int webErrorStatus)> OnNavigationCompleted;
  // true: handled, no window opens. userInitiated: the user's gesture asked for it.
  std::function<bool(const std::string& uri, bool userInitiated)> OnNewWindow;
  std::function<void(const std::string& title)> OnTitle;
  // String messages only, never empty; source: the address of the document that posted it.
  std::function<void(const std::string& text, const std::string& source)> OnMessage;
  std::function<void(int kind)> OnProcessFailed;
  std::function<void(bool fullscreen)> OnFullscreen;
  std::function<bool(int kind, std::uint32_t virtualKey)> OnKey;  // true: handled
  std::function<DownloadAnswer(const std::string& uri, const std::string& path)> OnDownload;
};

// One view in a parent window. Every operation on a closed view does nothing and gives the
// neutral result; callbacks stay valid while the browser can still invoke them, and a one-shot
// completion runs at most once.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void Navigate(std::string_view uri) = 0;
  virtual void NavigateToString(std::string_view html) = 0;
  // Runs at the start of every top-level document loaded afterwards.
  virtual void AddScript(std::string_view script) = 0;
  // done gets the result as JSON text, "null" when the script failed or gave nothing. On a closed
  // view done gets "null" at once and the error is kClosed.
  virtual std::expected<void, std::string> Eval(std::string_view script,
                                                std::function<void(const std::string&)> done) = 0;
  // The page receives the text as the message event's data.
  virtual void Post(std::string_view text) = 0;
  virtual std::string Source() = 0;  // empty when closed
  virtual void Reload() = 0;
  virtual void Stop() = 0;
  virtual void Resize() = 0;  // to the parent's client area
  virtual void SetVisible(bool visible) = 0;
  virtual void Focus() = 0;
  virtual void ParentMoved() = 0;
  virtual double Zoom() = 0;  // 1 when closed or unknown
  // Once; a second call does nothing.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  virtual std::expected<void, std::string> DeleteAllCookies() = 0;
};

// The result of a view's creation: the view, or the error text.
using ViewDone = std::function<void(std::shared_ptr<WebView> view, const std::string& error)>;

// The shared environment.
class Env {
 public:
  virtual ~Env() = default;
  // Creates a view filling the parent; a failure returned here means done is never called.
  virtual std::expected<void, std::string> NewView(platform::Handle parent, Options options,
                                                   ViewDone done) = 0;
};

using EnvDone = std::function<void(std::shared_ptr<Env> env, const std::string& error)>;

// The browser runtime of this computer.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Creates the environment in the user-data folder with the extra browser arguments. NoRuntime()
  // (done never called) when no runtime is installed; a failure returned here also means done is
  // never called; otherwise done runs later, on the UI thread.
  virtual std::expected<void, EnvError> NewEnv(const std::string& userDataDir,
                                                  const std::string& arguments, EnvDone done) = 0;
};

}  // namespace quv::webview
