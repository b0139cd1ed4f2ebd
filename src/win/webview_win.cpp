/*
 * Refuses every request without calling the completion callback; the registered version only
 * decides which error is returned.
 */
#include "win/webview_win.hpp"

namespace quv::win {

std::expected<void, std::string> WinRuntime::NewEnv(const std::string&, const std::string&,
                                                     webview::EnvDone) {
  if (system_.WebView2Version().empty()) return std::unexpected(webview::kNoRuntime);
  return std::unexpected(webview::kRuntimeUnusable);
}

}  // namespace quv::win
