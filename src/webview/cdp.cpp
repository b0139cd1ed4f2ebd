#include "webview/cdp.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "webview/cdp_internal.hpp"
#include "webview/cdp_transport.hpp"

namespace quv::webview {

namespace ci = cdp_internal;
using J = nlohmann::ordered_json;

namespace {

constexpr const char* kBrowserGone = "браузер завершился";
#ifdef _WIN32
// Debian's Chromium as Wine sees it: a Linux program started through the Z: drive.
constexpr const char* kDefaultBrowser = "Z:\\usr\\bin\\chromium";
#else
constexpr const char* kDefaultBrowser = "chromium";
#endif

// A missing or non-string member reads as empty, so event handlers treat a malformed message like
// one without that member.
std::string str(const J& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// With Ok set, Result holds the answer's result, or an empty object if it had none; otherwise
// Error says what went wrong and Result stays null.
struct CdpReply {
  bool Ok = false;
  J Result;
  std::string Error;
};
// Runs on the I/O thread; or at once on the sender's thread when the browser is already gone.
using ReplyFn = std::function<void(CdpReply)>;

// One view's page target. The I/O thread writes the ids before the view is handed out and owns
// the fields marked so; the rest belong to the UI thread.
struct CdpViewState {
  CdpViewState(Options o, platform::Handle p) : options(std::move(o)), parent(p) {}
  const Options options;
  const platform::Handle parent;
  std::string targetId, sessionId;
  std::atomic<bool> closed{false};
  bool handedOut = false;  // UI thread: events posted before the view's completion are dropped
  int refused = 0;         // UI thread: navigations cancelled by OnNavigationStarting
  int popupsHandled = 0;   // UI thread: new windows OnNewWindow took (then closed)
  std::function<void(const CdpView::Frame&)> onFrame;  // UI thread: the screencast's receiver

  std::mutex mu;
  // Written by the I/O thread as navigations commit or fail, read by CdpView::Source.
  std::string source;  // guarded by mu

  // The page asked to leave for an address the network never fetches. The browser starts that
  // navigation late (after the page's unload handlers and a trip through the browser process),
  // and a navigation the page asked for with the user's gesture aborts one of the program's
  // started before it. So the program's navigations wait until the page's has started (from
  // then on a new one replaces it), was dropped, or a second went by.
  std::mutex holdMu;
  std::string heldFor;  // guarded by holdMu: the address asked for, empty when nothing waits
  std::chrono::steady_clock::time_point heldUntil;
  std::vector<std::pair<std::string, J>> held;  // guarded by holdMu: commands, in order

  // I/O thread only.
  std::string title;
  bool titleKnown = false;
  bool errorDocument = false;
  std::string windowOpenUrl;
  bool windowOpenGesture = false;
  std::map<std::string, std::string> loaders;  // main-frame navigations under way: their URLs
  // Whether the user's gesture started each main-frame request not yet offered (the browser
  // says so as the request is made, before the request waits to be let through).
  std::map<std::string, bool> gestures;
  // Where a page message came from, as the browser tells it (a page cannot forge it): each
  // script context's frame and each frame's address.
  std::map<long long, std::string> contextFrames;
  std::map<std::string, std::string> frameUrls;
};

class CdpBrowser : public std::enable_shared_from_this<CdpBrowser> {
 public:
  static std::expected<std::shared_ptr<CdpBrowser>, EnvError> Start(const CdpOptions& options,
                                                                      const std::string& dir,
                                                                      const std::string& args);
  CdpBrowser(CdpOptions options, std::string downloadDir, std::unique_ptr<CdpTransport> transport)
      : options_(std::move(options)),
        downloadDir_(std::move(downloadDir)),
        transport_(std::move(transport)) {}
  ~CdpBrowser();

  // Any thread; never blocks on the browser.
  void Send(std::string_view method, J params, const std::string& session, ReplyFn fn = {});
  // Blocks until the answer or the timeout; never on the I/O thread.
  std::expected<J, std::string> Call(std::string_view method, J params, const std::string& session,
                                     std::chrono::milliseconds timeout);
  void Kill();
  void SetOffline(bool offline);
  bool Offline() {
    std::lock_guard lock(mu_);
    return offline_;
  }
  void Register(const std::shared_ptr<CdpViewState>& state);
  void Unregister(const CdpViewState& state);

  const CdpOptions& options() const { return options_; }
  // Written by the I/O thread before the environment is handed out.
  std::string userAgent;

  // Sends a navigation of the view's page, after the one the page asked for (see heldFor).
  void SendNavigation(CdpViewState& state, std::string_view method, J params);

  // Hands fn to the UI thread, to run only while the view is handed out and not closed.
  void postView(const std::shared_ptr<CdpViewState>& state, std::function<void()> fn) {
    // The check belongs inside the task: a view open at posting time may be closed before the task
    // runs. The captured state keeps the view's options alive until then.
    options_.Post([state, fn = std::move(fn)] {
      if (state->handedOut && !state->closed) fn();
    });
  }

 private:
  friend class CdpRuntime;
  void onMessage(const std::string& text);
  void onEvent(const std::string& session, const std::string& method, J& params);
  void onViewEvent(const std::shared_ptr<CdpViewState>& state, const std::string& method,
                   J& params);
  void onAttached(J& params);
  void onDownloadBegin(J& params);
  void onDownloadProgress(J& params);
  void onGone(const std::string& why);
  void hold(CdpViewState& state, const std::string& uri);
  void release(CdpViewState& state);
  int releaseExpired();  // the poll's timeout: -1 when nothing waits
  std::shared_ptr<CdpViewState> viewBySession(const std::string& session);
  std::shared_ptr<CdpViewState> viewByTarget(const std::string& target);

  const CdpOptions options_;
  const std::string downloadDir_;
  const std::unique_ptr<CdpTransport> transport_;

  std::mutex mu_;
  std::condition_variable goneCv_;
  std::int64_t nextId_ = 1;  // guarded by mu_, as is everything below
  std::map<std::int64_t, ReplyFn> pending_;
  bool gone_ = false, closing_ = false, offline_ = false;
  // Weak, so being registered does not keep a view's state alive.
  std::unordered_map<std::string, std::weak_ptr<CdpViewState>> bySession_, byTarget_;
  // The program's answer and the end of the download can come in either order. Whichever comes
  // second finds the other's mark, erases the record and passes the outcome to done.
  struct Download {
    std::string temp, path;
    DownloadDone done;
    bool answered = false, finished = false, completed = false;
  };
  std::unordered_map<std::string, Download> downloads_;
};

std::expected<std::shared_ptr<CdpBrowser>, EnvError> CdpBrowser::Start(
    const CdpOptions& options, const std::string& dir, const std::string& args) {
  Launch launch{options.BrowserPath, dir, args, options.ExtraArguments};
  if (launch.Path.empty()) {
    const char* env = std::getenv("QUV_CHROMIUM");
    launch.Path = env && *env ? env : kDefaultBrowser;
  }
  if (!CreatePrivateDir(dir)) return std::unexpected(fmt::format("{}: не создать папку", dir));
  const std::string downloads = JoinPath(dir, "Downloads");
  CreatePrivateDir(downloads);

  const bool port = options.Via == CdpOptions::Transport::Port;
#ifdef _WIN32
  // A browser started from Wine as a Linux program gets no pipe handles of ours.
  if (!port) return std::unexpected(EnvError("на Windows браузер доступен только через порт"));
  auto transport = StartPortTransport(launch);
#else
  auto transport = port ? StartPortTransport(launch) : StartPipeTransport(launch);
#endif
  if (!transport) return std::unexpected(transport.error());

  auto browser = std::make_shared<CdpBrowser>(options, downloads, std::move(*transport));
  // The transport's threads see the browser by a plain pointer: they are joined before the
  // browser is gone.
  CdpBrowser* b = browser.get();
  b->transport_->Run({
      .Message = [b](std::string& text) { b->onMessage(text); },
      .Gone = [b](const std::string& why) { b->onGone(why); },
      .Tick = [b] { return b->releaseExpired(); },
  });
  return browser;
}

CdpBrowser::~CdpBrowser() {
  bool gone;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    gone = gone_;
  }
  if (!gone) {
    Send("Browser.close", J::object(), "");
    std::unique_lock lock(mu_);
    if (!goneCv_.wait_for(lock, std::chrono::seconds(5), [&] { return gone_; })) {
      lock.unlock();
      Logf("браузер {} не закрылся, завершаю его", transport_->Name());
      Kill();
      lock.lock();
      goneCv_.wait_for(lock, std::chrono::seconds(5), [&] { return gone_; });
    }
  }
  transport_->Stop();
}

void CdpBrowser::Send(std::string_view method, J params, const std::string& session, ReplyFn fn) {
  {
    std::lock_guard lock(mu_);
    if (!gone_) {
      const std::int64_t id = nextId_++;
      J message = J::object();
      message["id"] = id;
      message["method"] = method;
      message["params"] = std::move(params);
      if (!session.empty()) message["sessionId"] = session;
      // Written under the lock, so that commands leave in the order they were sent.
      transport_->Write(message.dump(-1, ' ', false, J::error_handler_t::replace));
      if (fn) pending_.emplace(id, std::move(fn));
      fn = nullptr;
    }
  }
  if (fn) fn({false, {}, kBrowserGone});
}

std::expected<J, std::string> CdpBrowser::Call(std::string_view method, J params,
                                                const std::string& session,
                                                std::chrono::milliseconds timeout) {
  // The promise is shared with the callback, so an answer that comes after the timeout still has a
  // live object to write to.
  auto answer = std::make_shared<std::promise<CdpReply>>();
  auto future = answer->get_future();
  Send(method, std::move(params), session, [answer](CdpReply r) { answer->set_value(std::move(r)); });
  if (future.wait_for(timeout) != std::future_status::ready) {
    return std::unexpected(fmt::format("{}: нет ответа", method));
  }
  CdpReply r = future.get();
  if (!r.Ok) return std::unexpected(r.Error);
  return std::move(r.Result);
}

void CdpBrowser::Kill() { transport_->Kill(); }

// Events reach the view from here on, so this has to come before the set-up commands that switch
// them on.
void CdpBrowser::Register(const std::shared_ptr<CdpViewState>& state) {
  std::lock_guard lock(mu_);
  bySession_[state->sessionId] = state;
  byTarget_[state->targetId] = state;
}

void CdpBrowser::Unregister(const CdpViewState& state) {
  std::lock_guard lock(mu_);
  bySession_.erase(state.sessionId);
  byTarget_.erase(state.targetId);
}

// Null for an unknown session as well as for a view whose state has already been released.
std::shared_ptr<CdpViewState> CdpBrowser::viewBySession(const std::string& session) {
  std::lock_guard lock(mu_);
  auto it = bySession_.find(session);
  return it == bySession_.end() ? nullptr : it->second.lock();
}

std::shared_ptr<CdpViewState> CdpBrowser::viewByTarget(const std::string& target) {
  std::lock_guard lock(mu_);
  auto it = byTarget_.find(target);
  return it == byTarget_.end() ? nullptr : it->second.lock();
}

// A message with an integer id answers a command; other objects are taken as events. An id without
// an entry in pending_ belongs to a command sent without a callback, and its answer is dropped.
void CdpBrowser::onMessage(const std::string& text) {
  // Parsing without exceptions: broken text yields a discarded value, which the next line filters
  // out.
  J message = J::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    ReplyFn fn;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id->get<std::int64_t>());
      if (it == pending_.end()) return;
      // Taken out of the map and called after the lock is released, because callbacks call Send,
      // which locks the same non-recursive mutex.
      fn = std::move(it->second);
      pending_.erase(it);
    }
    if (auto error = message.find("error"); error != message.end()) {
      fn({false, {}, error->is_object() ? str(*error, "message") : std::string("error")});
    } else {
      auto result = message.find("result");
      fn({true, result != message.end() ? std::move(*result) : J::object(), ""});
    }
    return;
  }
  auto params = message.find("params");
  J none = J::object();
  onEvent(str(message, "sessionId"), str(message, "method"),
          params != message.end() && params->is_object() ? *params : none);
}

void CdpBrowser::SendNavigation(CdpViewState& state, std::string_view method, J params) {
  // Sent under the hold's lock, so a release on the I/O thread and this keep their order.
  std::lock_guard lock(state.holdMu);
  if (!state.heldFor.empty()) {
    state.held.emplace_back(std::string(method), std::move(params));
    return;
  }
  Send(method, std::move(params), state.sessionId);
}

void CdpBrowser::hold(CdpViewState& state, const std::string& uri) {
  std::lock_guard lock(state.holdMu);
  // A page asking again and again never holds the program's navigations past a second.
  if (state.heldFor.empty())
    state.heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  state.heldFor = uri;
}

void CdpBrowser::release(CdpViewState& state) {
  std::lock_guard lock(state.holdMu);
  state.heldFor.clear();
  for (auto& [method, params] : state.held) Send(method, std::move(params), state.sessionId);
  state.held.clear();
}

int CdpBrowser::releaseExpired() {
  std::vector<std::shared_ptr<CdpViewState>> states;
  {
    std::lock_guard lock(mu_);
    for (const auto& [session, weak] : bySession_)
      if (auto state = weak.lock()) states.push_back(std::move(state));
  }
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> next;
  for (const auto& state : states) {
    bool expired = false;
    {
      std::lock_guard lock(state->holdMu);
      if (state->heldFor.empty()) continue;
      if (state->heldUntil <= now) expired = true;
      else if (!next || state->heldUntil - now < *next) next = state->heldUntil - now;
    }
    if (expired) release(*state);
  }
  if (!next) return -1;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next).count());
}

void CdpBrowser::onGone(const std::string& why) {
  std::map<std::int64_t, ReplyFn> pending;
  std::vector<std::shared_ptr<CdpViewState>> views;
  bool closing;
  {
    std::lock_guard lock(mu_);
    gone_ = true;
    closing = closing_;
    pending.swap(pending_);
    for (auto& [session, weak] : bySession_) {
      if (auto state = weak.lock()) views.push_back(std::move(state));
    }
  }
  goneCv_.notify_all();
  for (auto& [id, fn] : pending) fn({false, {}, why.empty() ? kBrowserGone : why});
  if (closing) return;
  if (why.empty()) Logf("браузер {} завершился", transport_->Name());
  else Logf("браузер {}: {}", transport_->Name(), why);
  for (auto& state : views) {
    postView(state, [state] {
      if (state->options.OnProcessFailed) state->options.OnProcessFailed(0);
    });
  }
}

// Events without a session concern the browser as a whole. Those of a session no longer
// registered, such as a closed view's, are dropped.
void CdpBrowser::onEvent(const std::string& session, const std::string& method, J& params) {
  if (session.empty()) {
    if (method == "Target.attachedToTarget") onAttached(params);
    else if (method == "Browser.downloadWillBegin") onDownloadBegin(params);
    else if (method == "Browser.downloadProgress") onDownloadProgress(params);
    return;
  }
  if (auto state = viewBySession(session)) onViewEvent(state, method, params);
}

// Every new target is attached paused (the browser-wide auto-attach), so that a popup a page
// opens can be closed before it loads anything. Everything else just runs on.
void CdpBrowser::onAttached(J& params) {
  // Sessions this backend asks for itself attach to running targets.
  if (!params.value("waitingForDebugger", false)) return;
  const std::string session = str(params, "sessionId");
  const J info = params.value("targetInfo", J::object());
  auto runOn = [this, session] {
    Send("Runtime.runIfWaitingForDebugger", J::object(), session);
    Send("Target.detachFromTarget", {{"sessionId", session}}, "");
  };
  auto opener = str(info, "openerId").empty() ? nullptr : viewByTarget(str(info, "openerId"));
  if (str(info, "type") != "page" || !opener || !opener->options.OnNewWindow) {
    runOn();
    return;
  }
  std::string uri = opener->windowOpenUrl.empty() ? str(info, "url") : opener->windowOpenUrl;
  const bool gesture = !opener->windowOpenUrl.empty() && opener->windowOpenGesture;
  opener->windowOpenUrl.clear();
  opener->windowOpenGesture = false;
  const std::string target = str(info, "targetId");
  // Left waiting when the view is closed meanwhile: the popup goes with its browser.
  postView(opener, [weak = weak_from_this(), opener, uri, gesture, target, session, runOn] {
    const bool handled = opener->options.OnNewWindow(uri, gesture);
    if (handled) ++opener->popupsHandled;
    auto self = weak.lock();
    if (!self) return;
    if (!handled) {
      runOn();
      return;
    }
    // The opener's window.open waits for the paused popup, so it is let run, with every
    // request of its held, and closed at once.
    self->Send("Fetch.enable", {{"patterns", J::array({{{"urlPattern", "*"}}})}}, session);
    self->Send("Runtime.runIfWaitingForDebugger", J::object(), session);
    self->Send("Target.closeTarget", {{"targetId", target}}, "");
  });
}

// Records the download before the program is asked, because progress events can arrive while the
// question is still queued.
void CdpBrowser::onDownloadBegin(J& params) {
  const std::string guid = str(params, "guid");
  const std::string path = downloadDir_ + "/" + str(params, "suggestedFilename");
  {
    std::lock_guard lock(mu_);
    // With the allowAndName behaviour set in NewEnv, the browser saves the file under its guid;
    // that is the temporary name here.
    downloads_[guid] = {downloadDir_ + "/" + guid, path, {}, false, false, false};
  }
  // A page's main frame has the same id as its target, which lets a frame id find the view.
  auto state = viewByTarget(str(params, "frameId"));
  if (!state || !state->options.OnDownload) {
    std::lock_guard lock(mu_);
    downloads_[guid].answered = true;  // nobody to tell
    return;
  }
  postView(state, [weak = weak_from_this(), state, guid, path, uri = str(params, "url")] {
    DownloadAnswer answer = state->options.OnDownload(uri, path);
    auto self = weak.lock();
    if (!self) return;
    bool finished, completed;
    {
      std::lock_guard lock(self->mu_);
      auto it = self->downloads_.find(guid);
      if (it == self->downloads_.end()) return;
      it->second.done = answer.Done;
      it->second.answered = true;
      finished = it->second.finished;
      completed = it->second.completed;
      // The download ended before the answer came, so it is reported from here; otherwise the
      // record stays and onDownloadProgress reports it.
      if (finished) self->downloads_.erase(it);
    }
    // Called after the lock is released, since Done is the program's code.
    if (finished && answer.Done) answer.Done(path, completed);
  });
}

void CdpBrowser::onDownloadProgress(J& params) {
  const std::string state = str(params, "state");
  // Reports of a download still under way are ignored; the two states named here are final.
  if (state != "completed" && state != "canceled") return;
  const bool completed = state == "completed";
  const std::string guid = str(params, "guid");
  std::string temp, path;
  {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(guid);
    if (it == downloads_.end()) return;
    temp = it->second.temp;
    path = it->second.path;
  }
  // Saved under its id; the program was promised the suggested name. Renamed before anyone
  // hears of the end.
  if (completed) {
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
  }
  DownloadDone done;
  {
    std::lock_guard lock(mu_);
    // Looked up afresh: the lock was released for the rename, and the UI thread may have changed
    // the map meanwhile.
    auto it = downloads_.find(guid);
    if (it == downloads_.end()) return;
    it->second.finished = true;
    it->second.completed = completed;
    // Not answered yet: the answer finds the result.
    if (!it->second.answered) return;
    done = std::move(it->second.done);
    downloads_.erase(it);
  }
  // Posted without the view check of postView, so the end is reported even if the view was closed
  // in the meantime.
  if (done) options_.Post([done, path, completed] { done(path, completed); });
}

void CdpBrowser::onViewEvent(const std::shared_ptr<CdpViewState>& state, const std::string& method,
                             J& params) {
  const Options& o = state->options;
  if (method == "Runtime.bindingCalled") {
    if (str(params, "name") != ci::kBinding) return;
    ci::PageReport report = ci::ReadPageReport(str(params, "payload"));
    switch (report.What) {
      case ci::PageReport::Kind::Message:
        if (o.OnMessage) {
          std::string source;
          if (auto c = state->contextFrames.find(params.value("executionContextId", 0LL));
              c != state->contextFrames.end()) {
            if (auto f = state->frameUrls.find(c->second); f != state->frameUrls.end())
              source = f->second;
          }
          postView(state, [state, text = std::move(report.Text), source = std::move(source)] {
            state->options.OnMessage(text, source);
          });
        }
        break;
      case ci::PageReport::Kind::Title:
        if (state->titleKnown && state->title == report.Text) break;
        state->titleKnown = true;
        state->title = report.Text;
        if (o.OnTitle) {
          postView(state, [state, title = std::move(report.Text)] { state->options.OnTitle(title); });
        }
        break;
      case ci::PageReport::Kind::Fullscreen:
        if (o.OnFullscreen) {
          postView(state, [state, on = report.Fullscreen] { state->options.OnFullscreen(on); });
        }
        break;
      case ci::PageReport::Kind::None: break;
    }
  } else if (method == "Page.frameStartedNavigating") {
    if (str(params, "frameId") == state->targetId) {
      const std::string url = str(params, "url");
      state->loaders[str(params, "loaderId")] = url;
      bool started;
      {
        std::lock_guard lock(state->holdMu);
        started = !state->heldFor.empty() && state->heldFor == url;
      }
      if (started) release(*state);
    }
  } else if (method == "Page.frameClearedScheduledNavigation") {
    if (str(params, "frameId") == state->targetId) release(*state);
  } else if (method == "Runtime.executionContextCreated") {
    const J context = params.value("context", J::object());
    const J aux = context.value("auxData", J::object());
    state->contextFrames[context.value("id", 0LL)] = str(aux, "frameId");
  } else if (method == "Runtime.executionContextDestroyed") {
    state->contextFrames.erase(params.value("executionContextId", 0LL));
  } else if (method == "Runtime.executionContextsCleared") {
    state->contextFrames.clear();
  } else if (method == "Page.frameNavigated") {
    const J frame = params.value("frame", J::object());
    state->frameUrls[str(frame, "id")] = str(frame, "url");
    if (frame.contains("parentId")) return;
    const std::string url = str(frame, "url");
    state->loaders.erase(str(frame, "loaderId"));
    state->errorDocument = url.starts_with("chrome-error:") || frame.contains("unreachableUrl");
    std::lock_guard lock(state->mu);
    state->source = state->errorDocument && frame.contains("unreachableUrl")
                        ? str(frame, "unreachableUrl")
                        : url;
  } else if (method == "Page.loadEventFired") {
    // A failed navigation was reported when it failed; its error page is no success.
    if (!state->errorDocument && o.OnNavigationCompleted) {
      postView(state, [state] { state->options.OnNavigationCompleted(true, ci::kStatusUnknown); });
    }
  } else if (method == "Network.loadingFailed") {
    auto it = state->loaders.find(str(params, "requestId"));
    if (it == state->loaders.end()) return;
    const int status = ci::WebErrorStatus(str(params, "errorText"));
    if (status != ci::kStatusOperationCanceled) {
      // The address that failed is the view's from now on, as the error page's will be.
      std::lock_guard lock(state->mu);
      state->source = it->second;
    }
    state->loaders.erase(it);
    if (o.OnNavigationCompleted) {
      postView(state, [state, status] { state->options.OnNavigationCompleted(false, status); });
    }
  } else if (method == "Network.requestWillBeSent") {
    if (str(params, "type") != "Document" || str(params, "frameId") != state->targetId) return;
    const std::string uri = str(params.value("request", J::object()), "url");
    const bool gesture = params.value("hasUserGesture", false);
    if (ci::Fetched(ci::SchemeOf(uri))) {
      if (state->gestures.size() >= 64) state->gestures.clear();  // never offered: stale
      state->gestures[str(params, "requestId")] = gesture;
      return;
    }
    // Addresses the network never fetches (another program's scheme) do not pass the request
    // interception below: the page's leave for one is offered here, as the runtime offers every
    // navigation. The browser itself never opens another program.
    if (!o.OnNavigationStarting) return;
    postView(state, [state, uri, gesture] {
      if (state->handedOut && !state->closed && state->options.OnNavigationStarting(uri, gesture))
        ++state->refused;
    });
  } else if (method == "Fetch.requestPaused") {
    const std::string request = str(params, "requestId");
    const std::string session = state->sessionId;
    const bool topLevel = str(params, "frameId") == state->targetId;
    bool gesture = false;
    if (auto it = state->gestures.find(str(params, "networkId")); it != state->gestures.end()) {
      gesture = it->second;
      state->gestures.erase(it);
    }
    if (!topLevel || !o.OnNavigationStarting) {
      Send("Fetch.continueRequest", {{"requestId", request}}, session);
      return;
    }
    const std::string uri = str(params.value("request", J::object()), "url");
    // Page-initiated and program-initiated alike, as the runtime offers both.
    options_.Post([weak = weak_from_this(), state, request, session, uri, gesture] {
      const bool cancel = state->handedOut && !state->closed &&
                          state->options.OnNavigationStarting(uri, gesture);
      if (cancel) ++state->refused;
      auto self = weak.lock();
      if (!self) return;
      if (cancel) {
        self->Send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}}, session);
      } else {
        self->Send("Fetch.continueRequest", {{"requestId", request}}, session);
      }
    });
  } else if (method == "Page.frameRequestedNavigation") {
    // The page asks to leave for an address the network never fetches: offered once its request
    // is made (above); the program's navigations wait for it meanwhile.
    const std::string uri = str(params, "url");
    if (str(params, "frameId") == state->targetId && !ci::Fetched(ci::SchemeOf(uri)))
      hold(*state, uri);
  } else if (method == "Page.frameDetached") {
    state->frameUrls.erase(str(params, "frameId"));
  } else if (method == "Page.windowOpen") {
    state->windowOpenUrl = str(params, "url");
    state->windowOpenGesture = params.value("userGesture", false);
  } else if (method == "Page.screencastFrame") {
    // Decoded here, off the UI thread; acknowledged once the host has had it.
    const J meta = params.value("metadata", J::object());
    CdpView::Frame frame;
    frame.Width = static_cast<int>(std::lround(meta.value("deviceWidth", 0.0)));
    frame.Height = static_cast<int>(std::lround(meta.value("deviceHeight", 0.0)));
    auto image = Base64Decode(str(params, "data"));
    if (image) frame.Image = std::move(*image);
    const J ack = {{"sessionId", params.value("sessionId", 0LL)}};
    postView(state, [weak = weak_from_this(), state, frame = std::move(frame), ack] {
      if (state->onFrame && !frame.Image.empty()) state->onFrame(frame);
      if (auto self = weak.lock(); self && !state->closed)
        self->Send("Page.screencastFrameAck", ack, state->sessionId);
    });
  } else if (method == "Inspector.targetCrashed") {
    Logf("страница браузера упала");
    if (o.OnProcessFailed) postView(state, [state] { state->options.OnProcessFailed(1); });
  }
}

// --- Runtime and environment -------------------------------------------------------------------

CdpRuntime::CdpRuntime(CdpOptions options) : options_(std::move(options)) {}

std::expected<void, EnvError> CdpRuntime::NewEnv(const std::string& userDataDir,
                                                    const std::string& arguments, EnvDone done) {
  auto browser = CdpBrowser::Start(options_, userDataDir, arguments);
  if (!browser) return std::unexpected(browser.error());
  CdpBrowser& b = **browser;
  // The environment is handed out once the browser answers. Until then the pending answer keeps
  // the browser; the answer moves it on to the UI thread, where its last owner may drop it.
  b.Send("Browser.getVersion", J::object(), "",
         [keep = *browser, done = std::move(done)](CdpReply r) mutable {
           CdpBrowser& b = *keep;
           if (r.Ok) {
             b.userAgent = str(r.Result, "userAgent");
             b.Send("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
             b.Send("Browser.setDownloadBehavior",
                    {{"behavior", "allowAndName"}, {"downloadPath", b.transport_->BrowserSide(b.downloadDir_)},
                     {"eventsEnabled", true}},
                    "");
           }
           b.options().Post([keep = std::move(keep), done = std::move(done), r = std::move(r)] {
             if (r.Ok) done(std::make_shared<CdpEnv>(keep), "");
             else done(nullptr, r.Error);
           });
         });
  return {};
}

void CdpEnv::KillBrowser() { browser_->Kill(); }

void CdpEnv::SetOffline(bool offline) { browser_->SetOffline(offline); }

namespace {

J networkConditions(bool offline) {
  // Zero latency and -1 for the throughputs mean no throttling, so offline is the one condition
  // that changes.
  return {{"offline", offline}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}};
}

}  // namespace

// Applies the state to the registered views and remembers it, so that setUp can apply it to later
// ones.
void CdpBrowser::SetOffline(bool offline) {
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(mu_);
    offline_ = offline;
    // Sessions are copied out first, because Send locks mu_ itself and would deadlock if called
    // inside this block.
    for (const auto& [session, state] : bySession_)
      if (!state.expired()) sessions.push_back(session);
  }
  for (const std::string& session : sessions)
    Send("Network.emulateNetworkConditions", networkConditions(offline), session);
}

namespace {

// Creation: the page target, a session on it, then its set-up sent at once (a session runs its
// commands in order); the last answer hands the view out.
struct Creation {
  std::shared_ptr<CdpBrowser> keep;  // moved along; see NewEnv
  std::shared_ptr<CdpViewState> state;
  ViewDone done;
  // Set-up answers still awaited. Zero triggers finish.
  int left = 0;
  std::string error;
};

// Ends a creation either way: a failed one is cleaned up and reported with a null view, a complete
// one becomes a CdpView on the UI thread.
void finish(std::shared_ptr<Creation> c) {
  CdpBrowser& b = *c->keep;
  // An empty targetId means that the target itself was not created, so there is nothing to close.
  if (!c->error.empty() && !c->state->targetId.empty()) {
    b.Unregister(*c->state);
    b.Send("Target.closeTarget", {{"targetId", c->state->targetId}}, "");
  }
  // The reference to the browser moves into the task, so that a last owner is released on the UI
  // thread and not on the I/O thread, which the destructor would try to join.
  b.options().Post([keep = std::move(c->keep), state = c->state, done = std::move(c->done),
                    error = c->error] {
    if (!error.empty()) {
      done(nullptr, error);
      return;
    }
    // Set before done runs, so that events posted from now on reach the program.
    state->handedOut = true;
    done(std::make_shared<CdpView>(keep, state), "");
  });
}

void setUp(std::shared_ptr<Creation> c) {
  CdpBrowser& b = *c->keep;
  CdpViewState& s = *c->state;
  const Options& o = s.options;
  // The Fetch pattern pauses document requests alone, so images and scripts load without a round
  // trip. Documents include those of sub-frames, which onViewEvent sorts out.
  std::vector<std::pair<const char*, J>> steps = {
      {"Runtime.addBinding", {{"name", ci::kBinding}}},
      {"Page.enable", J::object()},
      {"Runtime.enable", J::object()},
      {"Network.enable", J::object()},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", ci::ShimScript()}, {"runImmediately", true}}},
      {"Fetch.enable",
       {{"patterns", J::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}}},
      {"Emulation.setDefaultBackgroundColorOverride",
       {{"color", {{"r", o.Background.Red}, {"g", o.Background.Green}, {"b", o.Background.Blue}, {"a", 1}}}}},
      // Headless pages are never focused otherwise: focus and key events behave as in a window.
      {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
  };
  if (b.Offline()) steps.push_back({"Network.emulateNetworkConditions", networkConditions(true)});
  // The override replaces the whole user agent, so the tail is added to the browser's own. If that
  // is unknown, the step is left out; the tail alone would otherwise become the agent.
  if (!o.UserAgentTail.empty() && !b.userAgent.empty()) {
    steps.push_back({"Emulation.setUserAgentOverride", {{"userAgent", b.userAgent + " " + o.UserAgentTail}}});
  }
  if (b.options().ClientSize) {
    auto [w, h] = b.options().ClientSize(s.parent);
    steps.push_back({"Emulation.setDeviceMetricsOverride",
                     {{"width", w}, {"height", h}, {"deviceScaleFactor", 1}, {"mobile", false}}});
  }
  // The full count is set before the first Send. When the browser is gone, Send answers at once on
  // this thread, and a count growing with the loop would reach zero after the first step. With the
  // eight fixed steps, finish runs at the eighth answer.
  c->left = static_cast<int>(steps.size());
  for (auto& [method, params] : steps) {
    b.Send(method, std::move(params), s.sessionId, [c](CdpReply r) mutable {
      // The first error is kept; later ones are often just its consequences.
      if (!r.Ok && c->error.empty()) c->error = r.Error;
      if (--c->left == 0) finish(std::move(c));
    });
  }
}

}  // namespace

// Creates a target, attaches to it and sets it up, each stage started by the previous answer. The
// return value carries no failure; errors come through done. Creation holds the browser until
// finish passes it on.
std::expected<void, std::string> CdpEnv::NewView(platform::Handle parent, Options options,
                                                 ViewDone done) {
  auto c = std::make_shared<Creation>();
  c->keep = browser_;
  c->state = std::make_shared<CdpViewState>(std::move(options), parent);
  c->done = std::move(done);
  browser_->Send("Target.createTarget", {{"url", "about:blank"}}, "", [c](CdpReply r) mutable {
    if (!r.Ok) {
      c->error = r.Error;
      finish(std::move(c));
      return;
    }
    c->state->targetId = str(r.Result, "targetId");
    // The view gets a session of its own. The one made by auto-attach is detached again in
    // onAttached.
    c->keep->Send("Target.attachToTarget", {{"targetId", c->state->targetId}, {"flatten", true}}, "",
                  [c](CdpReply r) mutable {
                    if (!r.Ok) {
                      c->error = r.Error;
                      finish(std::move(c));
                      return;
                    }
                    c->state->sessionId = str(r.Result, "sessionId");
                    c->keep->Register(c->state);
                    setUp(std::move(c));
                  });
  });
  return {};
}

// --- View ------------------------------------------------------------------------------------

namespace {

// Every frame: the host decides what to paint; the browser sends one only when the page changed.
J screencastParams() { return {{"format", "jpeg"}, {"quality", 85}, {"everyNthFrame", 1}}; }

}  // namespace

CdpView::CdpView(std::shared_ptr<CdpBrowser> browser, std::shared_ptr<CdpViewState> state)
    : browser_(std::move(browser)), state_(std::move(state)) {}

CdpView::~CdpView() { Close(); }

void CdpView::Navigate(std::string_view uri) {
  if (Closed()) return;
  browser_->SendNavigation(*state_, "Page.navigate", {{"url", uri}});
}

void CdpView::NavigateToString(std::string_view html) {
  if (Closed()) return;
  browser_->SendNavigation(*state_, "Page.navigate", {{"url", ci::HtmlDataUrl(html)}});
}

// Applies from the next document on. Unlike the shim in setUp, it is not sent with runImmediately,
// so the page already loaded does not run it.
void CdpView::AddScript(std::string_view script) {
  if (Closed()) return;
  browser_->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, state_->sessionId);
}

// done receives the value as JSON text, so the string ab arrives with its quotes. An exception, a
// failed command or undefined gives null. On a closed view done is called at once, besides the
// returned error; if the view closes before the answer, done is not called.
std::expected<void, std::string> CdpView::Eval(std::string_view script,
                                               std::function<void(const std::string&)> done) {
  if (Closed()) {
    if (done) done("null");
    return std::unexpected(kClosed);
  }
  ReplyFn fn;
  if (done) {
    // A plain pointer is enough, because the callback runs inside the browser's own methods. An
    // owning one would sit in the browser's pending_ and keep the browser alive from within.
    fn = [b = browser_.get(), state = state_, done = std::move(done)](CdpReply r) {
      std::string text = "null";
      if (r.Ok && !r.Result.contains("exceptionDetails")) {
        const J result = r.Result.value("result", J::object());
        if (auto value = result.find("value"); value != result.end()) {
          text = value->dump(-1, ' ', false, J::error_handler_t::replace);
        }
      }
      // A browser that is gone answers at once on this thread; the completion still comes
      // through the queue, as every other.
      b->postView(state, [done, text = std::move(text)] { done(text); });
    };
  }
  // A promise is not waited for; the expression's immediate result is serialised by value.
  browser_->Send("Runtime.evaluate",
                 {{"expression", script}, {"returnByValue", true}, {"awaitPromise", false}},
                 state_->sessionId, std::move(fn));
  return {};
}

void CdpView::Post(std::string_view text) {
  if (Closed()) return;
  browser_->Send("Runtime.evaluate", {{"expression", ci::DispatchScript(text)}}, state_->sessionId);
}

std::string CdpView::Source() {
  if (Closed()) return "";
  std::lock_guard lock(state_->mu);
  return state_->source;
}

void CdpView::Reload() {
  if (!Closed()) browser_->SendNavigation(*state_, "Page.reload", J::object());
}

void CdpView::Stop() {
  if (!Closed()) browser_->Send("Page.stopLoading", J::object(), state_->sessionId);
}

void CdpView::Resize() {
  if (Closed() || !browser_->options().ClientSize) return;
  auto [w, h] = browser_->options().ClientSize(state_->parent);
  browser_->Send("Emulation.setDeviceMetricsOverride",
                 {{"width", w}, {"height", h}, {"deviceScaleFactor", 1}, {"mobile", false}},
                 state_->sessionId);
  // A new size alone does not always make a frame (nothing on the page changed): a screencast
  // started anew sends one at once.
  if (state_->onFrame) {
    browser_->Send("Page.stopScreencast", J::object(), state_->sessionId);
    browser_->Send("Page.startScreencast", screencastParams(), state_->sessionId);
  }
}

// A headless page has no window to hide; the state is kept for the tests. Freezing the page
// would be wrong: a hidden runtime view keeps running its scripts.
void CdpView::SetVisible(bool visible) {
  if (!Closed()) visible_ = visible;
}

void CdpView::Focus() {
  if (!Closed()) browser_->Send("Page.bringToFront", J::object(), state_->sessionId);
}

void CdpView::Close() {
  // exchange lets the first call through; later ones, the destructor's included, return here. The
  // flag goes up before the target is closed, so callbacks already queued on the UI thread are
  // dropped.
  if (state_->closed.exchange(true)) return;
  browser_->Unregister(*state_);
  browser_->Send("Target.closeTarget", {{"targetId", state_->targetId}}, "");
}

bool CdpView::Closed() const { return state_->closed; }

std::expected<void, std::string> CdpView::DeleteAllCookies() {
  if (Closed()) return std::unexpected(kClosedOrOld);
  // Sent without a session, to the browser and not to this page, so cookies used by the
  // environment's other views go as well.
  browser_->Send("Storage.clearCookies", J::object(), "");
  return {};
}

void CdpView::StartScreencast(std::function<void(const Frame&)> onFrame) {
  if (Closed()) return;
  const bool started = state_->onFrame != nullptr;
  state_->onFrame = std::move(onFrame);
  if (started) return;
  browser_->Send("Page.startScreencast", screencastParams(), state_->sessionId);
}

void CdpView::StopScreencast() {
  if (Closed() || !state_->onFrame) return;
  state_->onFrame = nullptr;
  browser_->Send("Page.stopScreencast", J::object(), state_->sessionId);
}

namespace {

// The input domain's names and bits of a button.
const char* buttonName(CdpView::MouseInput::Button b) {
  switch (b) {
    case CdpView::MouseInput::Button::Left: return "left";
    case CdpView::MouseInput::Button::Middle: return "middle";
    case CdpView::MouseInput::Button::Right: return "right";
    case CdpView::MouseInput::Button::None: break;
  }
  return "none";
}
int buttonBit(CdpView::MouseInput::Button b) {
  switch (b) {
    case CdpView::MouseInput::Button::Left: return 1;
    case CdpView::MouseInput::Button::Right: return 2;
    case CdpView::MouseInput::Button::Middle: return 4;
    case CdpView::MouseInput::Button::None: break;
  }
  return 0;
}

}  // namespace

void CdpView::Mouse(const MouseInput& input) {
  if (Closed()) return;
  using Type = MouseInput::Type;
  if (input.What == Type::Down) buttons_ |= buttonBit(input.Which);
  if (input.What == Type::Up) buttons_ &= ~buttonBit(input.Which);
  J params = {{"type", input.What == Type::Move   ? "mouseMoved"
                       : input.What == Type::Down ? "mousePressed"
                                                  : "mouseReleased"},
              {"x", input.X},
              {"y", input.Y},
              {"modifiers", input.Modifiers},
              {"buttons", buttons_}};
  if (input.What == Type::Move) {
    // A move names the first button held, as the platform's own events do.
    params["button"] = buttons_ & 1 ? "left" : buttons_ & 2 ? "right" : buttons_ & 4 ? "middle" : "none";
  } else {
    params["button"] = buttonName(input.Which);
    params["clickCount"] = std::max(1, input.Clicks);
  }
  browser_->Send("Input.dispatchMouseEvent", std::move(params), state_->sessionId);
}

void CdpView::Wheel(double x, double y, double deltaX, double deltaY, int modifiers) {
  if (Closed()) return;
  browser_->Send("Input.dispatchMouseEvent",
                 {{"type", "mouseWheel"},
                  {"x", x},
                  {"y", y},
                  {"deltaX", deltaX},
                  {"deltaY", deltaY},
                  {"modifiers", modifiers},
                  {"buttons", buttons_}},
                 state_->sessionId);
}

void CdpView::Key(bool down, std::uint32_t virtualKey, int modifiers) {
  if (!Closed()) dispatchKey(down, virtualKey, modifiers);
}

void CdpView::Text(std::string_view text) {
  if (!Closed() && !text.empty())
    browser_->Send("Input.insertText", {{"text", text}}, state_->sessionId);
}

// OnKey is offered the press and the release separately; returning true keeps that half from the
// page.
void CdpView::PressKey(std::uint32_t virtualKey, int modifiers) {
  if (Closed()) return;
  const auto& onKey = state_->options.OnKey;
  if (!onKey || !onKey(0, virtualKey)) dispatchKey(true, virtualKey, modifiers);
  // Checked again, because OnKey may have closed the view during the press.
  if (Closed()) return;
  if (!onKey || !onKey(1, virtualKey)) dispatchKey(false, virtualKey, modifiers);
}

void CdpView::dispatchKey(bool down, std::uint32_t virtualKey, int modifiers) {
  const ci::KeyInfo key = ci::KeyForVirtualKey(virtualKey, modifiers);
  // A key with text is sent as keyDown, which also types its character; rawKeyDown presses a key
  // such as an arrow without typing.
  J params = {{"type", down ? (key.Text.empty() ? "rawKeyDown" : "keyDown") : "keyUp"},
              {"modifiers", modifiers},
              {"windowsVirtualKeyCode", virtualKey},
              {"nativeVirtualKeyCode", virtualKey},
              {"key", key.Key},
              {"code", key.Code}};
  if (down && !key.Text.empty()) {
    params["text"] = key.Text;
    params["unmodifiedText"] = key.Text;
  }
  browser_->Send("Input.dispatchKeyEvent", std::move(params), state_->sessionId);
}

// Blocks the calling thread for up to 20 seconds, as the answer is awaited through Call.
std::expected<std::string, std::string> CdpView::Screenshot(int width, int height) {
  if (Closed()) return std::unexpected(kClosed);
  auto r = browser_->Call(
      "Page.captureScreenshot",
      {{"format", "png"},
       {"clip", {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}}},
       {"captureBeyondViewport", true}},
      state_->sessionId, std::chrono::seconds(20));
  if (!r) return std::unexpected(r.error());
  auto png = Base64Decode(str(*r, "data"));
  if (!png) return std::unexpected("снимок: не Base64");
  return std::move(*png);
}

// A plain counter changed on the UI thread, so it should be read there too.
int CdpView::NavigationsRefused() const { return state_->refused; }
int CdpView::PopupsHandled() const { return state_->popupsHandled; }

void CdpView::CrashRenderer() {
  // The crash comes back as Inspector.targetCrashed and reaches the program as OnProcessFailed(1).
  if (!Closed()) browser_->Send("Page.crash", J::object(), state_->sessionId);
}

}  // namespace quv::webview
