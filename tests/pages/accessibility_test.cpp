// axe-core on the connection panel page in every state of web/states and on the cinema's error
// page in both forms: no violation of any impact. (The booster page's own run is with its
// other tests.)
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/views/cinema_logic.hpp"
#include "app/views/pages.hpp"
#include "axe.hpp"
#include "browser.hpp"

namespace quv {
namespace {

using nlohmann::json;
using test::EvalNow;

class PageAccessibility : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser = test::Browser::Start().release(); }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(browser, nullptr);
    view = test::NewView(*browser, rec.Options());
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    if (view) view->Close();
  }
  std::string eval(std::string_view script) { return EvalNow(*browser, *view, script); }
  void post(const json& message) {
    view->Post(message.dump());
    (void)eval("1");
  }
  void resize(std::pair<int, int> size) {
    browser->size = size;
    view->Resize();
    (void)eval("1");
  }

  static inline test::Browser* browser = nullptr;
  test::Recorder rec;
  std::shared_ptr<webview::CdpView> view;
};

// Each fixture as the window would send it; its preview members through the page's own ways:
// pictures as art messages, "_sinceAgo" as a time, "_chooser" by clicking the server card,
// "_link" typed into the field.
TEST_F(PageAccessibility, PanelPageInEveryState) {
  resize({330, 900});
  view->NavigateToString(PanelPage());
  ASSERT_TRUE(browser->pump.RunUntil([&] { return rec.Heard(R"({"a":"ready"})"); }));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(QUV_WEB_DIR) + "/states")) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 11u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    json s = json::parse(test::Slurp(path.string()));
    if (s.contains("_art")) {
      for (const auto& [key, data] : s["_art"].items()) post({{"type", "art"}, {"key", key}, {"data", data}});
    }
    if (s.contains("_sinceAgo")) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      s["since"] = now.count() - s["_sinceAgo"].get<std::int64_t>() * 1000;
    }
    const bool chooser = s.value("_chooser", false);
    const std::string link = s.value("_link", "");
    for (const char* k : {"_art", "_sinceAgo", "_chooser", "_link"}) s.erase(k);
    post(s);
    if (chooser) eval(R"(document.getElementById("server-card").click(); 1)");
    if (!link.empty()) {
      eval(fmt::format(R"((() => {{ const l = document.getElementById("link"); l.value = {};
        l.dispatchEvent(new Event("input")); return 1; }})())",
                       json(link).dump()));
    }
    const auto v = test::AxeViolations(*browser, *view);
    EXPECT_TRUE(v.empty()) << test::Lines(v);
  }
}

TEST_F(PageAccessibility, CinemaErrorPageInBothForms) {
  resize({1280, 820});
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "not answering");
    view->NavigateToString(errorPageHTML(offline));
    ASSERT_TRUE(browser->pump.RunUntil([&] {
      return eval(R"(document.readyState === "complete" && !!document.querySelector("h1"))") == "true";
    }));
    const auto v = test::AxeViolations(*browser, *view);
    EXPECT_TRUE(v.empty()) << test::Lines(v);
  }
}

}  // namespace
}  // namespace quv
