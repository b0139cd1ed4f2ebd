// The browser-view contract over the installed browser runtime: the environment, views in parent
// windows, their settings and events. Everything runs on the UI thread, which is a
// single-threaded apartment with a message loop; the runtime's completions and events arrive
// there too.
#include "win/webview_win.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "win/webview2_com.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

using namespace wv2;

// The version the program's interfaces need at least: the runtime checks that it is no older.
constexpr const wchar_t* kTargetVersion = L"86.0.616.0";
constexpr const char* kStableChannel = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kChannels[] = {kStableChannel, "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
                                     "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
                                     "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"};

std::string hresult(HRESULT hr) {
  return webview::HResultError(static_cast<std::uint32_t>(hr));
}

// A string the runtime allocated: its text, freed.
std::string take(LPWSTR s) {
  if (!s) return {};
  std::string out = Narrow(s);
  CoTaskMemFree(s);
  return out;
}

LPWSTR coTaskCopy(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

template <class T>
void release(T*& p) {
  if (p) reinterpret_cast<IUnknown*>(p)->Release();
  p = nullptr;
}

template <class To, class From>
To* query(From* from, const GUID& iid) {
  void* out = nullptr;
  if (!from || FAILED(reinterpret_cast<IUnknown*>(from)->QueryInterface(iid, &out))) return nullptr;
  return static_cast<To*>(out);
}

// The objects the program hands the runtime: reference counted, each keeping its function until
// the runtime lets go of it. A one-shot completion runs at most once.
class CompletionObject : public Completion {
 public:
  using Fn = std::function<void(HRESULT, void*)>;
  static Completion* Make(Fn fn) { return new CompletionObject(std::move(fn)); }

 private:
  explicit CompletionObject(Fn fn) : Completion{&kVtbl}, fn_(std::move(fn)) {}

  static CompletionObject* self(Completion* c) { return static_cast<CompletionObject*>(c); }
  static HRESULT STDMETHODCALLTYPE queryInterface(Completion* c, REFIID, void** out) {
    // Every handler interface id is this one object's.
    if (!out) return E_POINTER;
    *out = c;
    addRef(c);
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(Completion* c) { return ++self(c)->refs_; }
  static ULONG STDMETHODCALLTYPE release(Completion* c) {
    const ULONG n = --self(c)->refs_;
    if (n == 0) delete self(c);
    return n;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Completion* c, HRESULT error, void* result) {
    Fn fn = std::exchange(self(c)->fn_, nullptr);
    if (fn) fn(error, result);
    return S_OK;
  }
  static constexpr CompletionVtbl kVtbl{&queryInterface, &addRef, &release, &invoke};

  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

class EventObject : public EventHandler {
 public:
  using Fn = std::function<void(IUnknown* sender, IUnknown* args)>;
  static EventHandler* Make(Fn fn) { return new EventObject(std::move(fn)); }

 private:
  explicit EventObject(Fn fn) : EventHandler{&kVtbl}, fn_(std::move(fn)) {}

  static EventObject* self(EventHandler* h) { return static_cast<EventObject*>(h); }
  static HRESULT STDMETHODCALLTYPE queryInterface(EventHandler* h, REFIID, void** out) {
    if (!out) return E_POINTER;
    *out = h;
    addRef(h);
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(EventHandler* h) { return ++self(h)->refs_; }
  static ULONG STDMETHODCALLTYPE release(EventHandler* h) {
    const ULONG n = --self(h)->refs_;
    if (n == 0) delete self(h);
    return n;
  }
  static HRESULT STDMETHODCALLTYPE invoke(EventHandler* h, IUnknown* sender, IUnknown* args) {
    // A copy: the function may drop the last other reference to what it captured.
    const Fn fn = self(h)->fn_;
    if (fn) fn(sender, args);
    return S_OK;
  }
  static constexpr EventHandlerVtbl kVtbl{&queryInterface, &addRef, &release, &invoke};

  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

// Registers a handler through add_X and drops the program's own reference: the runtime keeps
// one while it may call it.
template <class Self, class AddFn>
HRESULT listen(Self* self, AddFn add, EventObject::Fn fn) {
  EventHandler* handler = EventObject::Make(std::move(fn));
  Token token{};
  const HRESULT hr = add(self, handler, &token);
  handler->v->Release(handler);
  return hr;
}

// The environment's options: the program's arguments, Russian, and the version it needs.
class OptionsObject : public EnvironmentOptions {
 public:
  OptionsObject(std::wstring arguments) : EnvironmentOptions{&kVtbl}, args_(std::move(arguments)) {}
  EnvironmentOptions* Get() { return this; }
  void Release() { release(this); }

 private:
  static OptionsObject* self(EnvironmentOptions* o) { return static_cast<OptionsObject*>(o); }
  static HRESULT STDMETHODCALLTYPE queryInterface(EnvironmentOptions* o, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Its later versions are interfaces of their own, not this vtable extended.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kIidEnvironmentOptions))
      return E_NOINTERFACE;
    *out = o;
    addRef(o);
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(EnvironmentOptions* o) { return ++self(o)->refs_; }
  static ULONG STDMETHODCALLTYPE release(EnvironmentOptions* o) {
    const ULONG n = --self(o)->refs_;
    if (n == 0) delete self(o);
    return n;
  }
  static HRESULT STDMETHODCALLTYPE getString(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = coTaskCopy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT STDMETHODCALLTYPE getArgs(EnvironmentOptions* o, LPWSTR* out) {
    return getString(self(o)->args_, out);
  }
  static HRESULT STDMETHODCALLTYPE putArgs(EnvironmentOptions* o, LPCWSTR v) {
    self(o)->args_ = v ? v : L"";
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE getLanguage(EnvironmentOptions* o, LPWSTR* out) {
    return getString(self(o)->language_, out);
  }
  static HRESULT STDMETHODCALLTYPE putLanguage(EnvironmentOptions* o, LPCWSTR v) {
    self(o)->language_ = v ? v : L"";
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE getTarget(EnvironmentOptions* o, LPWSTR* out) {
    return getString(self(o)->target_, out);
  }
  static HRESULT STDMETHODCALLTYPE putTarget(EnvironmentOptions* o, LPCWSTR v) {
    self(o)->target_ = v ? v : L"";
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE getSso(EnvironmentOptions*, BOOL* out) {
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE putSso(EnvironmentOptions*, BOOL) { return S_OK; }
  static constexpr EnvironmentOptionsVtbl kVtbl{
      &queryInterface, &addRef,    &release,   &getArgs, &putArgs, &getLanguage,
      &putLanguage,    &getTarget, &putTarget, &getSso,  &putSso};

  std::atomic<ULONG> refs_{1};
  std::wstring args_;
  std::wstring language_ = L"ru-RU";
  std::wstring target_ = kTargetVersion;
};

// Work for the UI thread after the runtime's current call has returned, from the message loop
// (a thread timer): what a creation's caller does with its result may be modal (a message box),
// and nothing modal may run inside the runtime's handler.
void CALLBACK runQueued(HWND, UINT, UINT_PTR timer, DWORD);

std::vector<std::function<void()>>& queued() {
  // The UI thread's. Never destroyed: work still queued when the loop has ended holds views,
  // and closing them from the process's exit would call the runtime while it goes away.
  static auto* work = new std::vector<std::function<void()>>;
  return *work;
}

void runLater(std::function<void()> fn) {
  queued().push_back(std::move(fn));
  SetTimer(nullptr, 0, 0, &runQueued);
}

void CALLBACK runQueued(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  for (auto& fn : std::exchange(queued(), {})) fn();
}

// The runtime's library, kept while anything of it may be in use. The last reference may go
// inside one of its own callbacks, with its code still on the stack: it is freed later, and only
// when it says nothing of it is in use; otherwise it stays loaded.
struct Library {
  HMODULE module = nullptr;
  ~Library() {
    if (!module) return;
    runLater([module = module] {
      using CanUnload = HRESULT(STDMETHODCALLTYPE*)();
      const auto canUnload = reinterpret_cast<CanUnload>(
          reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
      if (canUnload && canUnload() == S_OK) FreeLibrary(module);
    });
  }
};

// Creates an environment: the completion gets it with one reference, or the failure.
using MakeEnv = std::function<HRESULT(std::function<void(HRESULT, Environment*)>)>;

// What a view's handlers reach: its options and whether it is still open. No COM reference, so
// that the runtime's hold on the handlers keeps nothing of the view alive.
struct ViewState {
  webview::Options o;
  bool closed = false;
};

class WinView final : public webview::WebView {
 public:
  WinView(HWND parent, std::shared_ptr<ViewState> state, Controller* controller)
      : parent_(parent), state_(std::move(state)), controller_(controller) {}
  ~WinView() override { Close(); }

  // The Part's set-up, in order; only the core and the settings can fail it.
  HRESULT Setup() {
    CoreView* base = nullptr;
    HRESULT hr = controller_->v->get_CoreWebView2(controller_, &base);
    if (FAILED(hr) || !base) return FAILED(hr) ? hr : E_NOINTERFACE;
    if (CoreView4* four = query<CoreView4>(base, kIidWebView4)) {
      release(base);
      core4_ = four;
      core_ = reinterpret_cast<CoreView*>(four);
    } else {
      core_ = base;
    }
    if (Controller2* c2 = query<Controller2>(controller_, kIidController2)) {
      const webview::Rgb& b = state_->o.Background;
      c2->v->put_DefaultBackgroundColor(c2, Color{255, b.Red, b.Green, b.Blue});
      release(c2);
    }
    Settings* settings = nullptr;
    hr = core_->v->get_Settings(core_, &settings);
    if (FAILED(hr) || !settings) return FAILED(hr) ? hr : E_NOINTERFACE;
    if (Settings2* two = query<Settings2>(settings, kIidSettings2)) {
      release(settings);
      settings2_ = two;
      settings_ = reinterpret_cast<Settings*>(two);
    } else {
      settings_ = settings;
    }
    const webview::Options& o = state_->o;
    const SettingsVtbl& s = *settings_->v;
    s.put_IsStatusBarEnabled(settings_, FALSE);
    s.put_AreDevToolsEnabled(settings_, o.DevTools);
    s.put_AreDefaultContextMenusEnabled(settings_, o.ContextMenus);
    s.put_IsZoomControlEnabled(settings_, TRUE);
    s.put_IsBuiltInErrorPageEnabled(settings_, FALSE);
    s.put_AreHostObjectsAllowed(settings_, FALSE);
    s.put_IsWebMessageEnabled(settings_, TRUE);
    if (!o.UserAgentTail.empty() && settings2_) {
      LPWSTR agent = nullptr;
      const HRESULT read = settings2_->v->get_UserAgent(settings2_, &agent);
      const std::string current = take(agent);
      if (SUCCEEDED(read) && !current.empty())
        settings2_->v->put_UserAgent(settings2_, Wide(current + " " + o.UserAgentTail).c_str());
    }
    listenAll();
    Resize();
    controller_->v->put_IsVisible(controller_, TRUE);
    return S_OK;
  }

  void Navigate(std::string_view uri) override {
    if (live()) core_->v->Navigate(core_, Wide(uri).c_str());
  }
  void NavigateToString(std::string_view html) override {
    if (live()) core_->v->NavigateToString(core_, Wide(html).c_str());
  }
  void AddScript(std::string_view script) override {
    if (live()) core_->v->AddScriptToExecuteOnDocumentCreated(core_, Wide(script).c_str(), nullptr);
  }
  std::expected<void, std::string> Eval(std::string_view script,
                                        std::function<void(const std::string&)> done) override {
    if (!live()) {
      if (done) done("null");
      return std::unexpected(webview::kClosed);
    }
    Completion* handler = nullptr;
    if (done) {
      handler = CompletionObject::Make([done = std::move(done)](HRESULT hr, void* result) {
        const auto* json = static_cast<LPCWSTR>(result);
        std::string text = SUCCEEDED(hr) && json ? Narrow(json) : std::string();
        done(text.empty() ? "null" : text);
      });
    }
    const HRESULT hr = core_->v->ExecuteScript(core_, Wide(script).c_str(), handler);
    if (handler) handler->v->Release(handler);
    if (FAILED(hr)) return std::unexpected(hresult(hr));
    return {};
  }
  void Post(std::string_view text) override {
    if (live()) core_->v->PostWebMessageAsString(core_, Wide(text).c_str());
  }
  std::string Source() override {
    if (!live()) return {};
    LPWSTR uri = nullptr;
    core_->v->get_Source(core_, &uri);
    return take(uri);
  }
  void Reload() override {
    if (live()) core_->v->Reload(core_);
  }
  void Stop() override {
    if (live()) core_->v->Stop(core_);
  }
  void Resize() override {
    RECT r{};
    if (controller_ && !state_->closed && GetClientRect(parent_, &r))
      controller_->v->put_Bounds(controller_, r);
  }
  void SetVisible(bool visible) override {
    if (controller_ && !state_->closed) controller_->v->put_IsVisible(controller_, visible);
  }
  void Focus() override {
    if (controller_ && !state_->closed) controller_->v->MoveFocus(controller_, kFocusProgrammatic);
  }
  void ParentMoved() override {
    if (controller_ && !state_->closed)
      controller_->v->NotifyParentWindowPositionChanged(controller_);
  }
  double Zoom() override {
    double zoom = 0;
    if (!controller_ || state_->closed ||
        FAILED(controller_->v->get_ZoomFactor(controller_, &zoom)) || !(zoom > 0))
      return 1;
    return zoom;
  }
  void Close() override {
    if (state_->closed) return;
    state_->closed = true;
    if (controller_) controller_->v->Close(controller_);
    release(settings_);
    settings2_ = nullptr;
    release(core_);
    core4_ = nullptr;
    release(controller_);
  }
  bool Closed() const override { return state_->closed; }
  std::expected<void, std::string> DeleteAllCookies() override {
    if (!live() || !core4_) return std::unexpected(webview::kClosedOrOld);
    CookieManager* cookies = nullptr;
    const HRESULT hr = core4_->v->get_CookieManager(core4_, &cookies);
    if (FAILED(hr)) {
      release(cookies);
      return std::unexpected(hresult(hr));
    }
    if (!cookies) return std::unexpected(webview::kNoCookieManager);
    const HRESULT deleted = cookies->v->DeleteAllCookies(cookies);
    release(cookies);
    if (FAILED(deleted)) return std::unexpected(hresult(deleted));
    return {};
  }

 private:
  bool live() const { return !state_->closed && core_; }

  // The events, in the Part's order; every handler does nothing once the view is closed.
  void listenAll() {
    const auto s = state_;
    const WebViewVtbl& v = *core_->v;
    listen(core_, v.add_NavigationStarting, [s](IUnknown*, IUnknown* a) {
      if (s->closed || !s->o.OnNavigationStarting) return;
      auto* args = reinterpret_cast<NavigationStartingArgs*>(a);
      LPWSTR uri = nullptr;
      BOOL user = FALSE;
      args->v->get_Uri(args, &uri);
      if (FAILED(args->v->get_IsUserInitiated(args, &user))) user = FALSE;
      if (s->o.OnNavigationStarting(take(uri), user != FALSE)) args->v->put_Cancel(args, TRUE);
    });
    listen(core_, v.add_NavigationCompleted, [s](IUnknown*, IUnknown* a) {
      if (s->closed || !s->o.OnNavigationCompleted) return;
      auto* args = reinterpret_cast<NavigationCompletedArgs*>(a);
      BOOL ok = FALSE;
      int status = 0;
      if (FAILED(args->v->get_IsSuccess(args, &ok))) ok = FALSE;
      if (FAILED(args->v->get_WebErrorStatus(args, &status))) status = 0;
      s->o.OnNavigationCompleted(ok != FALSE, status);
    });
    listen(core_, v.add_NewWindowRequested, [s](IUnknown*, IUnknown* a) {
      if (s->closed || !s->o.OnNewWindow) return;
      auto* args = reinterpret_cast<NewWindowRequestedArgs*>(a);
      LPWSTR uri = nullptr;
      BOOL user = FALSE;
      args->v->get_Uri(args, &uri);
      if (FAILED(args->v->get_IsUserInitiated(args, &user))) user = FALSE;
      if (s->o.OnNewWindow(take(uri), user != FALSE)) args->v->put_Handled(args, TRUE);
    });
    listen(core_, v.add_DocumentTitleChanged, [s](IUnknown* sender, IUnknown*) {
      if (s->closed || !s->o.OnTitle || !sender) return;
      auto* view = reinterpret_cast<CoreView*>(sender);
      LPWSTR title = nullptr;
      view->v->get_DocumentTitle(view, &title);
      s->o.OnTitle(take(title));
    });
    listen(core_, v.add_WebMessageReceived, [s](IUnknown*, IUnknown* a) {
      if (s->closed || !s->o.OnMessage) return;
      auto* args = reinterpret_cast<WebMessageReceivedArgs*>(a);
      LPWSTR text = nullptr;
      // A page that posts anything but a string is not heard.
      if (FAILED(args->v->TryGetWebMessageAsString(args, &text))) {
        take(text);
        return;
      }
      const std::string message = take(text);
      if (message.empty()) return;
      LPWSTR source = nullptr;
      args->v->get_Source(args, &source);
      s->o.OnMessage(message, take(source));
    });
    listen(core_, v.add_ProcessFailed, [s](IUnknown*, IUnknown* a) {
      if (s->closed || !s->o.OnProcessFailed) return;
      auto* args = reinterpret_cast<ProcessFailedArgs*>(a);
      int kind = 0;
      if (FAILED(args->v->get_ProcessFailedKind(args, &kind))) kind = 0;
      s->o.OnProcessFailed(kind);
    });
    listen(core_, v.add_ContainsFullScreenElementChanged, [s](IUnknown* sender, IUnknown*) {
      if (s->closed || !s->o.OnFullscreen || !sender) return;
      auto* view = reinterpret_cast<CoreView*>(sender);
      BOOL full = FALSE;
      if (FAILED(view->v->get_ContainsFullScreenElement(view, &full))) full = FALSE;
      s->o.OnFullscreen(full != FALSE);
    });
    if (core4_) {
      listen(core4_, core4_->v->add_DownloadStarting,
             [s](IUnknown*, IUnknown* a) { downloadStarting(s, a); });
    }
    listen(controller_, controller_->v->add_AcceleratorKeyPressed, [s](IUnknown*, IUnknown* a) {
      if (s->closed || !s->o.OnKey) return;
      auto* args = reinterpret_cast<AcceleratorKeyPressedArgs*>(a);
      int kind = 0;
      UINT key = 0;
      if (FAILED(args->v->get_KeyEventKind(args, &kind))) kind = 0;
      if (FAILED(args->v->get_VirtualKey(args, &key))) key = 0;
      if (s->o.OnKey(kind, key)) args->v->put_Handled(args, TRUE);
    });
  }

  static void downloadStarting(const std::shared_ptr<ViewState>& s, IUnknown* a) {
    if (s->closed || !s->o.OnDownload) return;
    auto* args = reinterpret_cast<DownloadStartingArgs*>(a);
    DownloadOperation* op = nullptr;
    if (FAILED(args->v->get_DownloadOperation(args, &op)) || !op) return;
    LPWSTR uri = nullptr, path = nullptr;
    op->v->get_Uri(op, &uri);
    args->v->get_ResultFilePath(args, &path);
    webview::DownloadAnswer answer = s->o.OnDownload(take(uri), take(path));
    if (answer.Handled) args->v->put_Handled(args, TRUE);
    if (!answer.Done) {
      release(op);
      return;
    }
    // The operation's reference from get_DownloadOperation is kept until the download ends.
    struct Follow {
      DownloadOperation* op;
      Token token{};
      webview::DownloadDone done;
    };
    auto follow = std::make_shared<Follow>(Follow{op, {}, std::move(answer.Done)});
    EventHandler* handler = EventObject::Make([follow](IUnknown*, IUnknown*) {
      DownloadOperation* op = follow->op;
      if (!op) return;
      int state = kDownloadInProgress;
      if (FAILED(op->v->get_State(op, &state)) || state == kDownloadInProgress) return;
      LPWSTR result = nullptr;
      op->v->get_ResultFilePath(op, &result);
      const webview::DownloadDone done = std::exchange(follow->done, nullptr);
      follow->op = nullptr;
      op->v->remove_StateChanged(op, follow->token);
      if (done)
        done(take(result), state == kDownloadCompleted);
      else
        take(result);
      release(op);
    });
    if (FAILED(op->v->add_StateChanged(op, handler, &follow->token))) {
      follow->op = nullptr;
      release(op);
    }
    handler->v->Release(handler);
  }

  HWND parent_;
  std::shared_ptr<ViewState> state_;
  Controller* controller_;
  CoreView* core_ = nullptr;    // the base interface, or _4 seen as the base
  CoreView4* core4_ = nullptr;  // the same object when the runtime offers _4
  Settings* settings_ = nullptr;
  Settings2* settings2_ = nullptr;  // the same object when offered
};

class WinEnv final : public webview::Env, public std::enable_shared_from_this<WinEnv> {
 public:
  WinEnv(Environment* env, MakeEnv make, std::shared_ptr<Library> library)
      : env_(env), make_(std::move(make)), library_(std::move(library)) {}
  ~WinEnv() override { release(env_); }

  std::expected<void, std::string> NewView(platform::Handle parent, webview::Options options,
                                           webview::ViewDone done) override {
    auto state = std::make_shared<ViewState>();
    state->o = std::move(options);
    const HRESULT hr = create(env_, reinterpret_cast<HWND>(parent), state, std::move(done), true);
    if (FAILED(hr)) return std::unexpected(hresult(hr));
    return {};
  }

 private:
  // The caller hears of its view after the runtime's completion has returned.
  static void finish(const webview::ViewDone& done, std::shared_ptr<webview::WebView> view,
                     std::string error) {
    runLater([done, view = std::move(view), error = std::move(error)] { done(view, error); });
  }

  // The vendor's advice: a failed controller is tried once more from a new environment, except
  // when another process holds the user-data folder with other options, or the parent went.
  HRESULT create(Environment* env, HWND parent, std::shared_ptr<ViewState> state,
                 webview::ViewDone done, bool retry) {
    env->v->AddRef(env);
    auto keep = shared_from_this();
    Completion* handler = CompletionObject::Make(
        [this, keep, env, parent, state, done, retry](HRESULT hr, void* result) mutable {
          release(env);
          auto* controller = static_cast<Controller*>(result);
          if (SUCCEEDED(hr) && controller) {
            controller->v->AddRef(controller);
            auto view = std::make_shared<WinView>(parent, state, controller);
            const HRESULT setup = view->Setup();
            if (FAILED(setup)) {
              view->Close();
              return finish(done, nullptr, hresult(setup));
            }
            return finish(done, view, "");
          }
          if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
          if (!retry || hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || hr == E_ABORT ||
              !IsWindow(parent))
            return finish(done, nullptr, hresult(hr));
          const HRESULT again =
              make_([this, keep, parent, state, done](HRESULT made, Environment* fresh) {
                if (FAILED(made) || !fresh)
                  return finish(done, nullptr, hresult(FAILED(made) ? made : E_NOINTERFACE));
                release(env_);
                env_ = fresh;
                const HRESULT second = create(env_, parent, state, done, false);
                if (FAILED(second)) finish(done, nullptr, hresult(second));
              });
          if (FAILED(again)) finish(done, nullptr, hresult(again));
        });
    const HRESULT hr = env->v->CreateCoreWebView2Controller(env, parent, handler);
    handler->v->Release(handler);
    if (FAILED(hr)) release(env);
    return hr;
  }

  Environment* env_;
  MakeEnv make_;
  std::shared_ptr<Library> library_;
};

// The installed runtime's client library, by its registration: per machine (the 32-bit view),
// then per user; the stable channel, then the others. Empty when none is there.
std::string clientLibrary(platform::System& system) {
  const std::pair<platform::RegRoot, std::string> roots[] = {
      {platform::RegRoot::LocalMachine,
       "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"},
      {platform::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\"},
      {platform::RegRoot::CurrentUser, "Software\\Microsoft\\EdgeUpdate\\ClientState\\"},
  };
  for (const auto& [root, key] : roots) {
    for (const char* channel : kChannels) {
      const std::optional<std::string> folder =
          system.RegGetString(root, key + std::string(channel), "EBWebView");
      if (!folder || folder->empty()) continue;
      const std::string dll =
          JoinPath(JoinPath(JoinPath(*folder, "EBWebView"), "x64"), "EmbeddedBrowserWebView.dll");
      const DWORD attributes = GetFileAttributesW(Wide(dll).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return dll;
    }
  }
  return {};
}

std::shared_ptr<Library> load(const std::string& path) {
  // Its own dependencies are looked for beside it, not in the program's folder.
  const HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return nullptr;
  auto lib = std::make_shared<Library>();
  lib->module = module;
  return lib;
}

}  // namespace

std::expected<void, webview::EnvError> WinRuntime::NewEnv(const std::string& userDataDir,
                                                    const std::string& arguments,
                                                    webview::EnvDone done) {
  const std::wstring dataDir = Wide(userDataDir);
  const std::wstring args = Wide(arguments);
  MakeEnv make;
  std::shared_ptr<Library> library;

  // The vendor's loader library beside the program (an installer may ship it) goes first.
  const std::string loaderPath =
      JoinPath(PathToUtf8(PathFromUtf8(system_.ProgramPath()).parent_path()), "WebView2Loader.dll");
  const DWORD loaderAttributes = GetFileAttributesW(Wide(loaderPath).c_str());
  if (loaderAttributes != INVALID_FILE_ATTRIBUTES) {
    library = load(loaderPath);
    const auto version =
        library
            ? reinterpret_cast<GetAvailableBrowserVersion>(reinterpret_cast<void*>(
                  GetProcAddress(library->module, "GetAvailableCoreWebView2BrowserVersionString")))
            : nullptr;
    const auto create =
        library ? reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(
                      GetProcAddress(library->module, "CreateCoreWebView2EnvironmentWithOptions")))
                : nullptr;
    if (version && create) {
      LPWSTR found = nullptr;
      const HRESULT hr = version(nullptr, &found);
      if (FAILED(hr) || take(found).empty()) return std::unexpected(webview::NoRuntime());
      make = [create, dataDir, args](std::function<void(HRESULT, Environment*)> then) {
        auto* options = new OptionsObject(args);
        Completion* handler = CompletionObject::Make([then](HRESULT hr, void* result) {
          auto* env = static_cast<Environment*>(result);
          if (SUCCEEDED(hr) && env) env->v->AddRef(env);
          then(hr, SUCCEEDED(hr) ? env : nullptr);
        });
        const HRESULT hr = create(nullptr, dataDir.c_str(), options->Get(), handler);
        handler->v->Release(handler);
        options->Release();
        return hr;
      };
    } else {
      library.reset();
    }
  }
  if (!make) {
    const std::string dll = clientLibrary(system_);
    if (dll.empty()) {
      if (system_.WebView2Version().empty()) return std::unexpected(webview::NoRuntime());
      return std::unexpected(hresult(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    }
    library = load(dll);
    if (!library) return std::unexpected(hresult(HRESULT_FROM_WIN32(GetLastError())));
    const auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
        GetProcAddress(library->module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) return std::unexpected(hresult(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
    make = [create, dataDir, args](std::function<void(HRESULT, Environment*)> then) {
      auto* options = new OptionsObject(args);
      Completion* handler = CompletionObject::Make([then](HRESULT hr, void* result) {
        // The library hands an object that the loader would query for the environment.
        Environment* env = SUCCEEDED(hr) ? query<Environment>(result, kIidEnvironment) : nullptr;
        then(SUCCEEDED(hr) && !env ? E_NOINTERFACE : hr, env);
      });
      const HRESULT hr =
          create(true, 0, dataDir.c_str(), reinterpret_cast<IUnknown*>(options->Get()), handler);
      handler->v->Release(handler);
      options->Release();
      return hr;
    };
  }
  const HRESULT hr = make([make, library, done](HRESULT made, Environment* env) {
    // The caller hears of it after the runtime's completion has returned.
    std::shared_ptr<webview::Env> madeEnv;
    std::string error;
    if (FAILED(made) || !env) {
      error = hresult(FAILED(made) ? made : E_NOINTERFACE);
    } else {
      madeEnv = std::make_shared<WinEnv>(env, make, library);
    }
    runLater(
        [done, madeEnv = std::move(madeEnv), error = std::move(error)] { done(madeEnv, error); });
  });
  if (FAILED(hr)) return std::unexpected(hresult(hr));
  return {};
}

}  // namespace quv::win
