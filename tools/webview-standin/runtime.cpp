// The stand-in browser runtime: a client library installed and registered in a Wine prefix where
// the real runtime's would be, so that quv.exe reaches it by the steps it takes on a real
// computer. Its interfaces are declared here by slot number, apart from the program's header, so
// that a slot mistake on either side shows as a failing test.
//
// What it does: environments and controllers made asynchronously on the calling (UI) thread, a
// child window per view painted in the view's background colour, settings, scripts, messages,
// cookies, navigations that report their start and end as the runtime's do (to a blank page),
// and the other events, fired on a test's command. Every call is one line of its log
// (QUV_WEBVIEW_STANDIN_LOG, else calls.log beside this library); lines about a view begin with
// its name ("view1"), which is also its window's text. Commands reach a view as WM_COPYDATA to
// its window (class "QuvWebViewStandIn"), one tab-separated UTF-8 line; the answer is 1 when the
// program cancelled or handled the event, 0 when not, -1 for a command it does not know.
// QUV_WEBVIEW_STANDIN (read at each environment's creation) changes what it offers; see the
// docs. Its word "draw" makes the environment's views real pages instead, drawn by Chromium
// (drawing.cpp): the same objects and log, the events then the page's own.
// clang-format off
#include <windows.h>
#include <unknwn.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drawing.hpp"
#include "library.hpp"
#include "queue.hpp"

namespace {

namespace drawing = standin::drawing;
using standin::EnvVar;
using standin::Narrow;
using standin::ThisLibrary;
using standin::Wide;

// --- Text and the log -------------------------------------------------------------------------

std::mutex logMu;

void logLine(const std::string& line) {
  static const std::wstring path = [] {
    std::wstring p = EnvVar(L"QUV_WEBVIEW_STANDIN_LOG");
    if (!p.empty()) return p;
    wchar_t buf[MAX_PATH * 2] = {};
    GetModuleFileNameW(ThisLibrary(), buf, MAX_PATH * 2);
    p = buf;
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"calls.log";
  }();
  std::lock_guard lock(logMu);
  FILE* f = _wfopen(path.c_str(), L"ab");
  if (!f) return;
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

// A text on one line of the log: line breaks written as \n, a long one cut with its length.
std::string oneLine(const std::string& text, std::size_t keep = 200) {
  // Not inside a character.
  while (keep < text.size() && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
    --keep;
  std::string out;
  for (char c : text.substr(0, keep)) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  if (text.size() > keep) out += "… (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

LPWSTR dup(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

// --- The program's objects: IUnknown, then Invoke at slot 3 -----------------------------------

using Raw = void*;
void** vtableOf(Raw o) {
  return *static_cast<void***>(o);
}

// How many of the program's handlers are running now, on the stack: a test asks it from inside
// a callback to see that the program runs nothing of its own there that could be modal.
int inHandler = 0;
struct InHandler {
  InHandler() { ++inHandler; }
  ~InHandler() { --inHandler; }
};
void addRef(Raw o) {
  reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(Raw)>(vtableOf(o)[1])(o);
}
void release(Raw o) {
  reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(Raw)>(vtableOf(o)[2])(o);
}
void invokeCompletion(Raw h, HRESULT hr, const void* result) {
  const InHandler inside;
  reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(Raw, HRESULT, const void*)>(vtableOf(h)[3])(h, hr,
                                                                                           result);
}
void invokeEvent(Raw h, Raw sender, Raw args) {
  const InHandler inside;
  reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(Raw, Raw, Raw)>(vtableOf(h)[3])(h, sender, args);
}

// --- Running work after the current call, on this thread --------------------------------------

// The runtime completes creations asynchronously, on the thread that asked.
void later(std::function<void()> f) {
  standin::StartQueue();
  standin::Later(std::move(f));
}

// --- Interface ids, from the sheet ------------------------------------------------------------

struct Iid {
  GUID id;
  const char* name;
};
constexpr GUID kEnvironment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
constexpr GUID kController = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
constexpr GUID kController2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
constexpr GUID kCore = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
constexpr GUID kCore2 = {
    0x9E8F0CF8, 0xE670, 0x4B5E, {0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3, 0x18, 0x4C}};
constexpr GUID kCore3 = {
    0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};
constexpr GUID kCore4 = {
    0x20D02D59, 0x6DF2, 0x42DC, {0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02}};
constexpr GUID kSettings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
constexpr GUID kSettings2 = {
    0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
constexpr GUID kSettings3 = {
    0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
constexpr GUID kCookieManager = {
    0x177CD9E7, 0xB6F5, 0x451A, {0x94, 0xA0, 0x5D, 0x7A, 0x3A, 0x4C, 0x41, 0x41}};
constexpr GUID kDownloadOperation = {
    0x3D6B6CF2, 0xAFE1, 0x44C7, {0xA9, 0x95, 0xC6, 0x51, 0x17, 0x71, 0x43, 0x36}};
constexpr GUID kDownloadStarting = {
    0xE99BBE21, 0x43E9, 0x4544, {0xA7, 0x32, 0x28, 0x27, 0x64, 0xEA, 0xFA, 0x60}};
constexpr GUID kNavigationStarting = {
    0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
constexpr GUID kNavigationCompleted = {
    0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
constexpr GUID kNewWindowRequested = {
    0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
constexpr GUID kWebMessageReceived = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
constexpr GUID kProcessFailed = {
    0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};
constexpr GUID kAcceleratorKey = {
    0x9F760F8A, 0xFB79, 0x42BE, {0x99, 0x90, 0x7B, 0x56, 0x90, 0x0F, 0xA9, 0xC7}};
const Iid kNames[] = {{kEnvironment, "ICoreWebView2Environment"},
                      {kController, "ICoreWebView2Controller"},
                      {kController2, "ICoreWebView2Controller2"},
                      {kCore, "ICoreWebView2"},
                      {kCore2, "ICoreWebView2_2"},
                      {kCore3, "ICoreWebView2_3"},
                      {kCore4, "ICoreWebView2_4"},
                      {kSettings, "ICoreWebView2Settings"},
                      {kSettings2, "ICoreWebView2Settings2"},
                      {kSettings3, "ICoreWebView2Settings3"},
                      {kCookieManager, "ICoreWebView2CookieManager"},
                      {kDownloadOperation, "ICoreWebView2DownloadOperation"}};

std::string iidName(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown)) return "IUnknown";
  for (const Iid& i : kNames)
    if (IsEqualIID(i.id, iid)) return i.name;
  wchar_t buf[64] = {};
  StringFromGUID2(iid, buf, 64);
  return Narrow(buf);
}

// --- What a test may change: QUV_WEBVIEW_STANDIN --------------------------------------------

// Comma-separated words: "no-core4" (the core view offers the base interface only),
// "no-settings2" (no user-agent setting), "env-refuses=HR" (the export fails at once),
// "env-fails=HR" (its completion reports HR), "controller-fails=HR*N" (the first N controller
// creations after the scenario was set report HR, whichever environment they come from: a retry
// from a new environment meets the next answer).
struct Scenario {
  std::string text;
  bool core4 = true;
  bool settings2 = true;
  HRESULT envRefuses = S_OK;
  HRESULT envFails = S_OK;
  HRESULT controllerFails = S_OK;
  int controllerFailures = 0;
  bool draw = false;   // real pages, drawn
  bool probe = false;  // with "draw": a test may evaluate scripts in a page (the command "eval")
};

Scenario readScenario() {
  Scenario s;
  const std::string text = Narrow(EnvVar(L"QUV_WEBVIEW_STANDIN"));
  s.text = text;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string word = text.substr(at, comma == std::string::npos ? comma : comma - at);
    at = comma == std::string::npos ? text.size() + 1 : comma + 1;
    const std::size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    const auto hr = [&] { return static_cast<HRESULT>(std::strtoul(value.c_str(), nullptr, 0)); };
    if (key == "no-core4")
      s.core4 = false;
    else if (key == "no-settings2")
      s.settings2 = false;
    else if (key == "draw")
      s.draw = true;
    else if (key == "probe")
      s.probe = true;
    else if (key == "env-refuses")
      s.envRefuses = hr();
    else if (key == "env-fails")
      s.envFails = hr();
    else if (key == "controller-fails") {
      s.controllerFails = hr();
      const std::size_t star = value.find('*');
      s.controllerFailures = star == std::string::npos ? 1 : std::atoi(value.c_str() + star + 1);
    }
  }
  return s;
}

// Controller failures left to give, counted from the scenario's setting.
std::string countedScenario = "(none)";
int controllerFailuresLeft = 0;

// --- Objects by slot number -------------------------------------------------------------------

std::atomic<int> liveObjects{0};
int nextViewNumber = 1;

struct View;
struct Download;
struct EnvState;

HRESULT STDMETHODCALLTYPE notImplemented() {
  return E_NOTIMPL;
}

// An object: the first word points at its slot table, filled by number, so that the order
// written here is this file's reading of the sheet, not the program's.
struct Obj {
  void** v = nullptr;
  std::atomic<ULONG> refs{1};
  std::string name;
  std::vector<GUID> iids;  // what QueryInterface answers with this same object
  std::vector<void*> slots;
  std::shared_ptr<View> view;     // the view it belongs to, if any
  std::shared_ptr<EnvState> env;  // an environment's
  std::shared_ptr<Download> download;
  std::function<void()> onFreed;
  // An event's arguments: what the runtime offers and what the program sets.
  std::wstring uri, text, path;
  BOOL user = FALSE, cancel = FALSE, handled = FALSE, success = FALSE, isString = TRUE;
  int number = 0;
  UINT key = 0;
  Obj* op = nullptr;  // a download's operation, held
};

HRESULT STDMETHODCALLTYPE qi(Obj* o, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) *out = o;
  for (const GUID& g : o->iids)
    if (IsEqualIID(g, iid)) *out = o;
  logLine(o->name + ".QueryInterface " + iidName(iid) + (*out ? " yes" : " no"));
  if (!*out) return E_NOINTERFACE;
  ++o->refs;
  return S_OK;
}
ULONG STDMETHODCALLTYPE addRefObj(Obj* o) {
  return ++o->refs;
}
ULONG STDMETHODCALLTYPE releaseObj(Obj* o) {
  const ULONG n = --o->refs;
  if (n == 0) {
    logLine(o->name + " freed");
    if (o->onFreed) o->onFreed();
    if (o->op) releaseObj(o->op);
    --liveObjects;
    delete o;
  }
  return n;
}

Obj* make(std::string name, std::size_t slotCount, std::vector<GUID> iids) {
  auto* o = new Obj;
  o->name = std::move(name);
  o->iids = std::move(iids);
  o->slots.assign(slotCount, reinterpret_cast<void*>(&notImplemented));
  o->slots[0] = reinterpret_cast<void*>(&qi);
  o->slots[1] = reinterpret_cast<void*>(&addRefObj);
  o->slots[2] = reinterpret_cast<void*>(&releaseObj);
  o->v = o->slots.data();
  ++liveObjects;
  return o;
}

template <class F>
void put(Obj* o, std::size_t slot, F f) {
  o->slots.at(slot) = reinterpret_cast<void*>(f);
}

// --- Views ------------------------------------------------------------------------------------

struct Handler {
  std::string event;
  std::int64_t token;
  Raw handler;  // one reference, ours
};

struct EnvState {
  Scenario scenario;
  std::vector<std::weak_ptr<View>> views;
  std::shared_ptr<drawing::Browser> browser;  // drawing mode: the environment's browser
};

struct View {
  std::string name;
  HWND wnd = nullptr;
  COLORREF background = RGB(255, 255, 255);
  std::wstring source = L"about:blank";
  std::wstring title;
  std::wstring agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuvStandIn/120.0";
  BOOL fullscreen = FALSE;
  bool closed = false;
  std::vector<Handler> handlers;
  std::int64_t nextToken = 1;
  std::shared_ptr<EnvState> env;
  // The view's own references, dropped at its close: the program reaches these again through
  // the controller.
  Obj* core = nullptr;
  Obj* settings = nullptr;
  Obj* controller = nullptr;  // no reference: the program's hold on it is what keeps it
  Obj* download = nullptr;    // the last download's operation, held until the view closes
  std::shared_ptr<drawing::Page> page;  // drawing mode: the view's page

  void log(const std::string& line) const { logLine(name + " " + line); }
};

struct Download {
  std::wstring uri, path;
  int state = 0;
  std::vector<Handler> handlers;
  std::int64_t nextToken = 1;
};

View* viewOf(Obj* o) {
  return o ? o->view.get() : nullptr;
}

// A call on a view after its close is a fault of the program's; the log says so for the tests.
bool usable(Obj* o, const char* call) {
  View* v = viewOf(o);
  if (!v) return false;
  if (v->closed) {
    v->log(std::string("AFTER CLOSE ") + call);
    return false;
  }
  return true;
}

void fire(std::vector<Handler> handlers, const std::string& event, Raw sender, Raw args) {
  // A copy, each handler held: a handler may remove itself or others.
  std::vector<Raw> called;
  for (Handler& h : handlers)
    if (h.event == event) {
      addRef(h.handler);
      called.push_back(h.handler);
    }
  for (Raw h : called) {
    invokeEvent(h, sender, args);
    release(h);
  }
}

void closeView(View* view) {
  if (view->closed) return;
  view->closed = true;
  if (auto page = std::move(view->page)) page->Close();
  if (view->wnd) DestroyWindow(view->wnd);
  for (Handler& h : std::exchange(view->handlers, {})) release(h.handler);
  if (Obj* d = std::exchange(view->download, nullptr)) releaseObj(d);
  if (Obj* c = std::exchange(view->core, nullptr)) releaseObj(c);
  if (Obj* s = std::exchange(view->settings, nullptr)) releaseObj(s);
}

HRESULT addHandler(Obj* self, const char* event, Raw handler, std::int64_t* token) {
  View* view = viewOf(self);
  if (!view || !handler || !token) return E_INVALIDARG;
  if (!usable(self, (std::string("add_") + event).c_str())) return E_FAIL;
  addRef(handler);
  *token = view->nextToken++;
  view->handlers.push_back({event, *token, handler});
  view->log(std::string("add_") + event);
  return S_OK;
}
HRESULT removeHandler(Obj* self, const char* event, std::int64_t token) {
  View* view = viewOf(self);
  if (!view) return E_INVALIDARG;
  view->log(std::string("remove_") + event);
  for (auto it = view->handlers.begin(); it != view->handlers.end(); ++it)
    if (it->event == event && it->token == token) {
      const Raw h = it->handler;
      view->handlers.erase(it);
      release(h);
      break;
    }
  return S_OK;
}

#define QUV_EVENT(name, event)                                                       \
  HRESULT STDMETHODCALLTYPE add##name(Obj* self, Raw handler, std::int64_t* token) { \
    return addHandler(self, event, handler, token);                                  \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE remove##name(Obj* self, std::int64_t token) {            \
    return removeHandler(self, event, token);                                        \
  }
QUV_EVENT(NavigationStarting, "NavigationStarting")
QUV_EVENT(NavigationCompleted, "NavigationCompleted")
QUV_EVENT(NewWindowRequested, "NewWindowRequested")
QUV_EVENT(DocumentTitleChanged, "DocumentTitleChanged")
QUV_EVENT(WebMessageReceived, "WebMessageReceived")
QUV_EVENT(ProcessFailed, "ProcessFailed")
QUV_EVENT(FullScreen, "ContainsFullScreenElementChanged")
QUV_EVENT(DownloadStarting, "DownloadStarting")
QUV_EVENT(AcceleratorKeyPressed, "AcceleratorKeyPressed")
#undef QUV_EVENT

// --- Settings ---------------------------------------------------------------------------------

#define QUV_BOOL_SETTING(fn, label)                                              \
  HRESULT STDMETHODCALLTYPE fn(Obj* self, BOOL value) {                          \
    if (!usable(self, "settings." label)) return E_FAIL;                         \
    viewOf(self)->log(std::string("settings." label " ") + (value ? "1" : "0")); \
    return S_OK;                                                                 \
  }
QUV_BOOL_SETTING(putWebMessages, "IsWebMessageEnabled")
QUV_BOOL_SETTING(putStatusBar, "IsStatusBarEnabled")
QUV_BOOL_SETTING(putDevTools, "AreDevToolsEnabled")
QUV_BOOL_SETTING(putContextMenus, "AreDefaultContextMenusEnabled")
QUV_BOOL_SETTING(putHostObjects, "AreHostObjectsAllowed")
QUV_BOOL_SETTING(putZoomControl, "IsZoomControlEnabled")
QUV_BOOL_SETTING(putErrorPage, "IsBuiltInErrorPageEnabled")
#undef QUV_BOOL_SETTING

HRESULT STDMETHODCALLTYPE getUserAgent(Obj* self, LPWSTR* out) {
  if (!out) return E_POINTER;
  if (!usable(self, "settings.get_UserAgent")) return E_FAIL;
  View* view = viewOf(self);
  *out = dup(view->page ? Wide(view->page->UserAgent()) : view->agent);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putUserAgent(Obj* self, LPCWSTR agent) {
  if (!usable(self, "settings.put_UserAgent")) return E_FAIL;
  viewOf(self)->agent = agent ? agent : L"";
  viewOf(self)->log("settings.UserAgent " + Narrow(agent));
  if (auto& page = viewOf(self)->page) page->SetUserAgent(Narrow(agent ? agent : L""));
  return S_OK;
}

Obj* makeSettings(const std::shared_ptr<View>& view, bool two) {
  Obj* s = two ? make("settings", 23, {kSettings, kSettings2}) : make("settings", 21, {kSettings});
  s->view = view;
  put(s, 6, &putWebMessages);
  put(s, 10, &putStatusBar);
  put(s, 12, &putDevTools);
  put(s, 14, &putContextMenus);
  put(s, 16, &putHostObjects);
  put(s, 18, &putZoomControl);
  put(s, 20, &putErrorPage);
  if (two) {
    put(s, 21, &getUserAgent);
    put(s, 22, &putUserAgent);
  }
  return s;
}

// --- Event arguments --------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE argsUri(Obj* a, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = dup(a->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsUser(Obj* a, BOOL* out) {
  if (!out) return E_POINTER;
  *out = a->user;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsPutCancel(Obj* a, BOOL v) {
  logLine(a->name + ".put_Cancel " + (v ? "1" : "0"));
  a->cancel = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsPutHandled(Obj* a, BOOL v) {
  logLine(a->name + ".put_Handled " + (v ? "1" : "0"));
  a->handled = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsSuccess(Obj* a, BOOL* out) {
  if (!out) return E_POINTER;
  *out = a->success;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsNumber(Obj* a, int* out) {
  if (!out) return E_POINTER;
  *out = a->number;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsKey(Obj* a, UINT* out) {
  if (!out) return E_POINTER;
  *out = a->key;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsText(Obj* a, LPWSTR* out) {  // the message's source
  if (!out) return E_POINTER;
  *out = dup(a->text);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsMessageJson(Obj* a, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = dup(a->isString ? L"\"" + a->path + L"\"" : a->path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsMessageString(Obj* a, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!a->isString) return E_INVALIDARG;
  *out = dup(a->path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsPath(Obj* a, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = dup(a->path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE argsOperation(Obj* a, Obj** out) {
  if (!out) return E_POINTER;
  *out = a->op;
  if (a->op) ++a->op->refs;
  return a->op ? S_OK : E_FAIL;
}

// --- Downloads --------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE downloadAddState(Obj* o, Raw handler, std::int64_t* token) {
  if (!handler || !token) return E_INVALIDARG;
  addRef(handler);
  *token = o->download->nextToken++;
  o->download->handlers.push_back({"StateChanged", *token, handler});
  logLine("download.add_StateChanged");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE downloadRemoveState(Obj* o, std::int64_t token) {
  logLine("download.remove_StateChanged");
  auto& hs = o->download->handlers;
  for (auto it = hs.begin(); it != hs.end(); ++it)
    if (it->token == token) {
      const Raw h = it->handler;
      hs.erase(it);
      release(h);
      break;
    }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE downloadUri(Obj* o, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = dup(o->download->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE downloadPath(Obj* o, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = dup(o->download->path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE downloadState(Obj* o, int* out) {
  if (!out) return E_POINTER;
  *out = o->download->state;
  return S_OK;
}

Obj* makeDownload(const std::wstring& uri, const std::wstring& path) {
  Obj* d = make("download", 22, {kDownloadOperation});
  d->download = std::make_shared<Download>();
  d->download->uri = uri;
  d->download->path = path;
  auto state = d->download;
  d->onFreed = [state] {
    for (Handler& h : std::exchange(state->handlers, {})) release(h.handler);
  };
  put(d, 7, &downloadAddState);
  put(d, 8, &downloadRemoveState);
  put(d, 9, &downloadUri);
  put(d, 15, &downloadPath);
  put(d, 16, &downloadState);
  return d;
}

// --- The core view ----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE getSettings(Obj* self, Obj** out) {
  if (!out) return E_POINTER;
  if (!usable(self, "core.get_Settings")) return E_FAIL;
  View* view = viewOf(self);
  ++view->settings->refs;
  *out = view->settings;
  view->log("core.get_Settings");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getSource(Obj* self, LPWSTR* out) {
  if (!out) return E_POINTER;
  if (!usable(self, "core.get_Source")) return E_FAIL;
  View* view = viewOf(self);
  if (view->page) {
    // A page given as text shows as about:blank, as in the scripted mode.
    const std::string source = view->page->Source();
    *out = dup(source.starts_with("data:") ? L"about:blank" : Wide(source));
    return S_OK;
  }
  *out = dup(view->source);
  return S_OK;
}
std::string base64(const std::string& in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

LRESULT navigationStarting(View* view, const std::wstring& uri, bool user);
void navigationCompleted(View* view, bool success, int status);

// A navigation as the runtime makes one, after the call that asked for it: NavigationStarting
// (the program may cancel it), then NavigationCompleted, cancelled (14) or successful; the page
// is blank. A page given as text starts as its data: address and shows as about:blank.
void navigateLater(const std::shared_ptr<View>& view, std::wstring uri, bool text) {
  later([view, uri = std::move(uri), text] {
    if (view->closed) return;
    const LRESULT cancelled = navigationStarting(view.get(), uri, false);
    if (view->closed) return;
    if (cancelled) return navigationCompleted(view.get(), false, 14);
    view->source = text ? L"about:blank" : uri;
    navigationCompleted(view.get(), true, 0);
  });
}

HRESULT STDMETHODCALLTYPE navigate(Obj* self, LPCWSTR uri) {
  if (!usable(self, "core.Navigate")) return E_FAIL;
  viewOf(self)->log("core.Navigate " + Narrow(uri));
  if (auto& page = viewOf(self)->page)
    page->Navigate(Narrow(uri ? uri : L""));
  else
    navigateLater(self->view, uri ? uri : L"", false);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigateToString(Obj* self, LPCWSTR html) {
  if (!usable(self, "core.NavigateToString")) return E_FAIL;
  // The page itself, for the tests that look at what was carried.
  const std::string page = Narrow(html);
  viewOf(self)->log("core.NavigateToString " + oneLine(page));
  if (auto& drawn = viewOf(self)->page) {
    drawn->NavigateToString(page);
    return S_OK;
  }
  navigateLater(self->view, Wide("data:text/html;charset=utf-8;base64," + base64(page)), true);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addScript(Obj* self, LPCWSTR script, Raw done) {
  if (!usable(self, "core.AddScriptToExecuteOnDocumentCreated")) return E_FAIL;
  viewOf(self)->log("core.AddScriptToExecuteOnDocumentCreated " + oneLine(Narrow(script)));
  if (auto& page = viewOf(self)->page) page->AddScript(Narrow(script ? script : L""));
  if (done) {
    addRef(done);
    later([done] {
      invokeCompletion(done, S_OK, L"script1");
      release(done);
    });
  }
  return S_OK;
}
// Evaluates nothing: the result is the script's text as a JSON string, and a script that is
// exactly "fail" fails.
HRESULT STDMETHODCALLTYPE executeScript(Obj* self, LPCWSTR script, Raw done) {
  if (!usable(self, "core.ExecuteScript")) return E_FAIL;
  const std::wstring text = script ? script : L"";
  viewOf(self)->log("core.ExecuteScript " + oneLine(Narrow(text)));
  if (auto& page = viewOf(self)->page) {
    if (done) addRef(done);
    page->Eval(Narrow(text), [done](const std::string& json) {
      if (!done) return;
      invokeCompletion(done, S_OK, Wide(json).c_str());
      release(done);
    });
    return S_OK;
  }
  if (done) {
    addRef(done);
    later([done, text] {
      if (text == L"fail") {
        invokeCompletion(done, E_FAIL, nullptr);
      } else {
        const std::wstring json = L"\"" + text + L"\"";
        invokeCompletion(done, S_OK, json.c_str());
      }
      release(done);
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE reload(Obj* self) {
  if (!usable(self, "core.Reload")) return E_FAIL;
  viewOf(self)->log("core.Reload");
  if (auto& page = viewOf(self)->page) {
    page->Reload();
    return S_OK;
  }
  navigateLater(self->view, viewOf(self)->source, false);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE postString(Obj* self, LPCWSTR text) {
  if (!usable(self, "core.PostWebMessageAsString")) return E_FAIL;
  viewOf(self)->log("core.PostWebMessageAsString " + oneLine(Narrow(text), 2000));
  if (auto& page = viewOf(self)->page) page->Post(Narrow(text ? text : L""));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE stop(Obj* self) {
  if (!usable(self, "core.Stop")) return E_FAIL;
  viewOf(self)->log("core.Stop");
  if (auto& page = viewOf(self)->page) page->Stop();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getTitle(Obj* self, LPWSTR* out) {
  if (!out) return E_POINTER;
  if (!usable(self, "core.get_DocumentTitle")) return E_FAIL;
  *out = dup(viewOf(self)->title);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getFullScreen(Obj* self, BOOL* out) {
  if (!out) return E_POINTER;
  if (!usable(self, "core.get_ContainsFullScreenElement")) return E_FAIL;
  *out = viewOf(self)->fullscreen;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE cookiesDeleteAll(Obj* self) {
  logLine(self->name + ".DeleteAllCookies");
  if (View* view = viewOf(self); view && !view->closed && view->page) view->page->DeleteAllCookies();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getCookieManager(Obj* self, Obj** out) {
  if (!out) return E_POINTER;
  if (!usable(self, "core.get_CookieManager")) return E_FAIL;
  Obj* m = make(viewOf(self)->name + " cookies", 11, {kCookieManager});
  m->view = self->view;
  put(m, 10, &cookiesDeleteAll);
  *out = m;
  return S_OK;
}

Obj* makeCore(const std::shared_ptr<View>& view, bool four) {
  Obj* c = four ? make("core", 77, {kCore, kCore2, kCore3, kCore4}) : make("core", 61, {kCore});
  c->view = view;
  put(c, 3, &getSettings);
  put(c, 4, &getSource);
  put(c, 5, &navigate);
  put(c, 6, &navigateToString);
  put(c, 7, &addNavigationStarting);
  put(c, 8, &removeNavigationStarting);
  put(c, 15, &addNavigationCompleted);
  put(c, 16, &removeNavigationCompleted);
  put(c, 25, &addProcessFailed);
  put(c, 26, &removeProcessFailed);
  put(c, 27, &addScript);
  put(c, 29, &executeScript);
  put(c, 31, &reload);
  put(c, 33, &postString);
  put(c, 34, &addWebMessageReceived);
  put(c, 35, &removeWebMessageReceived);
  put(c, 43, &stop);
  put(c, 44, &addNewWindowRequested);
  put(c, 45, &removeNewWindowRequested);
  put(c, 46, &addDocumentTitleChanged);
  put(c, 47, &removeDocumentTitleChanged);
  put(c, 48, &getTitle);
  put(c, 52, &addFullScreen);
  put(c, 53, &removeFullScreen);
  put(c, 54, &getFullScreen);
  if (four) {
    put(c, 66, &getCookieManager);
    put(c, 75, &addDownloadStarting);
    put(c, 76, &removeDownloadStarting);
  }
  return c;
}

// --- The controller ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE putVisible(Obj* self, BOOL visible) {
  if (!usable(self, "controller.put_IsVisible")) return E_FAIL;
  View* view = viewOf(self);
  view->log(std::string("controller.IsVisible ") + (visible ? "1" : "0"));
  if (view->wnd) ShowWindow(view->wnd, visible ? SW_SHOWNA : SW_HIDE);
  if (view->page) view->page->SetVisible(visible != FALSE);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putBounds(Obj* self, RECT r) {
  if (!usable(self, "controller.put_Bounds")) return E_FAIL;
  View* view = viewOf(self);
  view->log("controller.Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
            std::to_string(r.right) + " " + std::to_string(r.bottom));
  if (view->wnd) MoveWindow(view->wnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  if (view->page) view->page->Resized();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getZoom(Obj* self, double* out) {
  if (!out) return E_POINTER;
  if (!usable(self, "controller.get_ZoomFactor")) return E_FAIL;
  // Not 1 in the scripted mode, so that a test sees the program use it; a page is unzoomed.
  *out = viewOf(self)->page ? 1.0 : 1.25;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE moveFocus(Obj* self, int reason) {
  if (!usable(self, "controller.MoveFocus")) return E_FAIL;
  viewOf(self)->log("controller.MoveFocus " + std::to_string(reason));
  if (auto& page = viewOf(self)->page) page->Focus();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE parentMoved(Obj* self) {
  if (!usable(self, "controller.NotifyParentWindowPositionChanged")) return E_FAIL;
  viewOf(self)->log("controller.NotifyParentWindowPositionChanged");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE closeController(Obj* self) {
  if (!usable(self, "controller.Close")) return E_FAIL;
  viewOf(self)->log("controller.Close");
  closeView(viewOf(self));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getCore(Obj* self, Obj** out) {
  if (!out) return E_POINTER;
  if (!usable(self, "controller.get_CoreWebView2")) return E_FAIL;
  View* view = viewOf(self);
  ++view->core->refs;
  *out = view->core;
  view->log("controller.get_CoreWebView2");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putBackground(Obj* self, std::uint32_t argb) {
  if (!usable(self, "controller.put_DefaultBackgroundColor")) return E_FAIL;
  View* view = viewOf(self);
  // Four bytes by value, alpha first in memory.
  const BYTE a = argb & 0xFF, r = (argb >> 8) & 0xFF, g = (argb >> 16) & 0xFF, b = argb >> 24;
  char line[64];
  std::snprintf(line, sizeof line, "controller.DefaultBackgroundColor %02X%02X%02X%02X", a, r, g,
                b);
  view->log(line);
  view->background = RGB(r, g, b);
  if (view->page) view->page->SetBackground(view->background);
  if (view->wnd) InvalidateRect(view->wnd, nullptr, TRUE);
  return S_OK;
}

Obj* makeController(const std::shared_ptr<View>& view) {
  Obj* c = make("controller", 28, {kController, kController2});
  c->view = view;
  put(c, 4, &putVisible);
  put(c, 6, &putBounds);
  put(c, 7, &getZoom);
  put(c, 12, &moveFocus);
  put(c, 19, &addAcceleratorKeyPressed);
  put(c, 20, &removeAcceleratorKeyPressed);
  put(c, 23, &parentMoved);
  put(c, 24, &closeController);
  put(c, 25, &getCore);
  put(c, 27, &putBackground);
  // The program's last reference gone: the view closes, as the runtime's does.
  View* raw = view.get();
  c->onFreed = [raw] {
    raw->controller = nullptr;
    closeView(raw);
  };
  return c;
}

// --- A test's commands ------------------------------------------------------------------------

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

LRESULT navigationStarting(View* view, const std::wstring& uri, bool user) {
  Obj* a = make("navigation-starting", 10, {kNavigationStarting});
  a->uri = uri;
  a->user = user;
  put(a, 3, &argsUri);
  put(a, 4, &argsUser);
  put(a, 8, &argsPutCancel);
  fire(view->handlers, "NavigationStarting", view->core, a);
  const LRESULT cancelled = a->cancel ? 1 : 0;
  releaseObj(a);
  return cancelled;
}

void navigationCompleted(View* view, bool success, int status) {
  Obj* a = make("navigation-completed", 6, {kNavigationCompleted});
  a->success = success;
  a->number = status;
  put(a, 3, &argsSuccess);
  put(a, 4, &argsNumber);
  fire(view->handlers, "NavigationCompleted", view->core, a);
  releaseObj(a);
}

// Fires one event at a view; the answer is whether the program cancelled or handled it.
LRESULT command(View* view, const std::string& line) {
  const std::vector<std::string> f = fields(line);
  const auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  const auto num = [&](std::size_t i) { return std::atoi(arg(i).c_str()); };
  if (view->closed) return -1;
  if (view->page) {
    // A drawn page's events are its own: no other process makes them up. A test stand may read
    // the page, the answer in the log ("view1 eval <JSON>").
    if (f[0] != "eval" || !view->env->scenario.probe) return -1;
    view->log("command eval");
    std::string name = view->name;
    view->page->Eval(arg(1), [name](const std::string& json) {
      logLine(name + " eval " + oneLine(json, 2000));
    });
    return 1;
  }
  view->log("command " + f[0]);
  Obj* core = view->core;
  const auto fireArgs = [&](const char* event, Obj* args, Raw sender) {
    fire(view->handlers, event, sender, args);
    const LRESULT answer = args->cancel || args->handled ? 1 : 0;
    releaseObj(args);
    return answer;
  };
  if (f[0] == "navigation-starting") {  // uri, user: the page's own navigation
    const std::wstring uri = Wide(arg(1));
    const LRESULT cancelled = navigationStarting(view, uri, num(2) != 0);
    if (!cancelled && !view->closed) view->source = uri;
    return cancelled;
  }
  if (f[0] == "navigation-completed") {  // success, web error status
    navigationCompleted(view, num(1) != 0, num(2));
    return 0;
  }
  if (f[0] == "new-window") {  // uri, user
    Obj* a = make("new-window", 11, {kNewWindowRequested});
    a->uri = Wide(arg(1));
    a->user = num(2) != 0;
    put(a, 3, &argsUri);
    put(a, 6, &argsPutHandled);
    put(a, 8, &argsUser);
    return fireArgs("NewWindowRequested", a, core);
  }
  if (f[0] == "title") {  // text
    view->title = Wide(arg(1));
    fire(view->handlers, "DocumentTitleChanged", core, nullptr);
    return 0;
  }
  if (f[0] == "message" || f[0] == "message-json") {  // source, text (or JSON)
    Obj* a = make("message", 6, {kWebMessageReceived});
    a->text = Wide(arg(1));
    a->path = Wide(arg(2));
    a->isString = f[0] == "message";
    put(a, 3, &argsText);
    put(a, 4, &argsMessageJson);
    put(a, 5, &argsMessageString);
    return fireArgs("WebMessageReceived", a, core);
  }
  if (f[0] == "process-failed") {  // kind
    const int kind = num(1);
    // The browser process serves every view of its environment: each gets its own report.
    std::vector<std::shared_ptr<View>> reached;
    if (kind == 0) {
      for (auto& w : view->env->views)
        if (auto v = w.lock(); v && !v->closed) reached.push_back(v);
    } else {
      for (auto& w : view->env->views)
        if (auto v = w.lock(); v.get() == view) reached.push_back(v);
    }
    for (auto& v : reached) {
      if (v->closed) continue;
      Obj* a = make("process-failed", 4, {kProcessFailed});
      a->number = kind;
      put(a, 3, &argsNumber);
      fire(v->handlers, "ProcessFailed", v->core, a);
      releaseObj(a);
    }
    return 0;
  }
  if (f[0] == "key") {  // kind, virtual key
    Obj* a = make("key", 9, {kAcceleratorKey});
    a->number = num(1);
    a->key = static_cast<UINT>(num(2));
    put(a, 3, &argsNumber);
    put(a, 4, &argsKey);
    put(a, 8, &argsPutHandled);
    return fireArgs("AcceleratorKeyPressed", a, view->controller);
  }
  if (f[0] == "fullscreen") {  // 0 or 1
    view->fullscreen = num(1) != 0;
    fire(view->handlers, "ContainsFullScreenElementChanged", core, nullptr);
    return 0;
  }
  if (f[0] == "download") {  // uri, result path
    Obj* op = makeDownload(Wide(arg(1)), Wide(arg(2)));
    if (Obj* old = std::exchange(view->download, op)) releaseObj(old);
    Obj* a = make("download-starting", 11, {kDownloadStarting});
    a->op = op;
    ++op->refs;
    a->path = Wide(arg(2));
    put(a, 3, &argsOperation);
    put(a, 5, &argsPutCancel);
    put(a, 6, &argsPath);
    put(a, 9, &argsPutHandled);
    return fireArgs("DownloadStarting", a, core);
  }
  if (f[0] == "download-state") {  // 1 interrupted, 2 completed
    Obj* op = view->download;
    if (!op) return -1;
    op->download->state = num(1);
    ++op->refs;
    fire(op->download->handlers, "StateChanged", op, nullptr);
    releaseObj(op);
    return 0;
  }
  view->log("unknown command");
  return -1;
}

constexpr ULONG_PTR kCommand = 0x51;
constexpr DWORD kMostCommand = 1 << 20;

// A drawn view's page events, raised as the runtime raises them. Each reaches the view only
// while it is open; the page holds them, the view holds the page, so they hold the view weakly.
drawing::PageEvents pageEvents(const std::shared_ptr<View>& shared) {
  const std::weak_ptr<View> weak = shared;
  const auto open = [weak]() -> std::shared_ptr<View> {
    auto view = weak.lock();
    return view && !view->closed ? view : nullptr;
  };
  drawing::PageEvents e;
  e.navigationStarting = [open](const std::string& uri, bool user) {
    auto view = open();
    return view && navigationStarting(view.get(), Wide(uri), user) != 0;
  };
  e.navigationCompleted = [open](bool success, int status) {
    if (auto view = open()) navigationCompleted(view.get(), success, status);
  };
  e.newWindow = [open](const std::string& uri, bool user) {
    auto view = open();
    if (!view) return false;
    Obj* a = make("new-window", 11, {kNewWindowRequested});
    a->uri = Wide(uri);
    a->user = user;
    put(a, 3, &argsUri);
    put(a, 6, &argsPutHandled);
    put(a, 8, &argsUser);
    fire(view->handlers, "NewWindowRequested", view->core, a);
    const bool handled = a->handled;
    releaseObj(a);
    return handled;
  };
  e.title = [open](const std::string& title) {
    if (auto view = open()) {
      view->title = Wide(title);
      fire(view->handlers, "DocumentTitleChanged", view->core, nullptr);
    }
  };
  e.message = [open](const std::string& text, const std::string& source) {
    auto view = open();
    if (!view) return;
    view->log("message " + oneLine(text, 2000));
    Obj* a = make("message", 6, {kWebMessageReceived});
    a->text = Wide(source);
    a->path = Wide(text);
    put(a, 3, &argsText);
    put(a, 4, &argsMessageJson);
    put(a, 5, &argsMessageString);
    fire(view->handlers, "WebMessageReceived", view->core, a);
    releaseObj(a);
  };
  e.processFailed = [open](int kind) {
    auto view = open();
    if (!view) return;
    view->log("process-failed " + std::to_string(kind));
    Obj* a = make("process-failed", 4, {kProcessFailed});
    a->number = kind;
    put(a, 3, &argsNumber);
    fire(view->handlers, "ProcessFailed", view->core, a);
    releaseObj(a);
  };
  e.fullscreen = [open](bool on) {
    if (auto view = open()) {
      view->fullscreen = on;
      fire(view->handlers, "ContainsFullScreenElementChanged", view->core, nullptr);
    }
  };
  e.acceleratorKey = [open](int kind, std::uint32_t key) {
    auto view = open();
    if (!view || !view->controller) return false;
    Obj* a = make("key", 9, {kAcceleratorKey});
    a->number = kind;
    a->key = key;
    put(a, 3, &argsNumber);
    put(a, 4, &argsKey);
    put(a, 8, &argsPutHandled);
    fire(view->handlers, "AcceleratorKeyPressed", view->controller, a);
    const bool handled = a->handled;
    releaseObj(a);
    return handled;
  };
  e.download = [open](const std::string& uri, const std::string& path) {
    drawing::DownloadAnswer answer;
    auto view = open();
    if (!view) return answer;
    Obj* op = makeDownload(Wide(uri), Wide(path));
    if (Obj* old = std::exchange(view->download, op)) releaseObj(old);
    Obj* a = make("download-starting", 11, {kDownloadStarting});
    a->op = op;
    ++op->refs;
    a->path = Wide(path);
    put(a, 3, &argsOperation);
    put(a, 5, &argsPutCancel);
    put(a, 6, &argsPath);
    put(a, 9, &argsPutHandled);
    fire(view->handlers, "DownloadStarting", view->core, a);
    answer.handled = a->handled;
    releaseObj(a);
    // The operation is the view's until it closes; its end is told while it is.
    const std::weak_ptr<View> weak = view;
    ++op->refs;
    answer.done = [weak, op](const std::string& path, bool completed) {
      if (auto v = weak.lock(); v && !v->closed && v->download == op) {
        op->download->path = Wide(path);
        op->download->state = completed ? 2 : 1;
        fire(op->download->handlers, "StateChanged", op, nullptr);
      }
      releaseObj(op);
    };
    return answer;
  };
  e.firstFrame = [open](int width, int height) {
    if (auto view = open())
      view->log("first frame " + std::to_string(width) + "x" + std::to_string(height));
  };
  return e;
}

LRESULT CALLBACK viewProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (view && view->page) {
    // Held: what the page raises may close the view.
    const std::shared_ptr<drawing::Page> page = view->page;
    LRESULT result = 0;
    if (page->Message(w, m, wp, lp, result)) return result;
  }
  switch (m) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(w, &r);
      HBRUSH b = CreateSolidBrush(view ? view->background : RGB(255, 255, 255));
      FillRect(reinterpret_cast<HDC>(wp), &r, b);
      DeleteObject(b);
      return 1;
    }
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (!view || !data || data->dwData != kCommand || data->cbData > kMostCommand ||
          (data->cbData && !data->lpData))
        return -1;
      return command(view, std::string(static_cast<const char*>(data->lpData), data->cbData));
    }
    case WM_NCDESTROY:
      if (view) view->wnd = nullptr;
      SetWindowLongPtrW(w, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// --- The environment --------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE createController(Obj* self, HWND parent, Raw done) {
  logLine("environment.CreateCoreWebView2Controller");
  if (!done) return E_POINTER;
  addRef(done);
  std::shared_ptr<EnvState> env = self->env;
  later([parent, done, env] {
    const auto finish = [done](HRESULT hr, Obj* controller) {
      invokeCompletion(done, hr, controller);
      release(done);
    };
    if (!IsWindow(parent)) {
      logLine("controller creation: the parent window is gone");
      return finish(E_ABORT, nullptr);
    }
    if (env->scenario.text != countedScenario) {
      countedScenario = env->scenario.text;
      controllerFailuresLeft = env->scenario.controllerFailures;
    }
    if (controllerFailuresLeft > 0) {
      --controllerFailuresLeft;
      logLine("controller creation fails " + hex(env->scenario.controllerFails));
      return finish(env->scenario.controllerFails, nullptr);
    }
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc{};
      wc.style = CS_DBLCLKS;  // a drawn page's double clicks
      wc.lpfnWndProc = viewProc;
      wc.hInstance = ThisLibrary();
      wc.lpszClassName = L"QuvWebViewStandIn";
      RegisterClassW(&wc);
      registered = true;
    }
    auto view = std::make_shared<View>();
    view->name = "view" + std::to_string(nextViewNumber++);
    view->env = env;
    env->views.push_back(view);
    view->wnd = CreateWindowExW(0, L"QuvWebViewStandIn", Wide(view->name).c_str(),
                                WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                                ThisLibrary(), nullptr);
    SetWindowLongPtrW(view->wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
    const auto complete = [view, env, finish] {
      view->settings = makeSettings(view, env->scenario.settings2);
      view->core = makeCore(view, env->scenario.core4);
      Obj* controller = makeController(view);
      view->controller = controller;
      view->log("made");
      finish(S_OK, controller);
      releaseObj(controller);  // the program took its own reference
    };
    if (!env->browser) return complete();
    // Drawing: the controller is there once its page is.
    drawing::NewPage(env->browser, view->wnd, view->background, pageEvents(view),
                     [view, parent, complete, finish](std::shared_ptr<drawing::Page> page,
                                                      HRESULT hr) {
                       if (SUCCEEDED(hr) && (!view->wnd || !IsWindow(parent))) hr = E_ABORT;
                       if (FAILED(hr)) {
                         if (page) page->Close();
                         view->log("page failed " + hex(hr));
                         view->closed = true;
                         if (view->wnd) DestroyWindow(view->wnd);
                         return finish(hr, nullptr);
                       }
                       view->page = std::move(page);
                       complete();
                     });
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE browserVersion(Obj*, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = dup(L"120.0.0.0 stand-in");
  return S_OK;
}

}  // namespace

// --- The exports ------------------------------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return liveObjects == 0 && !standin::Queued() && !drawing::Busy() ? S_OK : S_FALSE;
}

// Unloaded by its host: the window classes go with it, so that a later load registers its own
// window procedures rather than finding the old, unloaded ones.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && !reserved) {
    standin::EndQueue();
    UnregisterClassW(L"QuvWebViewStandIn", ThisLibrary());
  }
  return TRUE;
}

// For the tests in the same process: how many of its objects are alive, and how many of the
// program's handlers are running now.
extern "C" __declspec(dllexport) int QuvStandInLiveObjects() {
  return liveObjects;
}
extern "C" __declspec(dllexport) int QuvStandInHandlerDepth() {
  return inHandler;
}

// The client library's export, as the runtime's loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, int runtimeType,
                                                LPCWSTR userDataFolder, IUnknown* options,
                                                void* done) {
  logLine("CreateWebViewEnvironmentWithOptionsInternal " + std::to_string(checkRunningInstance) +
          " " + std::to_string(runtimeType) + " " + Narrow(userDataFolder));
  if (!done) return E_POINTER;
  auto env = std::make_shared<EnvState>();
  env->scenario = readScenario();
  std::string browserArguments;
  if (options) {
    // The program's options, read through its own getters.
    using Get = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, LPWSTR*);
    void** v = *reinterpret_cast<void***>(options);
    LPWSTR args = nullptr, language = nullptr, target = nullptr;
    reinterpret_cast<Get>(v[3])(options, &args);
    reinterpret_cast<Get>(v[5])(options, &language);
    reinterpret_cast<Get>(v[7])(options, &target);
    logLine("options " + Narrow(args) + " | " + Narrow(language) + " | " + Narrow(target));
    browserArguments = Narrow(args);
    CoTaskMemFree(args);
    CoTaskMemFree(language);
    CoTaskMemFree(target);
  }
  if (FAILED(env->scenario.envRefuses)) {
    logLine("environment refused " + hex(env->scenario.envRefuses));
    return env->scenario.envRefuses;
  }
  addRef(done);
  if (env->scenario.draw) {
    // The environment's browser, its profile in the user data folder as the runtime's is.
    const std::wstring profile = std::wstring(userDataFolder ? userDataFolder : L"") + L"\\EBWebView";
    const HRESULT started = drawing::StartBrowser(profile, browserArguments, [done, env](
        std::shared_ptr<drawing::Browser> browser, HRESULT hr) {
      if (FAILED(hr)) {
        logLine("browser fails " + hex(hr));
        invokeCompletion(done, hr, nullptr);
        release(done);
        return;
      }
      logLine("browser started");
      env->browser = std::move(browser);
      Obj* e = make("environment", 8, {kEnvironment});
      e->env = env;
      put(e, 3, &createController);
      put(e, 5, &browserVersion);
      invokeCompletion(done, S_OK, e);
      releaseObj(e);
      release(done);
    });
    if (FAILED(started)) {
      logLine("browser refused " + hex(started));
      release(done);
      return started;
    }
    return S_OK;
  }
  later([done, env] {
    if (FAILED(env->scenario.envFails)) {
      logLine("environment fails " + hex(env->scenario.envFails));
      invokeCompletion(done, env->scenario.envFails, nullptr);
      release(done);
      return;
    }
    Obj* e = make("environment", 8, {kEnvironment});
    e->env = env;
    put(e, 3, &createController);
    put(e, 5, &browserVersion);
    invokeCompletion(done, S_OK, e);
    releaseObj(e);
    release(done);
  });
  return S_OK;
}
