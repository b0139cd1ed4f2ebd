// The headless browser backend's costs: NavigateToString of a ~300 KB page until its first posted
// message, and one Post until the page's reply, over the debugging pipe or (argument "port") the
// announced port's WebSocket. Needs Chromium; prints figures, asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "test_files.hpp"
#include "timing.hpp"
#include "ui_pump.hpp"
#include "webview/cdp.hpp"

namespace {

// Takes the samples by value because it sorts them. The vector must not be empty, as front, back
// and the indexes read it unchecked. Ten samples put the median at index 5 and p95 at index 9, the
// maximum; 300 samples use indexes 150 and 285.
void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s n=%zu  min %.2f  median %.2f  p95 %.2f  max %.2f ms\n", what, v.size(), v.front(),
              v[v.size() / 2], v[v.size() * 95 / 100], v.back());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quv;
  using Transport = webview::CdpOptions::Transport;
  const Transport via = argc > 1 && std::string_view(argv[1]) == "port" ? Transport::Port : Transport::Pipe;
  std::printf("transport: %s\n", via == Transport::Port ? "port (WebSocket)" : "pipe");
  test::UiPump pump;
  test::TempDir dir;
  webview::CdpRuntime runtime({.BrowserPath = "",
                               .Post = pump.Poster(),
                               .ClientSize = [](platform::Handle) { return std::pair{330, 600}; },
                               .Via = via});
  std::shared_ptr<webview::Env> env;
  const quv::bench::Stopwatch started;
  if (!runtime.NewEnv(dir.File("profile"), "", [&](auto e, const std::string&) { env = e; }) ||
      !pump.RunUntil([&] { return env != nullptr; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "no browser\n");
    return 1;
  }
  std::printf("%-44s %.1f ms\n", "browser start until the environment", started.Ms());

  std::vector<std::string> heard;
  webview::Options o;
  o.OnMessage = [&](const std::string& m, const std::string&) { heard.push_back(m); };
  std::shared_ptr<webview::WebView> view;
  const quv::bench::Stopwatch asked;
  (void)env->NewView(1, o, [&](auto v, const std::string&) { view = v; });
  if (!pump.RunUntil([&] { return view != nullptr; })) return 1;
  std::printf("%-44s %.1f ms\n", "view creation", asked.Ms());

  // A page of the carried pages' size: styles, a large inline image-like blob, a script.
  std::string page = "<!doctype html><title>bench</title><style>body{background:#081230}</style>";
  page += "<div id=blob data-x='";
  while (page.size() < 300 * 1024) page += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkwYWJjZGVm";
  page += "'></div><script>chrome.webview.addEventListener('message', e => "
          "chrome.webview.postMessage('re:' + e.data));"
          "chrome.webview.postMessage('ready')</script>";
  auto timeLoads = [&](const std::string& html, const char* what) {
    std::vector<double> loads;
    for (int i = 0; i < 10; ++i) {
      heard.clear();
      const quv::bench::Stopwatch watch;
      view->NavigateToString(html);
      if (!pump.RunUntil([&] { return !heard.empty(); })) return false;
      loads.push_back(watch.Ms());
    }
    report(what, loads);
    return true;
  };
  // The same path for a page of a few bytes: the part that does not grow with the page.
  if (!timeLoads("<script>chrome.webview.postMessage('ready')</script>",
                 "NavigateToString (tiny) -> first message")) {
    return 1;
  }
  std::printf("page of %zu bytes\n", page.size());
  if (!timeLoads(page, "NavigateToString (300 KB) -> first message")) return 1;

  std::vector<double> trips;
  for (int i = 0; i < 300; ++i) {
    heard.clear();
    const std::string text = "{\"type\":\"state\",\"n\":" + std::to_string(i) + "}";
    const quv::bench::Stopwatch watch;
    view->Post(text);
    if (!pump.RunUntil([&] { return !heard.empty(); })) return 1;
    trips.push_back(watch.Ms());
  }
  report("Post -> reply round trip", trips);
  view->Close();
  return 0;
}
