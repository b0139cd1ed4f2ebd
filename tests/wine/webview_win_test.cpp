#include "win/webview_win.hpp"

#include <gtest/gtest.h>

#include "win/system_win.hpp"

namespace quv {
namespace {

// No Wine prefix carries the runtime: the program must hear "none" at once, not wait.
TEST(WinRuntime, WithoutTheRuntimeSaysSoAtOnceAndNeverCompletes) {
  win::WinSystem system;
  ASSERT_EQ(system.WebView2Version(), "");
  win::WinRuntime runtime(system);
  bool completed = false;
  const auto made = runtime.NewEnv("C:\\nowhere", "--x",
                                   [&](std::shared_ptr<webview::Env>, const std::string&) {
                                     completed = true;
                                   });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "нет среды WebView2");
  EXPECT_FALSE(completed);
}

TEST(WebViewErrors, HResultsAreEightUpperCaseHexDigits) {
  EXPECT_EQ(webview::HResultError(0x80004005), "WebView2: 0x80004005");
  EXPECT_EQ(webview::HResultError(0x8007000e), "WebView2: 0x8007000E");
  EXPECT_EQ(webview::HResultError(1), "WebView2: 0x00000001");
}

}  // namespace
}  // namespace quv
