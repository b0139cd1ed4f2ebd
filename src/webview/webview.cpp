/*
 * Formats a failure code as eight padded hex digits: 5 becomes "WebView2: 0x00000005".
 */
#include "webview/webview.hpp"

#include <fmt/core.h>

namespace quv::webview {

std::string HResultError(std::uint32_t hresult) { return fmt::format("WebView2: 0x{:08X}", hresult); }

}  // namespace quv::webview
