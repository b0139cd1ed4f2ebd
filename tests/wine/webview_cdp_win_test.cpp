// The DevTools backend as the Windows build has it, under Wine: Debian's Chromium started as a
// Linux program through its Z: path, reached over its announced port with Winsock. What the
// stand-in browser runtime's drawing mode stands on: a page loaded, messages both ways, frames, a
// click, and the browser's end.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include "base/files.hpp"
#include "ui_pump.hpp"
#include "webview/cdp.hpp"

namespace quv {
namespace {

using webview::CdpView;

constexpr const char* kPage = R"html(<!doctype html><title>Вино</title><body style="margin:0">
<button id=b style="position:absolute;left:20px;top:20px;width:100px;height:40px">Жми</button>
<script>
chrome.webview.addEventListener('message', e => chrome.webview.postMessage('echo:' + e.data));
b.addEventListener('click', e => chrome.webview.postMessage(`click:${e.clientX},${e.clientY}`));
chrome.webview.postMessage('ready');
</script>)html";

bool heard(const std::vector<std::string>& messages, const std::string& m) {
  return std::find(messages.begin(), messages.end(), m) != messages.end();
}

TEST(CdpUnderWine, TheLinuxBrowserDrawsAndAnswers) {
  if (::GetFileAttributesW(L"Z:\\usr\\bin\\chromium") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no Chromium at Z:\\usr\\bin\\chromium";
  test::UiPump pump;
  // One profile for every run, in the prefix's temporary folder, never removed: the browser's
  // files in it are Unix files that Wine's removal of a folder spins on (and a crashed browser
  // leaves Unix links to its socket there). The prefix itself is thrown away after the run.
  const std::string profile =
      JoinPath(PathToUtf8(std::filesystem::temp_directory_path()), "quv-cdp-wine-profile");
  webview::CdpRuntime runtime({
      .Post = pump.Poster(),
      .ClientSize =
          [](platform::Handle) {
            return std::pair{320, 200};
          },
  });
  std::shared_ptr<webview::Env> env;
  std::string error = "no answer";
  auto started = runtime.NewEnv(profile, "--lang=ru-RU",
                                [&](std::shared_ptr<webview::Env> e, const std::string& why) {
                                  env = std::move(e);
                                  error = why;
                                });
  ASSERT_TRUE(started) << started.error().Text;
  ASSERT_TRUE(pump.RunUntil([&] { return error != "no answer"; }, std::chrono::seconds(60)));
  ASSERT_NE(env, nullptr) << error;

  std::vector<std::string> messages;
  std::vector<int> failures;
  webview::Options o;
  o.OnMessage = [&](const std::string& m, const std::string&) { messages.push_back(m); };
  o.OnProcessFailed = [&](int kind) { failures.push_back(kind); };
  std::shared_ptr<CdpView> view;
  ASSERT_TRUE(env->NewView(1, o, [&](std::shared_ptr<webview::WebView> v, const std::string& e) {
    EXPECT_EQ(e, "");
    view = std::static_pointer_cast<CdpView>(v);
  }));
  ASSERT_TRUE(pump.RunUntil([&] { return view != nullptr; }));
  view->NavigateToString(kPage);
  ASSERT_TRUE(pump.RunUntil([&] { return heard(messages, "ready"); }));
  view->Post("Привет");
  ASSERT_TRUE(pump.RunUntil([&] { return heard(messages, "echo:Привет"); }));

  std::vector<CdpView::Frame> frames;
  view->StartScreencast([&](const CdpView::Frame& f) { frames.push_back(f); });
  ASSERT_TRUE(pump.RunUntil([&] { return !frames.empty(); }));
  EXPECT_EQ(frames.back().Width, 320);
  EXPECT_EQ(frames.back().Height, 200);
  EXPECT_TRUE(frames.back().Image.starts_with("\xFF\xD8\xFF"));

  using Mouse = CdpView::MouseInput;
  view->Mouse({.What = Mouse::Type::Down, .Which = Mouse::Button::Left, .X = 70, .Y = 40});
  view->Mouse({.What = Mouse::Type::Up, .Which = Mouse::Button::Left, .X = 70, .Y = 40});
  ASSERT_TRUE(pump.RunUntil([&] { return heard(messages, "click:70,40"); }));

  // The browser's end (crashed over the protocol: a Linux child has no handle here) is the
  // view's process failure.
  static_cast<webview::CdpEnv&>(*env).KillBrowser();
  ASSERT_TRUE(pump.RunUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures, std::vector<int>{0});
  view.reset();
  env.reset();
  pump.Drain();
  // The program then makes a new environment in the same folder: the new browser takes over what
  // the crashed one left there.
  std::shared_ptr<webview::Env> again;
  error = "no answer";
  ASSERT_TRUE(
      runtime.NewEnv(profile, "", [&](std::shared_ptr<webview::Env> e, const std::string& why) {
        again = std::move(e);
        error = why;
      }));
  ASSERT_TRUE(pump.RunUntil([&] { return error != "no answer"; }, std::chrono::seconds(60)));
  EXPECT_NE(again, nullptr) << error;
  again.reset();
  pump.Drain();
}

}  // namespace
}  // namespace quv
