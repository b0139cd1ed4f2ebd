#include "app/shell/browsers.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "base/ui_thread.hpp"
#include "setup/oursites.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;

constexpr auto kIgnoreRepeat = 10s;     // the same failure seen by another window
constexpr auto kRestartWindow = 300s;   // restarts are counted within this
constexpr int kMostRestarts = 3;

}  // namespace

BrowserHost::BrowserHost(platform::Desktop& desktop, webview::Runtime* runtime,
                         std::string userData, TimeSource& time)
    : desktop_(desktop), runtime_(runtime), userData_(std::move(userData)), time_(time) {}

void BrowserHost::WithEnv(std::function<void(std::shared_ptr<webview::Env>)> fn) {
  QUV_ON_UI_THREAD();
  if (env_) {
    fn(env_);
    return;
  }
  waiting_.push_back(std::move(fn));
  if (started_) return;
  started_ = true;
  const Liveness::Watch alive = alive_.watch();
  auto made = runtime_ ? runtime_->NewEnv(
                             userData_, kBrowserArguments,
                             [this, alive](std::shared_ptr<webview::Env> env, const std::string& error) {
                               if (!alive) return;
                               Logf("среда WebView2: {}", error.empty() ? "<nil>" : error);
                               if (!env || !error.empty()) {
                                 failed(false);
                                 return;
                               }
                               env_ = std::move(env);
                               auto waiters = std::exchange(waiting_, {});
                               for (auto& w : waiters) w(env_);
                             })
                       : std::expected<void, webview::EnvError>(std::unexpected(webview::NoRuntime()));
  if (!made) {
    Logf("среда WebView2 не запустилась: {}", made.error().Text);
    failed(made.error().NoRuntime);
  }
}

void BrowserHost::failed(bool noRuntime) {
  started_ = false;
  waiting_.clear();
  // A runtime that is there but cannot be used must not be reported missing: reinstalling it is
  // still the way out, but the user is told what happened.
  const char* text =
      noRuntime
          ? "Для окна Quv нужен компонент Microsoft Edge WebView2 — его нет на этом компьютере.\n\n"
            "Открыть страницу загрузки? Поставь «Evergreen Bootstrapper» и запусти Quv снова."
          : "Окно Quv не может запустить компонент Microsoft Edge WebView2, хотя он установлен.\n\n"
            "Открыть страницу загрузки? Поставь «Evergreen Bootstrapper» заново и запусти Quv снова.";
  const int answer =
      desktop_.MessageBox(0, text, "Quv", platform::mb::kYesNo | platform::mb::kIconWarning);
  if (answer == platform::mb::kYes) {
    if (const std::string& page = OurSites().WebView2DownloadPage; !page.empty())
      (void)desktop_.Open(page);
  }
}

void BrowserHost::Gone(const std::string& reason) {
  QUV_ON_UI_THREAD();
  const Clock::time_point t = time_.Steady();
  const bool recent = recoverAt_ != Clock::time_point{};
  if (recent && t - recoverAt_ < kIgnoreRepeat) return;
  if (!recent || t - recoverAt_ > kRestartWindow) recoverCount_ = 0;
  recoverAt_ = t;
  ++recoverCount_;
  Logf("браузер WebView2 заводится заново ({}): {}", recoverCount_, reason);
  if (recoverCount_ > kMostRestarts) {
    desktop_.MessageBox(0,
                        "Окно Quv не может запустить браузер Microsoft Edge WebView2. "
                        "Перезагрузи компьютер, а если не поможет — поставь Quv заново.",
                        "Quv", platform::mb::kIconWarning);
    return;
  }
  const auto windows = Windows();
  for (BrowserWindow* w : windows) w->DropView();
  env_.reset();
  started_ = false;
  waiting_.clear();
  // One new environment serves them all: each attach goes through WithEnv.
  for (BrowserWindow* w : windows) w->Attach();
}

void BrowserHost::Register(BrowserWindow& window, WindowOrder order) {
  // Registering again moves the window instead of listing it twice. The pointer is not owned, so a
  // window must unregister before it dies.
  Unregister(window);
  // Equal orders keep their registration sequence, as the new entry goes after them.
  const auto at = std::ranges::upper_bound(windows_, order, {}, &std::pair<WindowOrder, BrowserWindow*>::first);
  windows_.insert(at, {order, &window});
}

void BrowserHost::Unregister(BrowserWindow& window) {
  std::erase_if(windows_, [&](const auto& w) { return w.second == &window; });
}

std::vector<BrowserWindow*> BrowserHost::Windows() const {
  std::vector<BrowserWindow*> out;
  for (const auto& [order, w] : windows_) out.push_back(w);
  return out;
}

}  // namespace quv
