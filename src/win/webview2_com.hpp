// The browser runtime's COM interfaces that the view host uses, declared here from their
// published slot order: each vtable is a struct of function pointers in slot order, a slot the
// program never calls is a plain pointer, and every slot it calls is checked against its number
// below, so that a slip in the order cannot build.
#pragma once

// clang-format off
#include <windows.h>
#include <unknwn.h>
// clang-format on

#include <cstddef>
#include <cstdint>

namespace quv::win::wv2 {

// {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} from its five groups.
constexpr GUID Guid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
                    std::uint64_t e) {
  // The first three groups are stored as integers, while the last eight bytes form a plain array
  // and must be split high byte first. For kIidEnvironment, d = 0xA296 gives A2 96 and e =
  // 0x23436F46A1FC gives 23 43 6F 46 A1 FC. Only the low 48 bits of e are used; higher bits would
  // be dropped silently.
  return GUID{a, b, c,
              {static_cast<BYTE>(d >> 8), static_cast<BYTE>(d), static_cast<BYTE>(e >> 40),
               static_cast<BYTE>(e >> 32), static_cast<BYTE>(e >> 24), static_cast<BYTE>(e >> 16),
               static_cast<BYTE>(e >> 8), static_cast<BYTE>(e)}};
}

// Needed where the runtime's own library creates the environment: its completion result is queried
// for this interface. The loader library's result is used as an Environment directly.
inline constexpr GUID kIidEnvironment = Guid(0xB96D755E, 0x0319, 0x4E92, 0xA296, 0x23436F46A1FC);
// The program's options object answers QueryInterface for this id and IUnknown, and refuses others
// with E_NOINTERFACE.
inline constexpr GUID kIidEnvironmentOptions =
    Guid(0x2FDE08A8, 0x1E9A, 0x4766, 0x8C05, 0x95A9CEB9D1C5);
inline constexpr GUID kIidController = Guid(0x4D00C0D1, 0x9434, 0x4EB6, 0x8078, 0x8697A560334F);
// When the runtime refuses this one, view set-up goes on without setting the background colour.
inline constexpr GUID kIidController2 = Guid(0xC979903E, 0xD4CA, 0x4228, 0x92EB, 0x47EE3FA96EAB);
inline constexpr GUID kIidWebView = Guid(0x76ECEACB, 0x0462, 0x4D94, 0xAC83, 0x423A6793775E);
// Optional for a view: without it there is no download event and DeleteAllCookies returns an
// error, but the rest goes through the base interface.
inline constexpr GUID kIidWebView4 = Guid(0x20D02D59, 0x6DF2, 0x42DC, 0xBD06, 0xF98A694B1302);
inline constexpr GUID kIidSettings = Guid(0xE562E4F0, 0xD7FA, 0x43AC, 0x8D71, 0xC05150499F00);
// Settings2 (the user agent). {FDB5AB74-…} is Settings3's: a runtime offering Settings2 alone
// would seem to have no user-agent setting.
inline constexpr GUID kIidSettings2 = Guid(0xEE9A0F68, 0xF46C, 0x4E32, 0xAC23, 0xEF8CAC224D2A);

// COREWEBVIEW2_COLOR: passed by value, alpha first.
struct Color {
  // The member order is the binary layout. The view host builds Color{255, Red, Green, Blue},
  // where 255 is fully opaque.
  BYTE A, R, G, B;
};
// Under the x64 Windows convention a 4-byte struct travels in a register, but a 3- or 5-byte one
// goes by pointer, so a change of size would change the call itself.
static_assert(sizeof(Color) == 4);

// An event registration: written by add_X.
struct Token {
  // Needed again only to unregister. The view host keeps the token of a download's StateChanged
  // and drops those of the other events, whose handlers stay registered.
  std::int64_t value;
};

// Values of get_KeyEventKind. The view host starts from 0 and returns to it when the read fails,
// so a failed read is passed on as kKeyDown.
inline constexpr int kKeyDown = 0, kKeyUp = 1, kSystemKeyDown = 2, kSystemKeyUp = 3;
inline constexpr int kFocusProgrammatic = 0;
// Values of get_State. The download handler returns on 0 and waits for the next change; 1 and 2
// both end the download, and only 2 is reported as success.
inline constexpr int kDownloadInProgress = 0, kDownloadInterrupted = 1, kDownloadCompleted = 2;
inline constexpr int kBrowserProcessExited = 0;

using Slot = void*;  // a slot the program never calls

// IUnknown's three methods in their fixed order, filling slots 0 to 2. Self gives the explicit
// this parameter the interface's own type, so calls need no cast. The last line has no semicolon;
// the place of use supplies it.
#define QUV_WV2_UNKNOWN(Self)                                                    \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);             \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                                       \
  ULONG(STDMETHODCALLTYPE* Release)(Self*)

// Every object: its vtable pointer first. A concrete interface is Object<ItsVtbl>.
template <class Vtbl>
struct Object {
  // A call names the object twice, as in p->v->Release(p), because the this pointer is an ordinary
  // first argument here. Since this pointer is the first word of the object, the view host can
  // also reinterpret any of these objects as IUnknown to call its first three slots.
  const Vtbl* v;
};

// Declared ahead because the vtables name each other's object types in their signatures. Object
// holds just a pointer to its vtable, so the aliases below work while the vtables are still
// incomplete.
struct EnvironmentVtbl;
struct EnvironmentOptionsVtbl;
struct ControllerVtbl;
struct Controller2Vtbl;
struct WebViewVtbl;
struct WebView4Vtbl;
struct SettingsVtbl;
struct Settings2Vtbl;
struct CookieManagerVtbl;
struct DownloadOperationVtbl;
struct DownloadStartingArgsVtbl;
struct NavigationStartingArgsVtbl;
struct NavigationCompletedArgsVtbl;
struct NewWindowRequestedArgsVtbl;
struct WebMessageReceivedArgsVtbl;
struct ProcessFailedArgsVtbl;
struct AcceleratorKeyPressedArgsVtbl;
struct HandlerVtbl;

using Environment = Object<EnvironmentVtbl>;
using EnvironmentOptions = Object<EnvironmentOptionsVtbl>;
using Controller = Object<ControllerVtbl>;
using Controller2 = Object<Controller2Vtbl>;
using CoreView = Object<WebViewVtbl>;
using CoreView4 = Object<WebView4Vtbl>;
using Settings = Object<SettingsVtbl>;
using Settings2 = Object<Settings2Vtbl>;
using CookieManager = Object<CookieManagerVtbl>;
using DownloadOperation = Object<DownloadOperationVtbl>;
using DownloadStartingArgs = Object<DownloadStartingArgsVtbl>;
using NavigationStartingArgs = Object<NavigationStartingArgsVtbl>;
using NavigationCompletedArgs = Object<NavigationCompletedArgsVtbl>;
using NewWindowRequestedArgs = Object<NewWindowRequestedArgsVtbl>;
using WebMessageReceivedArgs = Object<WebMessageReceivedArgsVtbl>;
using ProcessFailedArgs = Object<ProcessFailedArgsVtbl>;
using AcceleratorKeyPressedArgs = Object<AcceleratorKeyPressedArgsVtbl>;
// A completion or event handler the program hands in: IUnknown and Invoke at slot 3. The two
// forms differ only in Invoke's first parameter: a completion's HRESULT (32 bits) or an event's
// sender (a pointer).
struct Completion;
struct EventHandler;

struct CompletionVtbl {
  QUV_WV2_UNKNOWN(Completion);
  // What result points to depends on the call that took the handler: an environment or controller
  // object, or JSON text for ExecuteScript. An object is only lent for the duration of Invoke, so
  // a handler that keeps it must take its own reference, as the view host does with AddRef or
  // QueryInterface.
  HRESULT(STDMETHODCALLTYPE* Invoke)(Completion*, HRESULT error, void* result);
};
struct Completion {
  // The program's handler class derives from this struct and casts the pointer it is called with
  // back to itself, to reach its reference count and function. The runtime sees only this vtable
  // pointer.
  const CompletionVtbl* v;
};
struct EventHandlerVtbl {
  QUV_WV2_UNKNOWN(EventHandler);
  // Both pointers are untyped here. The handler casts args to the type belonging to the event it
  // was registered for, and nothing checks that the two match, so a handler passed to the wrong
  // add function would call through the wrong vtable.
  HRESULT(STDMETHODCALLTYPE* Invoke)(EventHandler*, IUnknown* sender, IUnknown* args);
};
struct EventHandler {
  const EventHandlerVtbl* v;
};

using AddEvent = HRESULT(STDMETHODCALLTYPE*)(void* self, EventHandler*, Token*);

struct EnvironmentVtbl {
  QUV_WV2_UNKNOWN(Environment);
  // Starts the creation; the controller arrives later through the completion. The view host treats
  // a failure returned here as final for that attempt and itself drops the environment reference
  // it had taken for the completion.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(Environment*, HWND, Completion*);
  // A Slot is as wide as a function pointer, so it holds the place of a method without giving its
  // signature. To start calling such a method, give it its real type in the same position and add
  // a slot check below.
  Slot CreateWebResourceResponse;
  HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)(Environment*, LPWSTR*);
  // Declarators on one line take consecutive slots, here 6 and 7, which makes 8 in all.
  Slot add_NewBrowserVersionAvailable, remove_NewBrowserVersionAvailable;
};

// Implemented by the program; the runtime calls its getters.
struct EnvironmentOptionsVtbl {
  QUV_WV2_UNKNOWN(EnvironmentOptions);
  // The program's table for this struct is filled by position. The three string getters share one
  // signature, and so do the three string setters, so a swap in that initializer would compile and
  // return the wrong text. A getter must return a string from CoTaskMemAlloc, because the runtime
  // frees it.
  HRESULT(STDMETHODCALLTYPE* get_AdditionalBrowserArguments)(EnvironmentOptions*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_AdditionalBrowserArguments)(EnvironmentOptions*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_Language)(EnvironmentOptions*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_Language)(EnvironmentOptions*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_TargetCompatibleBrowserVersion)(EnvironmentOptions*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_TargetCompatibleBrowserVersion)(EnvironmentOptions*, LPCWSTR);
  // The program answers FALSE here and its setter ignores the value, so the option stays off.
  HRESULT(STDMETHODCALLTYPE* get_AllowSingleSignOnUsingOSPrimaryAccount)(EnvironmentOptions*,
                                                                         BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AllowSingleSignOnUsingOSPrimaryAccount)(EnvironmentOptions*,
                                                                         BOOL);
};

struct ControllerVtbl {
  QUV_WV2_UNKNOWN(Controller);
  // Getters that are not called still need their places: without this one, put_IsVisible would
  // land on slot 3 and a call would reach the getter.
  Slot get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller*, BOOL);
  Slot get_Bounds;
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller*, RECT);  // by value: the compiler copies
  // The view host reports a zoom of 1 when this fails or gives a value that is not above zero.
  HRESULT(STDMETHODCALLTYPE* get_ZoomFactor)(Controller*, double*);
  // Four slots, 8 to 11, between get_ZoomFactor at 7 and MoveFocus at 12.
  Slot put_ZoomFactor, add_ZoomFactorChanged, remove_ZoomFactorChanged, SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller*, int reason);
  Slot add_MoveFocusRequested, remove_MoveFocusRequested, add_GotFocus, remove_GotFocus,
      add_LostFocus, remove_LostFocus;
  // This event belongs to the controller, not the view, so the controller must be passed as the
  // first argument when registering.
  HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)(Controller*, EventHandler*, Token*);
  Slot remove_AcceleratorKeyPressed, get_ParentWindow, put_ParentWindow;
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller*);
  // The view host marks its state closed before calling this, so handlers that run during the call
  // return at once, and releases its interfaces only afterwards.
  HRESULT(STDMETHODCALLTYPE* Close)(Controller*);
  // Hands out a reference the caller must release. View set-up fails if this fails or gives null.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller*, CoreView**);
};

struct Controller2Vtbl {
  // The older interface's 26 slots come first, so a pointer to this object also works as a
  // Controller. As a member rather than a base class it keeps the struct standard-layout, which
  // offsetof needs.
  ControllerVtbl base;
  Slot get_DefaultBackgroundColor;
  HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)(Controller2*, Color);
};

struct WebViewVtbl {
  QUV_WV2_UNKNOWN(CoreView);
  HRESULT(STDMETHODCALLTYPE* get_Settings)(CoreView*, Settings**);
  // Strings returned through LPWSTR* belong to the caller and are freed with CoTaskMemFree; the
  // view host's take does both the conversion and the freeing.
  HRESULT(STDMETHODCALLTYPE* get_Source)(CoreView*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* Navigate)(CoreView*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* NavigateToString)(CoreView*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(CoreView*, EventHandler*, Token*);
  Slot remove_NavigationStarting, add_ContentLoading, remove_ContentLoading, add_SourceChanged,
      remove_SourceChanged, add_HistoryChanged, remove_HistoryChanged;
  HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)(CoreView*, EventHandler*, Token*);
  // Nine slots, 16 to 24, so that add_ProcessFailed falls on 25.
  Slot remove_NavigationCompleted, add_FrameNavigationStarting, remove_FrameNavigationStarting,
      add_FrameNavigationCompleted, remove_FrameNavigationCompleted, add_ScriptDialogOpening,
      remove_ScriptDialogOpening, add_PermissionRequested, remove_PermissionRequested;
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(CoreView*, EventHandler*, Token*);
  Slot remove_ProcessFailed;
  // The completion would receive the script's id, which the removal in the next slot needs. The
  // view host passes null and so cannot remove a script it added.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(CoreView*, LPCWSTR,
                                                                  Completion*);
  Slot RemoveScriptToExecuteOnDocumentCreated;
  // The result is JSON text. Eval passes a null handler when its caller wants no result, and turns
  // a failed, null or empty result into the text "null".
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(CoreView*, LPCWSTR, Completion*);
  Slot CapturePreview;
  HRESULT(STDMETHODCALLTYPE* Reload)(CoreView*);
  Slot PostWebMessageAsJson;
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(CoreView*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(CoreView*, EventHandler*, Token*);
  // Eight slots, 35 to 42, leading to Stop at 43.
  Slot remove_WebMessageReceived, CallDevToolsProtocolMethod, get_BrowserProcessId,
      get_CanGoBack, get_CanGoForward, GoBack, GoForward, GetDevToolsProtocolEventReceiver;
  HRESULT(STDMETHODCALLTYPE* Stop)(CoreView*);
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(CoreView*, EventHandler*, Token*);
  Slot remove_NewWindowRequested;
  HRESULT(STDMETHODCALLTYPE* add_DocumentTitleChanged)(CoreView*, EventHandler*, Token*);
  Slot remove_DocumentTitleChanged;
  // The title event brings no text with it, so the handler calls this on the event's sender.
  HRESULT(STDMETHODCALLTYPE* get_DocumentTitle)(CoreView*, LPWSTR*);
  Slot AddHostObjectToScript, RemoveHostObjectFromScript, OpenDevToolsWindow;
  HRESULT(STDMETHODCALLTYPE* add_ContainsFullScreenElementChanged)(CoreView*, EventHandler*,
                                                                   Token*);
  Slot remove_ContainsFullScreenElementChanged;
  // The matching event only says that something changed; the handler reads the new state here and
  // takes a failure as not full screen.
  HRESULT(STDMETHODCALLTYPE* get_ContainsFullScreenElement)(CoreView*, BOOL*);
  // These six are not called, yet they must stay: WebView4Vtbl starts with this whole struct, and
  // losing one would move get_CookieManager from slot 66 to 65.
  Slot add_WebResourceRequested, remove_WebResourceRequested, AddWebResourceRequestedFilter,
      RemoveWebResourceRequestedFilter, add_WindowCloseRequested, remove_WindowCloseRequested;
};

// ICoreWebView2_4 = the view + _2 (61–67) + _3 (68–72) + 73–76.
struct WebView4Vtbl {
  WebViewVtbl base;
  Slot add_WebResourceResponseReceived, remove_WebResourceResponseReceived,
      NavigateWithWebResourceRequest, add_DOMContentLoaded, remove_DOMContentLoaded;
  // The returned manager carries a reference, which the view host releases after its one call.
  HRESULT(STDMETHODCALLTYPE* get_CookieManager)(CoreView4*, CookieManager**);
  Slot get_Environment;
  Slot TrySuspend, Resume, get_IsSuspended, SetVirtualHostNameToFolderMapping,
      ClearVirtualHostNameToFolderMapping;
  Slot add_FrameCreated, remove_FrameCreated;
  HRESULT(STDMETHODCALLTYPE* add_DownloadStarting)(CoreView4*, EventHandler*, Token*);
  Slot remove_DownloadStarting;
};

struct SettingsVtbl {
  QUV_WV2_UNKNOWN(Settings);
  // Getters take the odd slots and setters the even ones throughout this interface, starting with
  // 3 and 4.
  Slot get_IsScriptEnabled, put_IsScriptEnabled, get_IsWebMessageEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(Settings*, BOOL);
  Slot get_AreDefaultScriptDialogsEnabled, put_AreDefaultScriptDialogsEnabled,
      get_IsStatusBarEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(Settings*, BOOL);
  Slot get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings*, BOOL);
  Slot get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings*, BOOL);
  Slot get_AreHostObjectsAllowed;
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(Settings*, BOOL);
  Slot get_IsZoomControlEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(Settings*, BOOL);
  Slot get_IsBuiltInErrorPageEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsBuiltInErrorPageEnabled)(Settings*, BOOL);
};

struct Settings2Vtbl {
  SettingsVtbl base;
  // The view host reads the current agent, appends its own tail after a space and writes it back.
  // If the read fails or gives nothing, the agent is left as it was.
  HRESULT(STDMETHODCALLTYPE* get_UserAgent)(Settings2*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_UserAgent)(Settings2*, LPCWSTR);
};

struct CookieManagerVtbl {
  QUV_WV2_UNKNOWN(CookieManager);
  Slot CreateCookie, CopyCookie, GetCookies, AddOrUpdateCookie, DeleteCookie, DeleteCookies,
      DeleteCookiesWithDomainAndPath;
  HRESULT(STDMETHODCALLTYPE* DeleteAllCookies)(CookieManager*);
};

struct DownloadOperationVtbl {
  QUV_WV2_UNKNOWN(DownloadOperation);
  Slot add_BytesReceivedChanged, remove_BytesReceivedChanged, add_EstimatedEndTimeChanged,
      remove_EstimatedEndTimeChanged;
  HRESULT(STDMETHODCALLTYPE* add_StateChanged)(DownloadOperation*, EventHandler*, Token*);
  // Called from inside the very handler being removed. That works because the program's event
  // object runs a copy of its function, so what the function captured survives even if the runtime
  // drops the handler here.
  HRESULT(STDMETHODCALLTYPE* remove_StateChanged)(DownloadOperation*, Token);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(DownloadOperation*, LPWSTR*);
  Slot get_ContentDisposition, get_MimeType, get_TotalBytesToReceive, get_BytesReceived,
      get_EstimatedEndTime;
  // Read again when the download ends, rather than reusing the path given at its start.
  HRESULT(STDMETHODCALLTYPE* get_ResultFilePath)(DownloadOperation*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* get_State)(DownloadOperation*, int*);
  Slot get_InterruptReason, Cancel, Pause, Resume, get_CanResume;
};

struct DownloadStartingArgsVtbl {
  QUV_WV2_UNKNOWN(DownloadStartingArgs);
  // The operation comes with a reference. The view host releases it at once if nobody asked to
  // hear of the end, and otherwise holds it until the state leaves kDownloadInProgress.
  HRESULT(STDMETHODCALLTYPE* get_DownloadOperation)(DownloadStartingArgs*, DownloadOperation**);
  Slot get_Cancel, put_Cancel;
  HRESULT(STDMETHODCALLTYPE* get_ResultFilePath)(DownloadStartingArgs*, LPWSTR*);
  Slot put_ResultFilePath, get_Handled;
  HRESULT(STDMETHODCALLTYPE* put_Handled)(DownloadStartingArgs*, BOOL);
  Slot GetDeferral;
};

struct NavigationStartingArgsVtbl {
  QUV_WV2_UNKNOWN(NavigationStartingArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingArgs*, LPWSTR*);
  // BOOL is a 4-byte integer. Passing the address of a one-byte C++ bool would let the callee
  // write past it.
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(NavigationStartingArgs*, BOOL*);
  Slot get_IsRedirected, get_RequestHeaders, get_Cancel;
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingArgs*, BOOL);
  Slot get_NavigationId;
};

struct NavigationCompletedArgsVtbl {
  QUV_WV2_UNKNOWN(NavigationCompletedArgs);
  HRESULT(STDMETHODCALLTYPE* get_IsSuccess)(NavigationCompletedArgs*, BOOL*);
  // The view host passes this number on unchanged, or 0 when it cannot be read.
  HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)(NavigationCompletedArgs*, int*);
  Slot get_NavigationId;
};

// Setters come before getters here.
struct NewWindowRequestedArgsVtbl {
  QUV_WV2_UNKNOWN(NewWindowRequestedArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedArgs*, LPWSTR*);
  // Slots 4 and 5; with the setter first here, put_Handled is 6 and its getter 7.
  Slot put_NewWindow, get_NewWindow;
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedArgs*, BOOL);
  Slot get_Handled;
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(NewWindowRequestedArgs*, BOOL*);
  Slot GetDeferral, get_WindowFeatures;
};

struct WebMessageReceivedArgsVtbl {
  QUV_WV2_UNKNOWN(WebMessageReceivedArgs);
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedArgs*, LPWSTR*);
  Slot get_WebMessageAsJson;
  // Fails when the page posted something other than a string; the view host then drops the
  // message, and it drops an empty string too.
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageReceivedArgs*, LPWSTR*);
};

struct ProcessFailedArgsVtbl {
  QUV_WV2_UNKNOWN(ProcessFailedArgs);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ProcessFailedArgs*, int*);
};

struct AcceleratorKeyPressedArgsVtbl {
  QUV_WV2_UNKNOWN(AcceleratorKeyPressedArgs);
  HRESULT(STDMETHODCALLTYPE* get_KeyEventKind)(AcceleratorKeyPressedArgs*, int*);
  HRESULT(STDMETHODCALLTYPE* get_VirtualKey)(AcceleratorKeyPressedArgs*, UINT*);
  Slot get_KeyEventLParam, get_PhysicalKeyStatus, get_Handled;
  HRESULT(STDMETHODCALLTYPE* put_Handled)(AcceleratorKeyPressedArgs*, BOOL);
};

#undef QUV_WV2_UNKNOWN

// Slot numbers, counted from 0 with IUnknown's three.
#define QUV_WV2_SLOT(Vtbl, member, n) \
  static_assert(offsetof(Vtbl, member) == (n) * sizeof(void*), #Vtbl "::" #member)
// The offset checks cannot notice a slot lost after the last one they name; the total can. In
// WebViewVtbl the last named slot is 54, so dropping a later one would pass them all, but leave 60
// slots instead of 61.
#define QUV_WV2_SLOTS(Vtbl, n) \
  static_assert(sizeof(Vtbl) == (n) * sizeof(void*), #Vtbl " has the wrong number of slots")

// These checks compare positions only. They do not see a wrong signature, nor two uncalled slots
// exchanged between the same neighbours. With 8-byte pointers, slot 3 means byte offset 24.
QUV_WV2_SLOT(CompletionVtbl, Invoke, 3);
QUV_WV2_SLOTS(CompletionVtbl, 4);
QUV_WV2_SLOT(EventHandlerVtbl, Invoke, 3);
QUV_WV2_SLOTS(EventHandlerVtbl, 4);

QUV_WV2_SLOT(EnvironmentVtbl, CreateCoreWebView2Controller, 3);
QUV_WV2_SLOT(EnvironmentVtbl, get_BrowserVersionString, 5);
QUV_WV2_SLOTS(EnvironmentVtbl, 8);

// All eight methods are checked here, since in this interface the runtime is the caller.
QUV_WV2_SLOT(EnvironmentOptionsVtbl, get_AdditionalBrowserArguments, 3);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, put_AdditionalBrowserArguments, 4);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, get_Language, 5);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, put_Language, 6);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, get_TargetCompatibleBrowserVersion, 7);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, put_TargetCompatibleBrowserVersion, 8);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, get_AllowSingleSignOnUsingOSPrimaryAccount, 9);
QUV_WV2_SLOT(EnvironmentOptionsVtbl, put_AllowSingleSignOnUsingOSPrimaryAccount, 10);
QUV_WV2_SLOTS(EnvironmentOptionsVtbl, 11);

QUV_WV2_SLOT(ControllerVtbl, put_IsVisible, 4);
QUV_WV2_SLOT(ControllerVtbl, put_Bounds, 6);
QUV_WV2_SLOT(ControllerVtbl, get_ZoomFactor, 7);
QUV_WV2_SLOT(ControllerVtbl, MoveFocus, 12);
QUV_WV2_SLOT(ControllerVtbl, add_AcceleratorKeyPressed, 19);
QUV_WV2_SLOT(ControllerVtbl, NotifyParentWindowPositionChanged, 23);
QUV_WV2_SLOT(ControllerVtbl, Close, 24);
QUV_WV2_SLOT(ControllerVtbl, get_CoreWebView2, 25);
QUV_WV2_SLOTS(ControllerVtbl, 26);
// The base ends at slot 25, the colour getter takes 26 and the setter 27.
QUV_WV2_SLOT(Controller2Vtbl, put_DefaultBackgroundColor, 27);
QUV_WV2_SLOTS(Controller2Vtbl, 28);

QUV_WV2_SLOT(WebViewVtbl, get_Settings, 3);
QUV_WV2_SLOT(WebViewVtbl, get_Source, 4);
QUV_WV2_SLOT(WebViewVtbl, Navigate, 5);
QUV_WV2_SLOT(WebViewVtbl, NavigateToString, 6);
QUV_WV2_SLOT(WebViewVtbl, add_NavigationStarting, 7);
QUV_WV2_SLOT(WebViewVtbl, add_NavigationCompleted, 15);
QUV_WV2_SLOT(WebViewVtbl, add_ProcessFailed, 25);
QUV_WV2_SLOT(WebViewVtbl, AddScriptToExecuteOnDocumentCreated, 27);
QUV_WV2_SLOT(WebViewVtbl, ExecuteScript, 29);
QUV_WV2_SLOT(WebViewVtbl, Reload, 31);
QUV_WV2_SLOT(WebViewVtbl, PostWebMessageAsString, 33);
QUV_WV2_SLOT(WebViewVtbl, add_WebMessageReceived, 34);
QUV_WV2_SLOT(WebViewVtbl, Stop, 43);
QUV_WV2_SLOT(WebViewVtbl, add_NewWindowRequested, 44);
QUV_WV2_SLOT(WebViewVtbl, add_DocumentTitleChanged, 46);
QUV_WV2_SLOT(WebViewVtbl, get_DocumentTitle, 48);
QUV_WV2_SLOT(WebViewVtbl, add_ContainsFullScreenElementChanged, 52);
QUV_WV2_SLOT(WebViewVtbl, get_ContainsFullScreenElement, 54);
QUV_WV2_SLOTS(WebViewVtbl, 61);
// The base's 61 slots fill 0 to 60 and five uncalled ones fill 61 to 65. The check therefore also
// depends on the size of WebViewVtbl.
QUV_WV2_SLOT(WebView4Vtbl, get_CookieManager, 66);
QUV_WV2_SLOT(WebView4Vtbl, add_DownloadStarting, 75);
QUV_WV2_SLOTS(WebView4Vtbl, 77);

QUV_WV2_SLOT(SettingsVtbl, put_IsWebMessageEnabled, 6);
QUV_WV2_SLOT(SettingsVtbl, put_IsStatusBarEnabled, 10);
QUV_WV2_SLOT(SettingsVtbl, put_AreDevToolsEnabled, 12);
QUV_WV2_SLOT(SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
QUV_WV2_SLOT(SettingsVtbl, put_AreHostObjectsAllowed, 16);
QUV_WV2_SLOT(SettingsVtbl, put_IsZoomControlEnabled, 18);
QUV_WV2_SLOT(SettingsVtbl, put_IsBuiltInErrorPageEnabled, 20);
QUV_WV2_SLOTS(SettingsVtbl, 21);
// Equal to the size of SettingsVtbl, because the first added method directly follows the embedded
// base.
QUV_WV2_SLOT(Settings2Vtbl, get_UserAgent, 21);
QUV_WV2_SLOT(Settings2Vtbl, put_UserAgent, 22);
QUV_WV2_SLOTS(Settings2Vtbl, 23);

QUV_WV2_SLOT(CookieManagerVtbl, DeleteAllCookies, 10);
QUV_WV2_SLOTS(CookieManagerVtbl, 11);

QUV_WV2_SLOT(DownloadOperationVtbl, add_StateChanged, 7);
QUV_WV2_SLOT(DownloadOperationVtbl, remove_StateChanged, 8);
QUV_WV2_SLOT(DownloadOperationVtbl, get_Uri, 9);
// get_Uri at 9 and five uncalled slots, 10 to 14, come before it.
QUV_WV2_SLOT(DownloadOperationVtbl, get_ResultFilePath, 15);
QUV_WV2_SLOT(DownloadOperationVtbl, get_State, 16);
QUV_WV2_SLOTS(DownloadOperationVtbl, 22);

QUV_WV2_SLOT(DownloadStartingArgsVtbl, get_DownloadOperation, 3);
QUV_WV2_SLOT(DownloadStartingArgsVtbl, get_ResultFilePath, 6);
QUV_WV2_SLOT(DownloadStartingArgsVtbl, put_Handled, 9);
QUV_WV2_SLOTS(DownloadStartingArgsVtbl, 11);

QUV_WV2_SLOT(NavigationStartingArgsVtbl, get_Uri, 3);
QUV_WV2_SLOT(NavigationStartingArgsVtbl, get_IsUserInitiated, 4);
QUV_WV2_SLOT(NavigationStartingArgsVtbl, put_Cancel, 8);
QUV_WV2_SLOTS(NavigationStartingArgsVtbl, 10);

QUV_WV2_SLOT(NavigationCompletedArgsVtbl, get_IsSuccess, 3);
QUV_WV2_SLOT(NavigationCompletedArgsVtbl, get_WebErrorStatus, 4);
QUV_WV2_SLOTS(NavigationCompletedArgsVtbl, 6);

QUV_WV2_SLOT(NewWindowRequestedArgsVtbl, get_Uri, 3);
QUV_WV2_SLOT(NewWindowRequestedArgsVtbl, put_Handled, 6);
QUV_WV2_SLOT(NewWindowRequestedArgsVtbl, get_IsUserInitiated, 8);
QUV_WV2_SLOTS(NewWindowRequestedArgsVtbl, 11);

QUV_WV2_SLOT(WebMessageReceivedArgsVtbl, get_Source, 3);
QUV_WV2_SLOT(WebMessageReceivedArgsVtbl, TryGetWebMessageAsString, 5);
QUV_WV2_SLOTS(WebMessageReceivedArgsVtbl, 6);

QUV_WV2_SLOT(ProcessFailedArgsVtbl, get_ProcessFailedKind, 3);
QUV_WV2_SLOTS(ProcessFailedArgsVtbl, 4);

QUV_WV2_SLOT(AcceleratorKeyPressedArgsVtbl, get_KeyEventKind, 3);
QUV_WV2_SLOT(AcceleratorKeyPressedArgsVtbl, get_VirtualKey, 4);
QUV_WV2_SLOT(AcceleratorKeyPressedArgsVtbl, put_Handled, 8);
// Three from IUnknown, two getters, three uncalled slots and put_Handled make nine.
QUV_WV2_SLOTS(AcceleratorKeyPressedArgsVtbl, 9);

#undef QUV_WV2_SLOT
#undef QUV_WV2_SLOTS

// The runtime client library's export (not documented by its vendor, relied on by public
// hosts), and the loader library's, when that stands beside the program.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance,
                                                              int runtimeType,
                                                              LPCWSTR userDataFolder,
                                                              IUnknown* options,
                                                              Completion* done);
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browserFolder,
                                                                 LPCWSTR userDataFolder,
                                                                 EnvironmentOptions* options,
                                                                 Completion* done);
using GetAvailableBrowserVersion = HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browserFolder,
                                                               LPWSTR* version);

}  // namespace quv::win::wv2
