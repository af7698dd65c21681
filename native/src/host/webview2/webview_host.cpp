// The window on Windows: a Win32 window hosting a WebView2 web view, on the vendor's SDK header
// and our own runtime lookup (no loader library). The page is served from the asset table through
// the web view's resource-request interception at the app origin and stays on that origin; the
// bridge's messages are web messages, answered by call id.
#include "host/webview_host.h"

#include <windows.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "host/asset_serving.h"
#include "host/call_table.h"
#include "host/page_worker.h"
#include "host/webview2/runtime_lookup.h"
#include "host/webview2/window_thread_queue.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"

namespace quillmere::host {

// Compiled in from bridge_post.js.
extern const std::string_view WEBVIEW2_BRIDGE_POST;

namespace webview2 {
namespace {

// An https origin on a name that never resolves: every request to it is answered by the host.
constexpr const char* kAppOrigin = "https://quillmere.localhost";
constexpr UINT kRunQueuedWork = WM_APP + 1;
constexpr int kIconResource = 32512;
constexpr const wchar_t* kWindowClass = L"QuillmereWindow";

// The runtime library's environment-creation export, as the vendor's loader calls it: whether to
// check for a running instance first, the runtime kind (0 for an installed runtime), the user
// data folder, the environment options (none), and the handler that receives the environment.
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*,
                                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr int kInstalledRuntime = 0;

std::wstring wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  std::wstring_view view(text);
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return "HRESULT " + std::string(code);
}

// A string the web view allocated and the caller frees.
struct CoString {
  LPWSTR text = nullptr;
  ~CoString() { CoTaskMemFree(text); }
};

// A reference the host holds, released once.
template <class Interface>
struct Held {
  Interface* object = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  void reset() {
    if (object != nullptr) object->Release();
    object = nullptr;
  }
  Interface** put() {
    reset();
    return &object;
  }
  Interface* operator->() const { return object; }
  explicit operator bool() const { return object != nullptr; }
};

// One implementation of IUnknown for every handler: its Invoke runs the function it was made with.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> invoke) : iid_(iid), invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  IID iid_;
  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> references_{1};
};

// A new handler with one reference, which the caller gives up once the web view has taken its own.
template <class Interface, class... Args>
Interface* callback(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> invoke) {
  return new Callback<Interface, Args...>(iid, std::move(invoke));
}

// The per-monitor DPI calls came with Windows 10 1607 and 1703; earlier systems run the program
// too, at the system DPI that the manifest's older declaration gives it.
struct DpiCalls {
  using SetAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using ForWindow = UINT(WINAPI*)(HWND);
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  SetAwareness set_awareness = nullptr;
  ForWindow for_window = nullptr;
  AdjustForDpi adjust_for_dpi = nullptr;
};

template <class Function>
Function user32_call(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

const DpiCalls& dpi_calls() {
  static const DpiCalls calls{user32_call<DpiCalls::SetAwareness>("SetProcessDpiAwarenessContext"),
                              user32_call<DpiCalls::ForWindow>("GetDpiForWindow"),
                              user32_call<DpiCalls::AdjustForDpi>("AdjustWindowRectExForDpi")};
  return calls;
}

}  // namespace
}  // namespace webview2

// Owned by the running application until the process ends, which never tears the window down.
struct HostState {
  AppConfiguration configuration;
  CommandHandler handler = nullptr;
  HWND window = nullptr;
  webview2::CreateEnvironmentExport create_environment = nullptr;
  std::wstring profile_folder;
  webview2::Held<ICoreWebView2Environment> environment;
  webview2::Held<ICoreWebView2Controller> controller;
  webview2::Held<ICoreWebView2> view;
  // Set once the first page has loaded: a web-view failure before that is a failed start.
  bool started = false;
  // The page has loaded since the last recovery from a web-view failure began. A failure that
  // comes while it is still false is not recovered from: a runtime whose processes keep dying
  // would otherwise be restarted without end.
  bool page_up = false;
  bool closed = false;
  std::shared_ptr<CallTable> calls = std::make_shared<CallTable>();
  std::unique_ptr<webview2::WindowThreadQueue> queue;
};

namespace webview2 {
namespace {

HostState* state_of(HWND window) { return reinterpret_cast<HostState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

UINT window_dpi(HWND window) {
  UINT dpi = 0;
  if (dpi_calls().for_window != nullptr) {
    dpi = dpi_calls().for_window(window);
  } else if (HDC screen = GetDC(nullptr)) {
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

// The outer size of a window whose page area is width x height device-independent pixels.
SIZE outer_size(HWND window, int width, int height) {
  UINT dpi = window_dpi(window);
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  auto extended = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  if (dpi_calls().adjust_for_dpi != nullptr) {
    dpi_calls().adjust_for_dpi(&rect, style, FALSE, extended, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, extended);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void fit_web_view(HostState* state) {
  if (!state->controller) return;
  RECT client{};
  GetClientRect(state->window, &client);
  state->controller->put_Bounds(client);
}

void focus_page(HostState* state) {
  if (state->controller) state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The web view's own shutdown, before the window goes: the runtime ends its processes and writes
// what the page stored.
void close_web_view(HostState* state) {
  if (state->closed) return;
  state->closed = true;
  state->calls->close();
  if (state->controller) state->controller->Close();
  state->view.reset();
  state->controller.reset();
  state->environment.reset();
}

void run_on_window_thread(HostState* state, std::function<void()> work) { state->queue->push(std::move(work)); }

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HostState* state = state_of(window);
  switch (message) {
    case kRunQueuedWork:
      if (state != nullptr) state->queue->run_all();
      return 0;
    case WM_GETMINMAXINFO:
      if (state != nullptr) {
        const WindowConfig& config = state->configuration.windows.front();
        SIZE minimum = outer_size(window, config.min_width, config.min_height);
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (state != nullptr && state->controller) {
        // A minimised web view is hidden, so the runtime can lower its work as the SDK asks.
        bool minimised = wparam == SIZE_MINIMIZED;
        state->controller->put_IsVisible(minimised ? FALSE : TRUE);
        if (!minimised) fit_web_view(state);
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (state != nullptr && state->controller) state->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      if (state != nullptr && LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) focus_page(state);
      break;
    case WM_CLOSE:
      if (state != nullptr) close_web_view(state);
      break;
    case WM_DESTROY:
      // One window for the run: closing it ends the process at once, without waiting for the
      // command calls still running.
      if (state != nullptr) close_web_view(state);
      end_process(0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void set_window_icon(HWND window) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  int big = GetSystemMetrics(SM_CXICON);
  int small = GetSystemMetrics(SM_CXSMICON);
  auto* icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, big > 0 ? big : 32,
                                             big > 0 ? big : 32, LR_DEFAULTCOLOR));
  if (icon == nullptr) {
    std::fprintf(stderr, "Quillmere: the window icon could not be loaded: %s\n",
                 platform::os_error_text(static_cast<int>(GetLastError())).c_str());
    return;
  }
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  auto* small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                   small > 0 ? small : 16, small > 0 ? small : 16, LR_DEFAULTCOLOR));
  if (small_icon != nullptr) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
}

// The configured page area, made smaller where the monitor's work area is smaller, and centred in
// that work area.
void place_window(HWND window, const WindowConfig& config) {
  SIZE size = outer_size(window, config.width, config.height);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  const RECT& work = monitor.rcWork;
  LONG width = std::min<LONG>(size.cx, work.right - work.left);
  LONG height = std::min<LONG>(size.cy, work.bottom - work.top);
  SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND create_window(HostState* state) {
  const WindowConfig& config = state->configuration.windows.front();
  HWND window = CreateWindowExW(0, kWindowClass, wide(config.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    setup_failed("the window could not be created: " + platform::os_error_text(static_cast<int>(GetLastError())));
  }
  state->queue = std::make_unique<WindowThreadQueue>(
      [window]() { return PostMessageW(window, kRunQueuedWork, 0, 0) != FALSE; });
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  set_window_icon(window);
  place_window(window, config);
  return window;
}

PageLink page_link(HostState* state) {
  return PageLink{[state](std::function<void()> work) { run_on_window_thread(state, std::move(work)); },
                  [state](const std::string& message) {
                    if (state->view) state->view->PostWebMessageAsJson(wide(message).c_str());
                  }};
}

HRESULT take_web_message(HostState* state, ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  CoString text;
  args->get_Source(&source.text);
  // Anything but a text is not a message of the bridge, and carries no id to answer.
  if (FAILED(args->TryGetWebMessageAsString(&text.text))) return S_OK;
  std::string page = narrow(source.text);
  take_id_message(state->handler, kAppOrigin, page.c_str(), narrow(text.text), state->calls, page_link(state));
  return S_OK;
}

// "/path" of a request to the app origin, without its query or fragment.
std::string request_path(const std::string& uri) {
  std::string path = uri.substr(std::string_view(kAppOrigin).size());
  return path.substr(0, path.find_first_of("?#"));
}

std::wstring response_headers(const ServedAsset& served) {
  std::string headers = "Content-Type: " + served.content_type;
  if (served.content_security_policy) headers += "\r\nContent-Security-Policy: " + *served.content_security_policy;
  return wide(headers);
}

void finish_request(HostState* state, ICoreWebView2WebResourceRequestedEventArgs* args,
                    ICoreWebView2Deferral* deferral, const Result<ServedAsset>& served) {
  // The web view may have been closed or replaced meanwhile; the request is completed all the same.
  if (state->environment) {
    Held<ICoreWebView2WebResourceResponse> response;
    if (served.ok()) {
      const std::string& body = served.value().body;
      IStream* content = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
      state->environment->CreateWebResourceResponse(content, 200, L"OK", response_headers(served.value()).c_str(),
                                                    response.put());
      if (content != nullptr) content->Release();
    } else {
      state->environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    }
    if (response) args->put_Response(response.object);
  }
  deferral->Complete();
  deferral->Release();
  args->Release();
}

// Decompressing a page file is work for the host's worker; the answer is given on the window's thread.
HRESULT serve_page_request(HostState* state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Held<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  CoString uri;
  request->get_Uri(&uri.text);
  ICoreWebView2Deferral* deferral = nullptr;
  if (FAILED(args->GetDeferral(&deferral)) || deferral == nullptr) return S_OK;
  args->AddRef();
  std::string path = request_path(narrow(uri.text));
  run_on_page_worker([state, args, deferral, path = std::move(path)]() {
    auto served = std::make_shared<Result<ServedAsset>>(
        serve_asset(state->configuration.assets, state->configuration.content_security_policy, path));
    run_on_window_thread(state, [state, args, deferral, served]() { finish_request(state, args, deferral, *served); });
  });
  return S_OK;
}

void check(HRESULT result, const char* what) {
  if (FAILED(result)) setup_failed(std::string(what) + " failed with " + hresult_text(result));
}

// Registers a handler with the web view and gives up the handler's own first reference.
template <class Interface>
void add_handler(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Interface*, EventRegistrationToken*),
                 ICoreWebView2* view, Interface* handler, const char* what) {
  EventRegistrationToken token{};
  HRESULT result = (view->*add)(handler, &token);
  handler->Release();
  check(result, what);
}

// Release settings: nothing of a browser's own around the page.
void apply_settings(ICoreWebView2* view, ICoreWebView2Controller* controller) {
  Held<ICoreWebView2Settings> settings;
  check(view->get_Settings(settings.put()), "reading the web view's settings");
  check(settings->put_AreDevToolsEnabled(FALSE), "turning off the developer tools");
  check(settings->put_AreDefaultContextMenusEnabled(FALSE), "turning off the context menu");
  check(settings->put_AreHostObjectsAllowed(FALSE), "turning off host objects");
  check(settings->put_IsStatusBarEnabled(FALSE), "turning off the status bar");
  // Reload, print, find, zoom and the like; runtimes before this setting have no way to turn them off.
  Held<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.put()))) && keys) {
    check(keys->put_AreBrowserAcceleratorKeysEnabled(FALSE), "turning off the browser's keys");
  }
  Held<ICoreWebView2Controller4> drops;
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller4, reinterpret_cast<void**>(drops.put()))) &&
      drops) {
    check(drops->put_AllowExternalDrop(FALSE), "turning off dropped files");
  }
}

void start_environment(HostState* state);

// The web view's browser process is gone with the web view: a new environment and web view take
// its place, on the same window.
void recreate_web_view(HostState* state) {
  state->calls->close();
  state->calls = std::make_shared<CallTable>();
  if (state->controller) state->controller->Close();
  state->view.reset();
  state->controller.reset();
  state->environment.reset();
  start_environment(state);
}

HRESULT process_failed(HostState* state, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  bool fatal_to_page = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                       kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                       kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  // Other processes (frames, GPU, utilities) are restarted by the runtime without the page noticing.
  if (!fatal_to_page) return S_OK;
  if (!state->started) {
    setup_failed("the web view's process failed before the page was shown (kind " +
                 std::to_string(static_cast<int>(kind)) + ")");
  }
  if (!state->page_up) {
    std::fprintf(stderr,
                 "Quillmere: the web view's process failed again before the page came back; it is not restarted\n");
    return S_OK;
  }
  state->page_up = false;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Not from inside the dying web view's own event.
    run_on_window_thread(state, [state]() { recreate_web_view(state); });
  } else if (state->view) {
    check(state->view->Reload(), "reloading the page");
  }
  return S_OK;
}

HRESULT navigation_starting(HostState* state, ICoreWebView2NavigationStartingEventArgs* args) {
  CoString uri;
  args->get_Uri(&uri.text);
  std::string target = narrow(uri.text);
  if (!is_app_page(kAppOrigin, target.c_str())) {
    // The window shows the app's page only; a link elsewhere must not replace it.
    args->put_Cancel(TRUE);
    return S_OK;
  }
  // A new document numbers its calls afresh: answers still due to the old one are dropped.
  state->calls->close();
  state->calls = std::make_shared<CallTable>();
  return S_OK;
}

void load_page(HostState* state) {
  ICoreWebView2* view = state->view.object;
  apply_settings(view, state->controller.object);
  add_handler(&ICoreWebView2::add_WebMessageReceived, view,
              callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                       ICoreWebView2WebMessageReceivedEventArgs*>(
                  IID_ICoreWebView2WebMessageReceivedEventHandler,
                  [state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    return take_web_message(state, args);
                  }),
              "registering the command bridge");
  add_handler(&ICoreWebView2::add_NavigationStarting, view,
              callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                       ICoreWebView2NavigationStartingEventArgs*>(
                  IID_ICoreWebView2NavigationStartingEventHandler,
                  [state](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    return navigation_starting(state, args);
                  }),
              "watching the page's navigations");
  add_handler(&ICoreWebView2::add_NavigationCompleted, view,
              callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                       ICoreWebView2NavigationCompletedEventArgs*>(
                  IID_ICoreWebView2NavigationCompletedEventHandler,
                  [state](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    BOOL success = FALSE;
                    if (SUCCEEDED(args->get_IsSuccess(&success)) && success) state->started = state->page_up = true;
                    return S_OK;
                  }),
              "watching the page's navigations");
  // No second window: a page's window.open or a link to a new window opens nothing.
  add_handler(&ICoreWebView2::add_NewWindowRequested, view,
              callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                       ICoreWebView2NewWindowRequestedEventArgs*>(
                  IID_ICoreWebView2NewWindowRequestedEventHandler,
                  [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    return args->put_Handled(TRUE);
                  }),
              "refusing new windows");
  add_handler(&ICoreWebView2::add_ProcessFailed, view,
              callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
                  IID_ICoreWebView2ProcessFailedEventHandler,
                  [state](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    return process_failed(state, args);
                  }),
              "watching the web view's processes");
  check(view->AddWebResourceRequestedFilter(wide(std::string(kAppOrigin) + "/*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        "serving the page");
  add_handler(&ICoreWebView2::add_WebResourceRequested, view,
              callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                       ICoreWebView2WebResourceRequestedEventArgs*>(
                  IID_ICoreWebView2WebResourceRequestedEventHandler,
                  [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    return serve_page_request(state, args);
                  }),
              "serving the page");
  // The page is loaded only once the bridge is in place, so it runs before any page script.
  std::string url = std::string(kAppOrigin) + "/" + state->configuration.windows.front().url;
  auto* added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [state, view, url](HRESULT result, LPCWSTR) {
        check(result, "adding the command bridge");
        // A web view replaced meanwhile loads the page itself.
        if (state->view.object == view) check(view->Navigate(wide(url).c_str()), "loading the page");
        return S_OK;
      });
  HRESULT result = view->AddScriptToExecuteOnDocumentCreated(wide(bridge_script(WEBVIEW2_BRIDGE_POST)).c_str(), added);
  added->Release();
  check(result, "adding the command bridge");
}

HRESULT controller_created(HostState* state, HRESULT result, ICoreWebView2Controller* controller) {
  check(result, "creating the web view");
  if (controller == nullptr) setup_failed("creating the web view gave no web view");
  if (state->closed) return S_OK;
  controller->AddRef();
  *state->controller.put() = controller;
  check(controller->get_CoreWebView2(state->view.put()), "creating the web view");
  if (IsIconic(state->window)) state->controller->put_IsVisible(FALSE);
  fit_web_view(state);
  load_page(state);
  focus_page(state);
  return S_OK;
}

HRESULT environment_created(HostState* state, HRESULT result, ICoreWebView2Environment* environment) {
  check(result, "creating the WebView2 environment");
  if (environment == nullptr) setup_failed("creating the WebView2 environment gave no environment");
  if (state->closed) return S_OK;
  environment->AddRef();
  *state->environment.put() = environment;
  if (state->window == nullptr) {
    state->window = create_window(state);
    ShowWindow(state->window, SW_SHOWNORMAL);
  }
  auto* handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [state](HRESULT created, ICoreWebView2Controller* controller) {
        return controller_created(state, created, controller);
      });
  HRESULT asked = environment->CreateCoreWebView2Controller(state->window, handler);
  handler->Release();
  check(asked, "creating the web view");
  return S_OK;
}

void start_environment(HostState* state) {
  auto* handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [state](HRESULT result, ICoreWebView2Environment* environment) {
        return environment_created(state, result, environment);
      });
  HRESULT result =
      state->create_environment(true, kInstalledRuntime, state->profile_folder.c_str(), nullptr, handler);
  handler->Release();
  check(result, "creating the WebView2 environment");
}

// Finds and loads the runtime and asks it for the environment, with the profile folder under
// LOCALAPPDATA for the page's local storage.
void load_runtime(HostState* state) {
  auto runtime = find_installed_runtime();
  if (!runtime.ok()) setup_failed(runtime.error());
  auto profile = web_profile_folder(state->configuration.identifier);
  if (!profile.ok()) setup_failed(profile.error());
  std::error_code error;
  std::filesystem::create_directories(profile.value(), error);
  if (error) setup_failed("the web view's data folder could not be created: " + platform::error_code_text(error));
  state->profile_folder = profile.value().wstring();
  HMODULE library = LoadLibraryW(runtime.value().library.c_str());
  if (library == nullptr) {
    setup_failed("the WebView2 runtime could not be loaded: " +
                 platform::os_error_text(static_cast<int>(GetLastError())));
  }
  state->create_environment = reinterpret_cast<CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentExport)));
  if (state->create_environment == nullptr) setup_failed("the WebView2 runtime has no environment to offer");
}

}  // namespace
}  // namespace webview2

Result<Application> Builder::build(AppConfiguration configuration) && {
  if (configuration.windows.empty()) return fail("the configuration has no window");
  // The manifest declares the same; on systems before this call it alone counts.
  if (webview2::dpi_calls().set_awareness != nullptr) {
    webview2::dpi_calls().set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail("COM could not be initialised: " + webview2::hresult_text(com));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = webview2::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.lpszClassName = webview2::kWindowClass;
  if (RegisterClassExW(&window_class) == 0) {
    return fail("the window class could not be registered: " +
                platform::os_error_text(static_cast<int>(GetLastError())));
  }
  auto* state = new HostState();
  state->configuration = std::move(configuration);
  state->handler = handler_;
  return Application(state);
}

void Application::run() {
  webview2::load_runtime(state_);
  webview2::start_environment(state_);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    // Work whose wake-up message could not be posted is run here rather than left waiting.
    if (state_->queue) state_->queue->run_all();
  }
  end_process(0);
}

}  // namespace quillmere::host
