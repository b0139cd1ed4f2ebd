// One of the program's three browser windows, real, over the application's fakes and a scripted
// browser runtime: the fixture base of the panel's, the cinema's and the booster window's tests.
// The tests reach their window only through here (shown, found, its procedure called), so a
// change of how the program makes or dispatches its windows meets them in one place.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/views/booster_window.hpp"
#include "app/views/cinema.hpp"
#include "app/views/panel.hpp"
#include "app/views/windows.hpp"
#include "app_harness.hpp"
#include "fake_webview.hpp"

namespace quv::test {

// Where the application keeps each window and which of its commands shows it.
template <class W>
struct WindowOf;
template <>
struct WindowOf<Panel> {
  static PanelSurface* In(const App& a) { return a.Panel(); }
  static void Show(App& a) { a.panelFromTray(); }
};
template <>
struct WindowOf<Cinema> {
  static CinemaSurface* In(const App& a) { return a.Cinema(); }
  static void Show(App& a, const std::string& page = "") { a.ShowCinema(page); }
};
template <>
struct WindowOf<BoosterWindow> {
  static BoosterSurface* In(const App& a) { return a.Booster(); }
  static void Show(App& a) { a.ShowBooster(); }
};

template <class W>
class WindowTest : public ::testing::Test, protected AppHarness {
 protected:
  // The program's own windows; a test puts fakes in place of the other two where it needs to.
  void SetUp() override {
    Init();
    platform.Browser = &runtime;
    platform.Windows = ProgramWindows();
  }
  void TearDown() override { Finish(); }

  // The window as the program made it; null before it is made.
  W* window() const { return app ? dynamic_cast<W*>(WindowOf<W>::In(*app)) : nullptr; }
  // The window shown by its command, the program started first when it is not; its view is
  // still being made.
  template <class... Args>
  W* show(const Args&... args) {
    if (!app) start();
    WindowOf<W>::Show(*app, args...);
    return window();
  }
  // The same with the view made: the browser environment the first time, then the view.
  template <class... Args>
  W& open(const Args&... args) {
    W* w = show(args...);
    EXPECT_NE(w, nullptr);
    makeView();
    return *w;
  }
  void makeView() {
    if (!env) env = runtime.Complete();
    view = env->Complete();
  }
  // The window's procedure, as the desktop calls it.
  std::intptr_t proc(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
    return deliver(window()->Window(), message, wParam, lParam);
  }
  // The view's recorded calls that start with prefix, without it.
  std::vector<std::string> calls(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : view->calls)
      if (c.starts_with(prefix)) out.push_back(c.substr(prefix.size()));
    return out;
  }
  // A message from the view's page.
  void say(const std::string& text) { view->options.OnMessage(text, view->Source()); }

  FakeRuntime runtime;
  std::shared_ptr<FakeEnv> env;
  std::shared_ptr<FakeView> view;
};

}  // namespace quv::test
