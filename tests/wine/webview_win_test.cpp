#include "win/webview_win.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include "base/cleanup.hpp"
#include "win/system_win.hpp"
#include "win/wide.hpp"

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

// A runtime registered for the user, as its installer does without elevation: found, and the
// error says it cannot be used rather than that it is missing.
TEST(WinRuntime, WithARegisteredRuntimeSaysItCannotBeUsed) {
  const std::string client =
      "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  win::WinSystem system;
  ASSERT_FALSE(system.RegKeyExists(platform::RegRoot::CurrentUser, client));
  const Cleanup remove([&] {
    std::wstring key = win::Wide(client);
    for (int level = 0; level < 3; ++level) {  // with the parents made here, when empty
      RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
      key.resize(key.rfind(L'\\'));
    }
  });
  ASSERT_TRUE(system.RegSetString(platform::RegRoot::CurrentUser, client, "pv", "120.0.2210.91"));
  win::WinRuntime runtime(system);
  bool completed = false;
  const auto made = runtime.NewEnv("C:\\nowhere", "--x",
                                   [&](std::shared_ptr<webview::Env>, const std::string&) {
                                     completed = true;
                                   });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), webview::kRuntimeUnusable);
  EXPECT_NE(made.error(), webview::kNoRuntime);
  EXPECT_FALSE(completed);
}

TEST(WebViewErrors, HResultsAreEightUpperCaseHexDigits) {
  EXPECT_EQ(webview::HResultError(0x80004005), "WebView2: 0x80004005");
  EXPECT_EQ(webview::HResultError(0x8007000e), "WebView2: 0x8007000E");
  EXPECT_EQ(webview::HResultError(1), "WebView2: 0x00000001");
}

}  // namespace
}  // namespace quv
