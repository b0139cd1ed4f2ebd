// The program with its real windows over a headless browser: the page suites' common fixture.
// The test's thread is the program's UI thread; what the browser reports is posted to it, and
// run() drains it until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_harness.hpp"
#include "webview/cdp.hpp"

namespace quv::test {

class AppInBrowser : public ::testing::Test, protected AppHarness {
 protected:
  // Init() and a browser whose views are clientSize CSS pixels, with the test's own switches.
  void InitWithBrowser(std::pair<int, int> clientSize, std::vector<std::string> extra = {}) {
    Init();
    inited_ = true;
    runtime = std::make_unique<webview::CdpRuntime>(webview::CdpOptions{
        .BrowserPath = "",
        .Post =
            [this](std::function<void()> fn) {
              std::lock_guard lock(postMu_);
              if (accepting_) app->Post(std::move(fn));
            },
        .ClientSize = [clientSize](platform::Handle) { return clientSize; },
        .ExtraArguments = std::move(extra),
    });
    platform.Browser = runtime.get();
  }
  void TearDown() override {
    if (app) app->Quit();
    {
      // The browser's reader thread may still report while the program goes.
      std::lock_guard lock(postMu_);
      accepting_ = false;
    }
    if (inited_) Finish();
  }

  // Runs what the browser posts until done holds; false when the time is up first.
  bool run(const std::function<bool()>& done,
           std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t seen = desk.PostedMessages().size();
    while (true) {
      app->drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      seen = desk.WaitPosted(
          seen, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    }
  }
  // The script's result in the view, waited for: "no view" or "timed out" when it cannot be had.
  std::string evalIn(const std::shared_ptr<webview::WebView>& view, std::string_view script) {
    std::string result;
    bool done = false;
    if (!view || !view->Eval(script, [&](const std::string& r) {
          result = r;
          done = true;
        }))
      return "no view";
    return run([&] { return done; }) ? result : "timed out";
  }

  std::unique_ptr<webview::CdpRuntime> runtime;

 private:
  std::mutex postMu_;
  bool accepting_ = true;  // guarded by postMu_; the program exists while it is set
  bool inited_ = false;
};

}  // namespace quv::test
