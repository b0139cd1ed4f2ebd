// axe-core, the accessibility checker, run inside a page of a test view. The pages' own
// Content-Security-Policy allows no outside script, but what the browser's debugger evaluates
// (Eval) is not subject to it, so the checker is evaluated into the page as it stands.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "browser.hpp"

namespace quv::test {

// Where scripts/deps installs the pinned axe-core (node_modules/ of the source tree);
// $QUV_AXE_JS names another copy.
inline std::string AxePath() {
  if (const char* p = std::getenv("QUV_AXE_JS"); p && *p) return p;
  return QUV_AXE_JS;
}

// Waits until no animation or transition that ends is running, so that colours and opacity are
// the page's settled ones when they are measured.
inline bool Settled(Browser& b, webview::WebView& view) {
  return b.pump.RunUntil([&] {
    return EvalNow(b, view, R"(document.getAnimations().filter((a) => a.playState === "running" &&
      isFinite(a.effect.getComputedTiming().endTime)).length === 0)") == "true";
  });
}

// Every violation of the rules axe runs by default (WCAG A and AA and its best practices), one
// line each: "id (impact): target | target"; empty when there is none. A line beginning "axe:"
// says why the checker could not run.
inline std::vector<std::string> AxeViolations(Browser& b, webview::WebView& view) {
  static const std::string source = [] {
    std::ifstream in(AxePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  if (source.empty()) return {"axe: no axe-core at " + AxePath() + " (scripts/deps installs it)"};
  if (EvalNow(b, view, "typeof axe") != R"("object")") {
    (void)EvalNow(b, view, source + "\n;0");
    if (EvalNow(b, view, "typeof axe") != R"("object")") return {"axe: it did not load into the page"};
  }
  if (!Settled(b, view)) return {"axe: the page's animations did not settle"};
  (void)EvalNow(b, view, R"(window.__axeResult = undefined;
    axe.run(document, { resultTypes: ["violations"] }).then(
      (r) => { window.__axeResult = r.violations.map((v) => ({ id: v.id, impact: v.impact,
        targets: v.nodes.map((n) => n.target.join(" ")) })); },
      (e) => { window.__axeResult = String(e); });
    0)");
  std::string result = "null";
  if (!b.pump.RunUntil([&] {
        result = EvalNow(b, view, "window.__axeResult === undefined ? null : window.__axeResult");
        return result != "null";
      }, std::chrono::seconds(60))) {
    return {"axe: no result"};
  }
  const auto j = nlohmann::json::parse(result, nullptr, false);
  if (!j.is_array()) return {"axe: " + result};
  std::vector<std::string> lines;
  for (const auto& v : j) {
    std::string line = v.value("id", "") + " (" + v.value("impact", "") + "):";
    const char* sep = " ";
    for (const auto& t : v["targets"]) {
      line += sep + t.get<std::string>();
      sep = " | ";
    }
    lines.push_back(line);
  }
  return lines;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

}  // namespace quv::test
