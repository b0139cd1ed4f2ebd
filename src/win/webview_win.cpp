#include "win/webview_win.hpp"

namespace quv::win {

namespace {

constexpr std::uint32_t kNotImplemented = 0x80004001;  // E_NOTIMPL

}  // namespace

std::expected<void, std::string> WinRuntime::NewEnv(const std::string&, const std::string&,
                                                     webview::EnvDone) {
  if (system_.WebView2Version().empty()) return std::unexpected(webview::kNoRuntime);
  return std::unexpected(webview::HResultError(kNotImplemented));
}

}  // namespace quv::win
