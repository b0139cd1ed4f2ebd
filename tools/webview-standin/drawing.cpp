// The drawing mode over the project's Chromium backend (src/webview/cdp*): the browser started as
// a program of this computer's own system (under Wine, Debian's Chromium as a Linux program)
// through tools/webview-standin/browser-guard, which ends it when this process ends; pages
// screencast as JPEG frames, painted scaled into the view's child window; the child's mouse,
// wheel and keys sent to the page.
//
// The page's content is a stranger's (the cinema site): its frames are decoded as JPEG only, by
// WIC, and only up to a fixed size; nothing of a frame's own description sizes a buffer.
#include "drawing.hpp"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <wincodec.h>
#include <windowsx.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "drawing_internal.hpp"
#include "library.hpp"
#include "queue.hpp"
#include "webview/cdp.hpp"
#include "webview/cdp_internal.hpp"

namespace standin::drawing {

namespace wv = quv::webview;

namespace {

// --- The backend's callbacks, brought to the UI thread -----------------------------------------

// The backend posts from its I/O thread; the work runs from the UI thread's message loop.
std::atomic<int> alive{0};  // browsers and pages not yet gone

void post(std::function<void()> fn) {
  Later(std::move(fn));
}

// --- Paths of the browser's own system ----------------------------------------------------------

// Under Wine, the Unix path of a Windows one; empty elsewhere or when it has none.
std::string hostPath(const std::wstring& windowsPath) {
  using Fn = char*(CDECL*)(LPCWSTR);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* unix = fn(windowsPath.c_str());
  if (!unix) return {};
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// --- JPEG frames into a bitmap ------------------------------------------------------------------

template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// A 32-bit top-down bitmap holding the last frame.
struct Canvas {
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  int width = 0, height = 0;
  ~Canvas() { reset(); }
  void reset() {
    if (bitmap) DeleteObject(bitmap);
    bitmap = nullptr;
    bits = nullptr;
    width = height = 0;
  }
  bool size(int w, int h) {
    if (bitmap && w == width && h == height) return true;
    reset();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return false;
    width = w;
    height = h;
    return true;
  }
};

// Decodes the JPEG into the canvas; false (the canvas as it was) for anything else.
bool decodeJpeg(const std::string& bytes, Canvas& canvas) {
  if (bytes.empty() || bytes.size() > internal::kMostFrameBytes) return false;
  static IWICImagingFactory* factory = [] {
    IWICImagingFactory* f = nullptr;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IWICImagingFactory, reinterpret_cast<void**>(&f));
    return f;
  }();
  if (!factory) return false;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICFormatConverter> converter;
  // The JPEG decoder by name: bytes of any other format never reach another decoder.
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(
          reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()))) ||
      FAILED(factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, decoder.out())) ||
      FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)) ||
      FAILED(decoder->GetFrame(0, frame.out())))
    return false;
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h)) || !internal::FrameSizeAllowed(w, h)) return false;
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0, WICBitmapPaletteTypeCustom)))
    return false;
  // Decoded aside first: a frame that fails half-way leaves the last one shown.
  std::vector<BYTE> pixels(static_cast<std::size_t>(w) * h * 4);
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data())))
    return false;
  if (!canvas.size(static_cast<int>(w), static_cast<int>(h))) return false;
  std::copy(pixels.begin(), pixels.end(), static_cast<BYTE*>(canvas.bits));
  return true;
}

// --- Browser and pages ------------------------------------------------------------------------

// The scale from the child's pixels to the page's CSS pixels: the window's DPI over 96.
double cssScale(HWND wnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto dpiFor = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = dpiFor ? dpiFor(wnd) : 96;
  return internal::CssScale(static_cast<int>(dpi));
}

int modifierKeys() {
  int m = 0;
  if (GetKeyState(VK_MENU) < 0) m |= internal::kAlt;
  if (GetKeyState(VK_CONTROL) < 0) m |= internal::kCtrl;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) m |= internal::kMeta;
  if (GetKeyState(VK_SHIFT) < 0) m |= internal::kShift;
  return m;
}

// The one place that speaks the backend's mouse record.
void sendMouse(wv::CdpView& view, internal::Pointer type, int x, int y, internal::Button button,
               int clicks, int modifiers) {
  using In = wv::CdpView::MouseInput;
  In in;
  in.What = type == internal::Pointer::Move   ? In::Type::Move
            : type == internal::Pointer::Down ? In::Type::Down
                                              : In::Type::Up;
  in.Which = button == internal::Button::Left     ? In::Button::Left
             : button == internal::Button::Middle ? In::Button::Middle
             : button == internal::Button::Right  ? In::Button::Right
                                                  : In::Button::None;
  in.X = x;
  in.Y = y;
  in.Clicks = clicks;
  in.Modifiers = modifiers;
  view.Mouse(in);
}

}  // namespace

class Browser {
 public:
  Browser() { ++alive; }
  ~Browser() {
    env.reset();  // closes the browser (waits for it to go)
    if (lock != INVALID_HANDLE_VALUE) {
      // Its guard ends whatever is left of it once the lock is free.
      OVERLAPPED o{};
      UnlockFileEx(lock, 0, 1, 0, &o);
      CloseHandle(lock);
    }
    --alive;
  }
  std::shared_ptr<wv::Env> env;
  HANDLE lock = INVALID_HANDLE_VALUE;
};

namespace {

class DrawnPage final : public Page, public std::enable_shared_from_this<DrawnPage> {
 public:
  DrawnPage(std::shared_ptr<Browser> browser, HWND child, COLORREF background,
            std::shared_ptr<PageEvents> events)
      : browser_(std::move(browser)), child_(child), background_(background),
        events_(std::move(events)) {
    ++alive;
  }
  ~DrawnPage() override {
    Close();
    if (buffer_) DeleteObject(buffer_);
    --alive;
  }

  void Attach(std::shared_ptr<wv::CdpView> view) {
    view_ = std::move(view);
    // Hidden until the program shows it.
    view_->SetVisible(false);
  }

  void Navigate(const std::string& uri) override {
    if (view_) view_->Navigate(uri);
  }
  void NavigateToString(const std::string& html) override {
    if (view_) view_->NavigateToString(html);
  }
  void AddScript(const std::string& script) override {
    if (view_) view_->AddScript(script);
  }
  void Eval(const std::string& script, std::function<void(const std::string&)> done) override {
    if (!view_) {
      if (done) post([done] { done("null"); });
      return;
    }
    (void)view_->Eval(script, std::move(done));
  }
  void Post(const std::string& text) override {
    if (view_) view_->Post(text);
  }
  std::string Source() override { return view_ ? view_->Source() : std::string(); }
  void Reload() override {
    if (view_) view_->Reload();
  }
  void Stop() override {
    if (view_) view_->Stop();
  }
  void Focus() override {
    if (!view_) return;
    SetFocus(child_);
    view_->Focus();
  }
  void DeleteAllCookies() override {
    if (view_) (void)view_->DeleteAllCookies();
  }
  // The backend sets a page's agent only at its creation, before the program asks: the program
  // then sees none and adds no tail.
  void SetUserAgent(const std::string&) override {}
  std::string UserAgent() override { return {}; }
  void SetVisible(bool visible) override {
    if (!view_ || visible == visible_) return;
    visible_ = visible;
    view_->SetVisible(visible);
    if (!visible) {
      view_->StopScreencast();
      return;
    }
    std::weak_ptr<DrawnPage> weak = weak_from_this();
    view_->StartScreencast([weak](const wv::CdpView::Frame& frame) {
      if (auto self = weak.lock()) self->onFrame(frame.Image);
    });
  }
  void SetBackground(COLORREF colour) override {
    background_ = colour;
    InvalidateRect(child_, nullptr, FALSE);
  }
  void Resized() override {
    if (view_) view_->Resize();
    InvalidateRect(child_, nullptr, FALSE);
  }
  void Close() override {
    if (!view_) return;
    if (visible_) view_->StopScreencast();
    view_->Close();
    view_.reset();
  }

  bool Message(HWND wnd, UINT m, WPARAM wp, LPARAM lp, LRESULT& result) override {
    result = 0;
    switch (m) {
      case WM_ERASEBKGND:
        result = 1;  // the paint covers everything
        return true;
      case WM_PAINT:
        paint(wnd);
        return true;
      case WM_MOUSEMOVE:
        mouse(internal::Pointer::Move, heldButton(wp), lp, wp);
        return true;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_MBUTTONDOWN:
      case WM_MBUTTONDBLCLK:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONDBLCLK: {
        // A click takes the focus, as the runtime's view does, and holds the mouse until its up.
        if (GetFocus() != wnd) SetFocus(wnd);
        SetCapture(wnd);
        clicks_ = m == WM_LBUTTONDBLCLK || m == WM_MBUTTONDBLCLK || m == WM_RBUTTONDBLCLK ? 2 : 1;
        mouse(internal::Pointer::Down, buttonOf(m), lp, wp);
        return true;
      }
      case WM_LBUTTONUP:
      case WM_MBUTTONUP:
      case WM_RBUTTONUP:
        mouse(internal::Pointer::Up, buttonOf(m), lp, wp);
        if (!(wp & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) && GetCapture() == wnd) ReleaseCapture();
        return true;
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL: {
        // The wheel's point is on the screen.
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ScreenToClient(wnd, &pt);
        const int delta = GET_WHEEL_DELTA_WPARAM(wp);
        const double scale = cssScale(wnd);
        if (view_) {
          const auto [dx, dy] = internal::WheelDelta(delta, m == WM_MOUSEHWHEEL);
          view_->Wheel(internal::ToCss(pt.x, scale), internal::ToCss(pt.y, scale), dx, dy,
                       modifierKeys());
        }
        return true;
      }
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP: {
        const bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
        const bool system = m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
        const auto vk = static_cast<std::uint32_t>(wp & 0xFF);
        key(down, system, vk);
        // System keys go on to the window's default handling too (Alt+F4 closes its top-level).
        return !system;
      }
      case WM_CHAR:
        typed(static_cast<wchar_t>(wp));
        return true;
    }
    return false;
  }

 private:
  static internal::Button buttonOf(UINT m) {
    switch (m) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_LBUTTONUP: return internal::Button::Left;
      case WM_MBUTTONDOWN:
      case WM_MBUTTONDBLCLK:
      case WM_MBUTTONUP: return internal::Button::Middle;
      default: return internal::Button::Right;
    }
  }
  static internal::Button heldButton(WPARAM wp) {
    if (wp & MK_LBUTTON) return internal::Button::Left;
    if (wp & MK_MBUTTON) return internal::Button::Middle;
    if (wp & MK_RBUTTON) return internal::Button::Right;
    return internal::Button::None;
  }

  void mouse(internal::Pointer type, internal::Button button, LPARAM lp, WPARAM wp) {
    if (!view_) return;
    const double scale = cssScale(child_);
    int modifiers = GetKeyState(VK_MENU) < 0 ? internal::kAlt : 0;
    if (wp & MK_CONTROL) modifiers |= internal::kCtrl;
    if (wp & MK_SHIFT) modifiers |= internal::kShift;
    sendMouse(*view_, type, internal::ToCss(GET_X_LPARAM(lp), scale),
              internal::ToCss(GET_Y_LPARAM(lp), scale), button,
              type == internal::Pointer::Move ? 0 : clicks_, modifiers);
  }

  // The program hears of a key first, as from the runtime's view; what it leaves goes to the
  // page.
  void key(bool down, bool system, std::uint32_t vk) {
    if (!view_) return;
    const int modifiers = modifierKeys();
    if (down) {
      lastKey_ = vk;
      lastModifiers_ = modifiers;
      keyTaken_ = false;
    }
    const bool accelerator = internal::IsAccelerator(
        modifiers, MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) != 0);
    if (accelerator && events_->acceleratorKey) {
      const int kind = (down ? 0 : 1) + (system ? 2 : 0);
      // Held: the program's handler may close the view.
      const auto self = shared_from_this();
      if (events_->acceleratorKey(kind, vk) || !view_) {
        if (down) keyTaken_ = true;
        return;
      }
    }
    view_->Key(down, vk, modifiers);
  }

  // A character the key down before it made (the message loop's translation): typed as it is,
  // unless the key's own event typed it already or the program took that key. A character
  // beyond the first plane comes in two halves.
  void typed(wchar_t c) {
    if (!view_) return;
    std::wstring text(1, c);
    if (IS_HIGH_SURROGATE(c)) {
      highHalf_ = c;
      return;
    }
    if (IS_LOW_SURROGATE(c)) {
      if (!highHalf_) return;
      text.insert(text.begin(), highHalf_);
    }
    highHalf_ = 0;
    if (keyTaken_ || c < 0x20 || c == 0x7F) return;
    if (!quv::webview::cdp_internal::KeyForVirtualKey(lastKey_, lastModifiers_).Text.empty()) return;
    view_->Text(Narrow(text));
  }

  void onFrame(const std::string& jpeg) {
    if (!view_ || !decodeJpeg(jpeg, canvas_)) return;
    InvalidateRect(child_, nullptr, FALSE);
    if (!painted_) {
      // Painted at once, so that the first frame's time is its paint's.
      UpdateWindow(child_);
    }
  }

  // Double-buffered: the frame scaled into a bitmap of the client's size, then copied at once.
  void paint(HWND wnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    RECT r;
    GetClientRect(wnd, &r);
    const int w = std::max<int>(r.right, 1), h = std::max<int>(r.bottom, 1);
    HDC mem = CreateCompatibleDC(dc);
    if (!buffer_ || bufferW_ != w || bufferH_ != h) {
      if (buffer_) DeleteObject(buffer_);
      buffer_ = CreateCompatibleBitmap(dc, w, h);
      bufferW_ = w;
      bufferH_ = h;
    }
    HGDIOBJ old = SelectObject(mem, buffer_);
    HBRUSH brush = CreateSolidBrush(background_);
    FillRect(mem, &r, brush);
    DeleteObject(brush);
    if (canvas_.bitmap) {
      HDC src = CreateCompatibleDC(dc);
      HGDIOBJ oldSrc = SelectObject(src, canvas_.bitmap);
      SetStretchBltMode(mem, HALFTONE);
      SetBrushOrgEx(mem, 0, 0, nullptr);
      StretchBlt(mem, 0, 0, w, h, src, 0, 0, canvas_.width, canvas_.height, SRCCOPY);
      SelectObject(src, oldSrc);
      DeleteDC(src);
    }
    BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    EndPaint(wnd, &ps);
    if (canvas_.bitmap && !painted_) {
      painted_ = true;
      if (events_->firstFrame) events_->firstFrame(canvas_.width, canvas_.height);
    }
  }

  std::shared_ptr<Browser> browser_;  // the page's browser lives while the page does
  std::shared_ptr<wv::CdpView> view_;
  HWND child_;
  COLORREF background_;
  std::shared_ptr<PageEvents> events_;  // shared with the backend's callbacks
  Canvas canvas_;
  HBITMAP buffer_ = nullptr;
  int bufferW_ = 0, bufferH_ = 0;
  int clicks_ = 1;
  std::uint32_t lastKey_ = 0;  // the last key down, and its modifiers
  int lastModifiers_ = 0;
  bool keyTaken_ = false;  // the program handled it
  wchar_t highHalf_ = 0;
  bool visible_ = false;
  bool painted_ = false;
};

// The browser's options: the port transport, the guard as the browser, callbacks posted here,
// and a page's size read from its child window.
wv::CdpOptions browserOptions() {
  wv::CdpOptions o;
  o.Via = wv::CdpOptions::Transport::Port;
  o.BrowserPath = Narrow(LibraryFolder() + L"browser-guard");
  o.Post = [](std::function<void()> fn) { post(std::move(fn)); };
  o.ClientSize = [](quv::platform::Handle child) {
    RECT r{};
    const HWND wnd = reinterpret_cast<HWND>(child);
    GetClientRect(wnd, &r);
    const double scale = cssScale(wnd);
    return std::pair<int, int>(std::max(1, internal::ToCss(r.right, scale)),
                               std::max(1, internal::ToCss(r.bottom, scale)));
  };
  // Inside the web stand-in's harness the browser finds the stand-in's sites and takes its
  // certificate, as the page tests' browser does.
  const auto env = [](const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? Narrow(std::wstring(buf, n)) : std::string();
  };
  if (const std::string rules = env(L"QUV_WEB_RESOLVER_RULES"); !rules.empty())
    o.ExtraArguments.push_back("--host-resolver-rules=" + rules);
  if (const std::string pin = env(L"QUV_WEB_SERVER_SPKI"); !pin.empty())
    o.ExtraArguments.push_back("--ignore-certificate-errors-spki-list=" + pin);
  return o;
}

int nextBrowser = 1;

}  // namespace

HRESULT StartBrowser(const std::wstring& profileFolder, const std::string& arguments,
                     std::function<void(std::shared_ptr<Browser>, HRESULT)> done) {
  StartQueue();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(profileFolder), ec);
  if (hostPath(profileFolder).empty()) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);  // not Wine
  auto browser = std::make_shared<Browser>();
  // The browser is not this process's child: its guard waits for this lock to end it.
  const std::wstring lockFile = profileFolder + L"\\guard-" + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + std::to_wstring(nextBrowser++) + L".lock";
  browser->lock = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  OVERLAPPED o{};
  if (browser->lock == INVALID_HANDLE_VALUE ||
      !LockFileEx(browser->lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o))
    return HRESULT_FROM_WIN32(GetLastError());
  // The guard finds its lock in its environment, as this system names the file.
  const auto setHost = [](const wchar_t* name, const std::string& value) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, w.data(), n);
    SetEnvironmentVariableW(name, w.c_str());
  };
  setHost(L"QUV_GUARD_LOCK", hostPath(lockFile));
  wv::CdpRuntime runtime(browserOptions());
  auto made = runtime.NewEnv(Narrow(profileFolder), arguments,
                             [browser, done](std::shared_ptr<wv::Env> env, const std::string& error) {
                               if (!env || !error.empty()) return done(nullptr, E_FAIL);
                               browser->env = std::move(env);
                               done(browser, S_OK);
                             });
  SetEnvironmentVariableW(L"QUV_GUARD_LOCK", nullptr);
  if (!made) return made.error().NoRuntime ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
  return S_OK;
}

void NewPage(const std::shared_ptr<Browser>& browser, HWND child, COLORREF background,
             PageEvents events, std::function<void(std::shared_ptr<Page>, HRESULT)> done) {
  auto shared = std::make_shared<PageEvents>(std::move(events));
  auto page = std::make_shared<DrawnPage>(browser, child, background, shared);
  // The backend calls these only while its view is open, on this thread (through post).
  wv::Options o;
  o.OnNavigationStarting = [shared](const std::string& uri, bool user) {
    return shared->navigationStarting && shared->navigationStarting(uri, user);
  };
  o.OnNavigationCompleted = [shared](bool success, int status) {
    if (shared->navigationCompleted) shared->navigationCompleted(success, status);
  };
  o.OnNewWindow = [shared](const std::string& uri, bool user) {
    return shared->newWindow && shared->newWindow(uri, user);
  };
  o.OnTitle = [shared](const std::string& title) {
    if (shared->title) shared->title(title);
  };
  o.OnMessage = [shared](const std::string& text, const std::string& source) {
    if (shared->message) shared->message(text, source);
  };
  o.OnProcessFailed = [shared](int kind) {
    if (shared->processFailed) shared->processFailed(kind);
  };
  o.OnFullscreen = [shared](bool on) {
    if (shared->fullscreen) shared->fullscreen(on);
  };
  o.OnDownload = [shared](const std::string& uri, const std::string& path) {
    wv::DownloadAnswer answer;
    if (!shared->download) return answer;
    DownloadAnswer a = shared->download(uri, path);
    answer.Handled = a.handled;
    answer.Done = std::move(a.done);
    return answer;
  };
  // No OnKey: the keys reach the program from the child window, before the page.
  auto made = browser->env->NewView(
      reinterpret_cast<quv::platform::Handle>(child), std::move(o),
      [page, done](std::shared_ptr<wv::WebView> view, const std::string& error) {
        auto cdp = std::dynamic_pointer_cast<wv::CdpView>(view);
        if (!cdp || !error.empty()) {
          if (view) view->Close();
          return done(nullptr, E_FAIL);
        }
        page->Attach(std::move(cdp));
        done(page, S_OK);
      });
  if (!made) post([done] { done(nullptr, E_FAIL); });
}

bool Busy() {
  return alive > 0 || Queued();
}


}  // namespace standin::drawing
