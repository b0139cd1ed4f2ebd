// The stand-in of the runtime vendor's loader library (WebView2Loader.dll), which an installer
// may put beside the program: its two exports over the stand-in runtime's client library, which
// the Windows build puts in ..\webview-standin\EBWebView\x64 from this library's folder. Its calls
// go to the stand-in's log; the scenario word "loader-none" makes it find no runtime.
// clang-format off
#include <windows.h>
#include <unknwn.h>
// clang-format on

#include <cstdio>
#include <string>

#include "library.hpp"

namespace {

using standin::EnvVar;
using standin::LibraryFolder;
using standin::Narrow;

void logLine(const std::string& line) {
  std::wstring path = EnvVar(L"QUV_WEBVIEW_STANDIN_LOG");
  if (path.empty()) path = LibraryFolder() + L"calls.log";
  FILE* f = _wfopen(path.c_str(), L"ab");
  if (!f) return;
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

bool none() {
  return EnvVar(L"QUV_WEBVIEW_STANDIN").find(L"loader-none") != std::wstring::npos;
}

constexpr GUID kEnvironment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};

using Raw = void*;
void** vtableOf(Raw o) {
  return *static_cast<void***>(o);
}

// The completion the loader hands the runtime: it queries the runtime's object for the
// environment and passes that to the program's completion, as the vendor's loader does.
struct Relay {
  void** v;
  LONG refs = 1;
  Raw program;  // the program's completion, one reference
};

HRESULT STDMETHODCALLTYPE relayQuery(Relay* r, REFIID, void** out) {
  if (!out) return E_POINTER;
  *out = r;
  ++r->refs;
  return S_OK;
}
ULONG STDMETHODCALLTYPE relayAddRef(Relay* r) {
  return ++r->refs;
}
ULONG STDMETHODCALLTYPE relayRelease(Relay* r) {
  const LONG n = --r->refs;
  if (n == 0) {
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(Raw)>(vtableOf(r->program)[2])(r->program);
    delete r;
  }
  return n;
}
HRESULT STDMETHODCALLTYPE relayInvoke(Relay* r, HRESULT hr, IUnknown* result) {
  void* env = nullptr;
  if (SUCCEEDED(hr) && result) hr = result->QueryInterface(kEnvironment, &env);
  logLine("loader: environment " + std::string(SUCCEEDED(hr) ? "made" : "failed"));
  reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(Raw, HRESULT, Raw)>(vtableOf(r->program)[3])(
      r->program, hr, env);
  if (env) static_cast<IUnknown*>(env)->Release();
  return S_OK;
}
void* relayVtbl[] = {reinterpret_cast<void*>(&relayQuery), reinterpret_cast<void*>(&relayAddRef),
                     reinterpret_cast<void*>(&relayRelease), reinterpret_cast<void*>(&relayInvoke)};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browserFolder, LPWSTR* version) {
  logLine("loader.GetAvailableCoreWebView2BrowserVersionString " + Narrow(browserFolder));
  if (!version) return E_POINTER;
  *version = nullptr;
  if (none()) return S_OK;  // no runtime: no version
  const wchar_t text[] = L"120.0.0.0 stand-in";
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof text));
  if (*version) std::copy(text, text + sizeof text / sizeof text[0], *version);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browserFolder, LPCWSTR userDataFolder,
                                             IUnknown* options, Raw done) {
  logLine("loader.CreateCoreWebView2EnvironmentWithOptions " + Narrow(browserFolder) + " " +
          Narrow(userDataFolder));
  if (!done) return E_POINTER;
  if (none()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const HMODULE runtime = LoadLibraryW(
      (LibraryFolder() + L"..\\webview-standin\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str());
  if (!runtime) return HRESULT_FROM_WIN32(GetLastError());
  using Create = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*, Raw);
  const auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
      GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(Raw)>(vtableOf(done)[1])(done);
  auto* relay = new Relay{relayVtbl, 1, done};
  const HRESULT hr = create(true, 0, userDataFolder, options, relay);
  relayRelease(relay);
  return hr;
}
