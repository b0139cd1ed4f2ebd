// The browser runtime of a Windows computer, found by its registration.
#pragma once

#include "platform/system.hpp"
#include "webview/webview.hpp"

namespace quv::win {

class WinRuntime final : public webview::Runtime {
 public:
  explicit WinRuntime(platform::System& system) : system_(system) {}
  // No runtime installed (every Wine prefix): kNoRuntime at once. With a runtime, the
  // environment's COM interfaces are needed, which this build does not carry yet:
  // kRuntimeUnusable at once, so the program can tell the user rather than failing later.
  std::expected<void, std::string> NewEnv(const std::string& userDataDir,
                                          const std::string& arguments,
                                          webview::EnvDone done) override;

 private:
  platform::System& system_;
};

}  // namespace quv::win
