// The browser-view contract over a headless Chromium driven through its DevTools protocol: the
// real pages against the real window logic in native end-to-end tests, and the pages drawn by
// the stand-in browser runtime under Wine. One environment is one browser process; each view is
// one page target. The protocol session is one; under it the browser is reached through
// --remote-debugging-pipe (POSIX) or a WebSocket on the loopback port it announces (POSIX and
// Windows).
//
// Every callback into the program (completions, Options events, Eval results, download
// completions) arrives through CdpOptions::Post, i.e. on the program's UI thread, as with the
// runtime. The operations are called on that thread too.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webview/webview.hpp"

namespace quv::webview {

struct CdpOptions {
  // Windows: the port only (a Linux browser started from Wine gets no pipe handles).
  enum class Transport { Pipe, Port };
  // Empty: $QUV_CHROMIUM, else "chromium" from PATH (Windows: Z:\usr\bin\chromium, Debian's
  // Chromium as a Linux program under Wine).
  std::string BrowserPath{};
  // Hands a closure to the UI thread; called from the backend's I/O thread.
  std::function<void(std::function<void()>)> Post{};
  // The parent's client size in CSS pixels (views here have no real parent window).
  std::function<std::pair<int, int>(platform::Handle parent)> ClientSize{};
  // Test stands only: switches after the program's own (Chromium takes the last of a repeated
  // switch), e.g. where a test site's names resolve and which certificate to take.
  std::vector<std::string> ExtraArguments{};
#ifdef _WIN32
  Transport Via = Transport::Port;
#else
  Transport Via = Transport::Pipe;
#endif
};

class CdpBrowser;
struct CdpViewState;

class CdpRuntime final : public Runtime {
 public:
  explicit CdpRuntime(CdpOptions options);
  // Starts the browser with the fixed headless switches and the arguments (split at spaces).
  // NoRuntime() when the browser cannot be found; done is called once the browser answers.
  std::expected<void, EnvError> NewEnv(const std::string& userDataDir, const std::string& arguments,
                                       EnvDone done) override;

 private:
  CdpOptions options_;
};

class CdpEnv final : public Env {
 public:
  explicit CdpEnv(std::shared_ptr<CdpBrowser> browser) : browser_(std::move(browser)) {}
  std::expected<void, std::string> NewView(platform::Handle parent, Options options,
                                           ViewDone done) override;
  // Test hook: the browser process dies at once (SIGKILL; a Linux browser under Wine, which has
  // no handle here, is crashed over the protocol), as a crash of the whole browser would; every
  // live view then reports OnProcessFailed(0).
  void KillBrowser();
  // Test hook: every view, and every view made later, is cut off from the network (its
  // requests fail as without a connection) or has it back.
  void SetOffline(bool offline);

 private:
  std::shared_ptr<CdpBrowser> browser_;  // the last owner closes the browser
};

class CdpView final : public WebView {
 public:
  CdpView(std::shared_ptr<CdpBrowser> browser, std::shared_ptr<CdpViewState> state);
  ~CdpView() override;

  void Navigate(std::string_view uri) override;
  void NavigateToString(std::string_view html) override;
  void AddScript(std::string_view script) override;
  std::expected<void, std::string> Eval(std::string_view script,
                                        std::function<void(const std::string&)> done) override;
  void Post(std::string_view text) override;
  std::string Source() override;
  void Reload() override;
  void Stop() override;
  void Resize() override;
  void SetVisible(bool visible) override;
  void Focus() override;
  void ParentMoved() override {}
  double Zoom() override { return 1; }
  void Close() override;
  bool Closed() const override;
  std::expected<void, std::string> DeleteAllCookies() override;

  // --- For a host that draws the page itself (the stand-in runtime). Sizes and places are CSS
  // pixels of the view; the page is laid out at ClientSize with one device pixel per CSS pixel,
  // so a frame's image has exactly its Width x Height pixels.
  struct Frame {
    std::string Image;  // JPEG bytes
    int Width = 0, Height = 0;
  };
  // The page's pictures as it changes (the first at once). Each frame is acknowledged after
  // onFrame returned, so the browser sends the next only then: a slow host gets fewer frames,
  // never a queue of them. A second start replaces the callback.
  void StartScreencast(std::function<void(const Frame&)> onFrame);
  void StopScreencast();

  struct MouseInput {
    enum class Type { Move, Down, Up } What = Type::Move;
    enum class Button { None, Left, Middle, Right } Which = Button::None;
    double X = 0, Y = 0;
    int Clicks = 1;     // Down and Up: 2 for the second press of a double click
    int Modifiers = 0;  // the cdp_internal kModifier* bits
  };
  // The buttons held are followed here, so a Move while one is down drags.
  void Mouse(const MouseInput& input);
  // A wheel turn at (x, y): deltas in CSS pixels as the page's wheel event has them (positive Y
  // scrolls down; a Windows notch of +120 is about -100 here).
  void Wheel(double x, double y, double deltaX, double deltaY, int modifiers = 0);
  // The key straight to the page, without asking OnKey (the host raised its own accelerator event
  // first). It types only what cdp_internal::KeyForVirtualKey gives a text (letters, digits
  // without Shift, Enter, Space).
  void Key(bool down, std::uint32_t virtualKey, int modifiers = 0);
  // Text typed at the focus as it is (UTF-8): a character message of a key Key types nothing for.
  void Text(std::string_view text);

  // Test and tool hooks.
  bool Visible() const { return visible_; }
  // A key pressed in the view, as the runtime's path has it: OnKey(0 key down, vk) first, and
  // only when that does not handle it the key down reaches the page; the same for the key up
  // (kind 1). modifiers: the cdp_internal kModifier* bits.
  void PressKey(std::uint32_t virtualKey, int modifiers = 0);
  // A PNG of the page's top-left width x height CSS pixels. Blocks the calling thread until the
  // browser answers (never called from a callback of this backend's I/O thread).
  std::expected<std::string, std::string> Screenshot(int width, int height);
  // The page's renderer process dies; OnProcessFailed(1) follows.
  void CrashRenderer();
  // Navigations OnNavigationStarting cancelled, and new windows OnNewWindow handled, so far
  // (UI thread): a test waits for the decision instead of for time.
  int NavigationsRefused() const;
  int PopupsHandled() const;

 private:
  void dispatchKey(bool down, std::uint32_t virtualKey, int modifiers);

  std::shared_ptr<CdpBrowser> browser_;
  std::shared_ptr<CdpViewState> state_;
  bool visible_ = true;
  int buttons_ = 0;  // the mouse buttons held, as the input domain's bits
};

}  // namespace quv::webview
