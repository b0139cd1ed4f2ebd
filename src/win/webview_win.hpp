// The browser runtime of a Windows computer: the vendor's loader library when it stands beside
// the program, else the installed runtime's client library found by its registration.
#pragma once

#include "platform/system.hpp"
#include "webview/webview.hpp"

namespace quv::win {

class WinRuntime final : public webview::Runtime {
 public:
  explicit WinRuntime(platform::System& system) : system_(system) {}
  // NoRuntime() at once when no runtime is registered; a registered runtime whose library cannot
  // be loaded or whose environment cannot be made gives "WebView2: 0x%08X". Runs on the UI
  // thread, a single-threaded apartment with a message loop, where every completion arrives.
  std::expected<void, webview::EnvError> NewEnv(const std::string& userDataDir,
                                          const std::string& arguments,
                                          webview::EnvDone done) override;

 private:
  platform::System& system_;
};

}  // namespace quv::win
