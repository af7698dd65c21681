#pragma once
// Our own declarations of the few WebView2 interfaces this host uses: their IIDs, their vtable
// order and the shapes of the handlers we implement. The vendor SDK cannot be installed here and
// we ship neither it nor its loader, so these follow the runtime's published ABI (release SDK
// 1.0.x, the interfaces as first released; none of their later numbered versions are used).
//
// Where the facts come from (read, not copied):
// - IIDs of the environment-created, controller-created, web-message and add-script handlers:
//   webview/webview, core/include/webview/detail/platform/windows/webview2/loader.hh.
// - IIDs of the web-resource-requested and navigation-starting handlers: the release SDK's
//   WebView2.h values, as listed alike by several public bindings (the prerelease SDK had other
//   IIDs for these; only the release ones are accepted by a current runtime).
// - Vtable order of every interface below: the interface files under wailsapp/go-webview2
//   pkg/edge/ (ICoreWebView2.go, ICoreWebView2Environment.go, ICoreWebView2Controller.go,
//   ICoreWebView2WebResourceRequestedEventArgs.go, ICoreWebView2WebResourceRequest.go,
//   ICoreWebView2WebMessageReceivedEventArgs.go, ICoreWebView2Deferral.go). Only the order is
//   taken from there: parameters follow the SDK's own declarations (put_Bounds takes the RECT by
//   value, CreateCoreWebView2Controller the HWND by value).
// Slots we never call keep their place with a placeholder signature; only their position matters.
#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace quillmere::host::webview2 {

// EventRegistrationToken of the SDK: what add_* hands back for the matching remove_*.
struct EventToken {
  __int64 value;
};

inline constexpr IID kEnvironmentCompletedHandlerIid = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr IID kControllerCompletedHandlerIid = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID kWebMessageReceivedHandlerIid = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr IID kAddScriptCompletedHandlerIid = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr IID kWebResourceRequestedHandlerIid = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr IID kNavigationStartingHandlerIid = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL.
inline constexpr int kAllResourceContexts = 0;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// Made by the environment and handed to the request's arguments; nothing of it is called.
struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2Deferral : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(void*) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(void*) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(void*) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(void*, void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(void*, void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(void*) = 0;
};

// The handlers we implement: each is IUnknown and one Invoke.
struct EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct AddScriptCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
struct WebMessageReceivedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct WebResourceRequestedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct NavigationStartingHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// The runtime library's environment-creation export, as the vendor loader calls it: whether to
// check for a running instance first, the runtime kind (0 for an installed runtime), the user
// data folder, the environment options (none), and the handler that receives the environment.
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*, IUnknown*);
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int kInstalledRuntime = 0;

}  // namespace quillmere::host::webview2
