// Page tests' harness: a headless browser environment driven through the test's own UI pump,
// and views whose events are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "ui_pump.hpp"
#include "webview/cdp.hpp"

namespace quv::test {

inline constexpr std::pair<int, int> kClientSize{400, 300};

// One browser process with its pump; the environment goes before the pump.
struct Browser {
  UiPump pump;
  TempDir dir;
  std::unique_ptr<webview::CdpRuntime> runtime;
  std::shared_ptr<webview::Env> env;
  // Every view's client size in CSS pixels; a view takes a new one on Resize().
  std::pair<int, int> size = kClientSize;

  webview::CdpEnv& cdp() { return static_cast<webview::CdpEnv&>(*env); }

  // Starts the browser and waits for its environment; an empty pointer (with a test failure)
  // when it does not come.
  static std::unique_ptr<Browser> Start(
      std::pair<int, int> size = kClientSize,
      webview::CdpOptions::Transport via = webview::CdpOptions::Transport::Pipe) {
    auto b = std::make_unique<Browser>();
    b->size = size;
    b->runtime = std::make_unique<webview::CdpRuntime>(webview::CdpOptions{
        .BrowserPath = "",
        .Post = b->pump.Poster(),
        .ClientSize = [self = b.get()](platform::Handle) { return self->size; },
        .Via = via,
    });
    int calls = 0;
    std::string error;
    auto started = b->runtime->NewEnv(b->dir.File("profile"), "--lang=ru-RU",
                                      [&](std::shared_ptr<webview::Env> env, const std::string& e) {
                                        ++calls;
                                        b->env = std::move(env);
                                        error = e;
                                      });
    if (!started) {
      ADD_FAILURE() << "browser did not start: " << started.error().Text;
      return nullptr;
    }
    if (!b->pump.RunUntil([&] { return calls > 0; }, std::chrono::seconds(30)) || !b->env) {
      ADD_FAILURE() << "no environment: " << error;
      return nullptr;
    }
    return b;
  }
  ~Browser() {
    env.reset();
    pump.Drain();
  }
};

// What a view reported, with the answers it gives.
struct Recorder {
  std::vector<std::string> messages, titles, starting, newWindows, events;
  std::vector<std::string> sources;     // each message's document, as the browser tells it
  std::vector<bool> newWindowGestures;  // each new window's user-initiated flag
  std::vector<bool> startingGestures;   // each navigation's user-initiated flag
  std::vector<std::pair<bool, int>> completed;
  std::vector<int> failures;
  std::vector<std::pair<int, std::uint32_t>> keys;
  bool cancelNavigation = false;
  bool handleNewWindow = true;
  std::uint32_t handledKey = 0;

  webview::Options Options() {
    webview::Options o;
    o.Background = {0x08, 0x12, 0x30};
    o.OnNavigationStarting = [this](const std::string& uri, bool userInitiated) {
      starting.push_back(uri);
      startingGestures.push_back(userInitiated);
      events.push_back("starting " + uri);
      return cancelNavigation;
    };
    o.OnNavigationCompleted = [this](bool ok, int status) {
      completed.emplace_back(ok, status);
      events.push_back("completed");
    };
    o.OnNewWindow = [this](const std::string& uri, bool userInitiated) {
      newWindows.push_back(uri);
      newWindowGestures.push_back(userInitiated);
      return handleNewWindow;
    };
    o.OnTitle = [this](const std::string& t) { titles.push_back(t); };
    o.OnMessage = [this](const std::string& m, const std::string& source) {
      messages.push_back(m);
      sources.push_back(source);
      events.push_back("message " + m);
    };
    o.OnProcessFailed = [this](int kind) { failures.push_back(kind); };
    o.OnKey = [this](int kind, std::uint32_t vk) {
      keys.emplace_back(kind, vk);
      return vk == handledKey;
    };
    return o;
  }
  bool Heard(std::string_view m) const {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  }
};

// A view of the browser's environment, or empty (with a test failure).
inline std::shared_ptr<webview::CdpView> NewView(Browser& b, webview::Options options) {
  std::shared_ptr<webview::WebView> view;
  std::string error = "no answer";
  auto asked = b.env->NewView(7, std::move(options),
                              [&](std::shared_ptr<webview::WebView> v, const std::string& e) {
                                view = std::move(v);
                                error = e;
                              });
  if (!asked) {
    ADD_FAILURE() << asked.error();
    return nullptr;
  }
  if (!b.pump.RunUntil([&] { return view != nullptr || error != "no answer"; })) {
    ADD_FAILURE() << "view not created";
    return nullptr;
  }
  if (!view) ADD_FAILURE() << "view failed: " << error;
  return std::static_pointer_cast<webview::CdpView>(view);
}

// The result of a script, waited for.
inline std::string EvalNow(Browser& b, webview::WebView& view, std::string_view script) {
  std::string result;
  bool done = false;
  auto asked = view.Eval(script, [&](const std::string& r) {
    result = r;
    done = true;
  });
  if (!asked) return "error: " + asked.error();
  if (!b.pump.RunUntil([&] { return done; })) return "timed out";
  return result;
}

}  // namespace quv::test
