// A browser runtime for tests: environments and views that record what they are asked and let a
// test complete their creation and raise their events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "webview/webview.hpp"

namespace quv::test {

class FakeView final : public webview::WebView {
 public:
  explicit FakeView(webview::Options o) : options(std::move(o)) {}
  webview::Options options;
  std::vector<std::string> calls;
  std::string source;
  bool closed = false;
  int closes = 0;
  std::string evalError;  // Eval refuses every script with this error while it is set

  void Navigate(std::string_view uri) override { record("navigate " + std::string(uri)); }
  void NavigateToString(std::string_view html) override { record("html " + std::string(html)); }
  void AddScript(std::string_view script) override { record("script " + std::string(script)); }
  std::expected<void, std::string> Eval(std::string_view script,
                                        std::function<void(const std::string&)> done) override {
    if (closed) {
      if (done) done("null");
      return std::unexpected(webview::kClosed);
    }
    if (!evalError.empty()) return std::unexpected(evalError);
    record("eval " + std::string(script));
    if (done) pendingEvals.push_back(std::move(done));
    return {};
  }
  void Post(std::string_view text) override { record("post " + std::string(text)); }
  std::string Source() override { return closed ? "" : source; }
  void Reload() override { record("reload"); }
  void Stop() override { record("stop"); }
  void Resize() override { record("resize"); }
  void SetVisible(bool v) override { record(v ? "show" : "hide"); }
  void Focus() override {
    record("focus");
    if (onFocus) onFocus();
  }
  void ParentMoved() override { record("moved"); }
  double Zoom() override { return 1; }
  void Close() override {
    if (closed) return;
    closed = true;
    ++closes;
  }
  bool Closed() const override { return closed; }
  std::expected<void, std::string> DeleteAllCookies() override {
    if (closed) return std::unexpected(webview::kClosedOrOld);
    record("cookies");
    return {};
  }

  std::vector<std::function<void(const std::string&)>> pendingEvals;
  // Runs inside Focus: the browser moves the focus and the parent hears of it again.
  std::function<void()> onFocus;

 private:
  void record(std::string call) {
    // Calls after Close leave no trace, so the list ends with what was asked while the view was
    // open.
    if (!closed) calls.push_back(std::move(call));
  }
};

class FakeEnv final : public webview::Env {
 public:
  struct Pending {
    platform::Handle parent;
    std::shared_ptr<FakeView> view;
    webview::ViewDone done;
  };
  std::vector<Pending> pending;
  std::string refusal;  // NewView fails at once with this error while it is set

  std::expected<void, std::string> NewView(platform::Handle parent, webview::Options options,
                                           webview::ViewDone done) override {
    if (!refusal.empty()) return std::unexpected(refusal);
    pending.push_back({parent, std::make_shared<FakeView>(std::move(options)), std::move(done)});
    return {};
  }
  // Completes the oldest pending creation.
  std::shared_ptr<FakeView> Complete() {
    Pending p = std::move(pending.front());
    pending.erase(pending.begin());
    p.done(p.view, "");
    return p.view;
  }
};

class FakeRuntime final : public webview::Runtime {
 public:
  bool installed = true;
  std::vector<std::string> folders;
  std::vector<webview::EnvDone> pending;

  std::expected<void, webview::EnvError> NewEnv(const std::string& userDataDir, const std::string&,
                                          webview::EnvDone done) override {
    if (!installed) return std::unexpected(webview::NoRuntime());
    folders.push_back(userDataDir);
    pending.push_back(std::move(done));
    return {};
  }
  // Completes the oldest environment creation with a new environment, or with the error.
  std::shared_ptr<FakeEnv> Complete(const std::string& error = "") {
    webview::EnvDone done = std::move(pending.front());
    pending.erase(pending.begin());
    auto env = error.empty() ? std::make_shared<FakeEnv>() : nullptr;
    done(env, error);
    return env;
  }
};

}  // namespace quv::test
