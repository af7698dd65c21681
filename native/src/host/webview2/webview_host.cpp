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
// check for a running instance first, the runtime kind (see RuntimeKind), the user data folder,
// the environment options (none), and the handler that receives the environment.
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*,
                                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

// The page's own background (the :root rule of styles.css), shown by the web view before the page
// has drawn, so no white frame flashes at start or after a reload. The window suite holds the two
// equal.
constexpr COREWEBVIEW2_COLOR kPageBackground = {255, 0xfa, 0xfb, 0xf9};

// The runtime reports a renderer that does not respond every few seconds for as long as it does
// not. A page busy for a moment on a loaded machine (a long list drawn, a garbage collection) is
// reported once or twice and then answers; reloading it would drop the answers on their way to it,
// a finished permission change's among them. Only a renderer still unresponsive at the third
// report in a row, after the runtime's own hang delay and two more of its intervals, is taken for
// hung and its page reloaded.
constexpr int kHungRendererReports = 3;
// Reports further apart than this are not one hang: the runtime repeats its report within seconds,
// so a longer gap means the renderer answered in between.
constexpr ULONGLONG kOneHangReportGapMs = 60'000;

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
  webview2::RuntimeKind runtime_kind = webview2::RuntimeKind::installed;
  std::wstring profile_folder;
  webview2::Held<ICoreWebView2Environment> environment;
  webview2::Held<ICoreWebView2Controller> controller;
  webview2::Held<ICoreWebView2> view;
  // Counts the web views given up; an event or a result that belongs to an earlier one (a late
  // completion, an event of a web view being closed) is ignored.
  unsigned round = 0;
  // Set once the first page has loaded: a web-view failure before that is a failed start.
  bool started = false;
  // The page has loaded since the last recovery from a web-view failure began. A failure that
  // comes while it is still false is not recovered from: a runtime whose processes keep dying
  // would otherwise be restarted without end.
  bool page_up = false;
  // The renderer's unresponsive reports in a row, and when the last came.
  int unresponsive_reports = 0;
  ULONGLONG last_unresponsive_report = 0;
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
  // A message is the page's script running: whatever hang was reported is over.
  state->unresponsive_reports = 0;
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

void finish_request(HostState* state, unsigned round, ICoreWebView2WebResourceRequestedEventArgs* args,
                    ICoreWebView2Deferral* deferral, const Result<ServedAsset>& served) {
  // The web view may have been closed or replaced meanwhile; the request is completed all the same,
  // with no answer of another web view's environment.
  if (state->environment && round == state->round) {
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
  run_on_page_worker([state, round = state->round, args, deferral, path = std::move(path)]() {
    auto served = std::make_shared<Result<ServedAsset>>(
        serve_asset(state->configuration.assets, state->configuration.content_security_policy, path));
    run_on_window_thread(state, [state, round, args, deferral, served]() {
      finish_request(state, round, args, deferral, *served);
    });
  });
  return S_OK;
}

// Lets go of the web view: its calls' answers are dropped, and anything of it that still arrives is
// ignored. It is closed from the window's queue, not from inside one of its own events or
// callbacks, which may still be running.
void drop_web_view(HostState* state) {
  ++state->round;
  state->calls->close();
  state->calls = std::make_shared<CallTable>();
  state->unresponsive_reports = 0;
  ICoreWebView2Controller* controller = std::exchange(state->controller.object, nullptr);
  ICoreWebView2* view = std::exchange(state->view.object, nullptr);
  ICoreWebView2Environment* environment = std::exchange(state->environment.object, nullptr);
  run_on_window_thread(state, [controller, view, environment]() {
    if (controller != nullptr) {
      controller->Close();
      controller->Release();
    }
    if (view != nullptr) view->Release();
    if (environment != nullptr) environment->Release();
  });
}

// A step of making the web view, or of bringing it back, failed. Before the page has first loaded
// that is a failed start. After it, the window stays open without a page and says why on one line;
// closing it ends the program as usual.
void web_view_failed(HostState* state, const std::string& reason) {
  if (!state->started) setup_failed(reason);
  std::fprintf(stderr, "Quillmere: the page could not be brought back: %s\n", reason.c_str());
  drop_web_view(state);
}

// False (after web_view_failed) for a failed step.
bool succeeded(HostState* state, HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return true;
  web_view_failed(state, std::string(what) + " failed with " + hresult_text(result));
  return false;
}

// A handler for one of the web view's events that does nothing once that web view is given up.
template <class Handler, class Args>
Handler* event_handler(HostState* state, const IID& iid, std::function<HRESULT(Args*)> take) {
  return callback<Handler, ICoreWebView2*, Args*>(iid, [state, round = state->round, take](ICoreWebView2*, Args* args) {
    return round == state->round ? take(args) : S_OK;
  });
}

// Registers a handler with the web view and gives up the handler's own first reference.
template <class View, class Interface>
bool add_handler(HostState* state, HRESULT (STDMETHODCALLTYPE View::*add)(Interface*, EventRegistrationToken*),
                 View* view, Interface* handler, const char* what) {
  EventRegistrationToken token{};
  HRESULT result = (view->*add)(handler, &token);
  handler->Release();
  return succeeded(state, result, what);
}

// An optional interface of a runtime object, when the runtime is new enough to have it.
template <class Interface, class Object>
bool query(Object* object, const IID& iid, Held<Interface>& out) {
  return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(out.put()))) && out;
}

// Release settings: nothing of a browser's own around the page. Each web view gets them, the ones
// made after a failure as the first. Settings that older runtimes lack are left to those runtimes.
bool apply_settings(HostState* state, ICoreWebView2* view, ICoreWebView2Controller* controller) {
  Held<ICoreWebView2Settings> settings;
  if (!succeeded(state, view->get_Settings(settings.put()), "reading the web view's settings")) return false;
  bool applied = succeeded(state, settings->put_AreDevToolsEnabled(FALSE), "turning off the developer tools") &&
                 succeeded(state, settings->put_AreDefaultContextMenusEnabled(FALSE), "turning off the context menu") &&
                 succeeded(state, settings->put_AreHostObjectsAllowed(FALSE), "turning off host objects") &&
                 succeeded(state, settings->put_IsStatusBarEnabled(FALSE), "turning off the status bar") &&
                 // The page has dialogs of its own.
                 succeeded(state, settings->put_AreDefaultScriptDialogsEnabled(FALSE), "turning off script dialogs");
  if (!applied) return false;
  // Reload, print, find, zoom and the like.
  Held<ICoreWebView2Settings3> keys;
  if (query(settings.object, IID_ICoreWebView2Settings3, keys) &&
      !succeeded(state, keys->put_AreBrowserAcceleratorKeysEnabled(FALSE), "turning off the browser's keys")) {
    return false;
  }
  // Nothing typed into the page is kept for other forms or sites.
  Held<ICoreWebView2Settings4> autofill;
  if (query(settings.object, IID_ICoreWebView2Settings4, autofill) &&
      !(succeeded(state, autofill->put_IsGeneralAutofillEnabled(FALSE), "turning off autofill") &&
        succeeded(state, autofill->put_IsPasswordAutosaveEnabled(FALSE), "turning off password saving"))) {
    return false;
  }
  // A swipe must not take the window back to an earlier document.
  Held<ICoreWebView2Settings6> swipe;
  if (query(settings.object, IID_ICoreWebView2Settings6, swipe) &&
      !succeeded(state, swipe->put_IsSwipeNavigationEnabled(FALSE), "turning off swipe navigation")) {
    return false;
  }
  Held<ICoreWebView2Controller2> background;
  if (query(controller, IID_ICoreWebView2Controller2, background) &&
      !succeeded(state, background->put_DefaultBackgroundColor(kPageBackground), "setting the background")) {
    return false;
  }
  Held<ICoreWebView2Controller4> drops;
  return !query(controller, IID_ICoreWebView2Controller4, drops) ||
         succeeded(state, drops->put_AllowExternalDrop(FALSE), "turning off dropped files");
}

void start_environment(HostState* state);

// The web view's browser process is gone with the web view: a new environment and web view take
// its place, on the same window.
void recreate_web_view(HostState* state) {
  drop_web_view(state);
  // After the old web view has been closed, in the queue's order.
  run_on_window_thread(state, [state, round = state->round]() {
    if (round == state->round && !state->closed) start_environment(state);
  });
}

// Whether this report of an unresponsive renderer is the one that shows it hung; see
// kHungRendererReports. Later reports of the same hang are not: it is acted on once.
bool renderer_hung(HostState* state) {
  ULONGLONG now = GetTickCount64();
  if (state->unresponsive_reports > 0 && now - state->last_unresponsive_report > kOneHangReportGapMs) {
    state->unresponsive_reports = 0;
  }
  state->last_unresponsive_report = now;
  return ++state->unresponsive_reports == kHungRendererReports;
}

HRESULT process_failed(HostState* state, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  bool unresponsive = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  // Other processes (frames, GPU, utilities) are restarted by the runtime without the page noticing.
  if (!browser_gone && !unresponsive && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
  if (unresponsive && !renderer_hung(state)) return S_OK;
  if (!state->started) {
    setup_failed("the web view's process failed before the page was shown (kind " +
                 std::to_string(static_cast<int>(kind)) + ")");
  }
  if (!state->page_up) {
    std::fprintf(stderr,
                 "Quillmere: the web view's process failed again before the page came back; it is not restarted\n");
    // Its browser process gone, the web view is of no more use.
    if (browser_gone) drop_web_view(state);
    return S_OK;
  }
  state->page_up = false;
  if (browser_gone) {
    // Not from inside the dying web view's own event.
    run_on_window_thread(state, [state, round = state->round]() {
      if (round == state->round) recreate_web_view(state);
    });
  } else if (state->view && succeeded(state, state->view->Reload(), "reloading the page") && unresponsive) {
    std::fprintf(stderr, "Quillmere: the page stopped responding; it is loaded again\n");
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

HRESULT navigation_completed(HostState* state, ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  if (SUCCEEDED(args->get_IsSuccess(&success)) && success) {
    state->started = state->page_up = true;
    state->unresponsive_reports = 0;
  }
  return S_OK;
}

// The page asks for no permission of the web platform (notifications, camera, location and the
// like): whatever script asks is refused, without a prompt.
HRESULT permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
  return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// Nothing is downloaded, and no download bar shows.
HRESULT download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  HRESULT result = args->put_Cancel(TRUE);
  args->put_Handled(TRUE);
  return result;
}

bool add_event_handlers(HostState* state, ICoreWebView2* view) {
  using MessageArgs = ICoreWebView2WebMessageReceivedEventArgs;
  using StartingArgs = ICoreWebView2NavigationStartingEventArgs;
  using CompletedArgs = ICoreWebView2NavigationCompletedEventArgs;
  using NewWindowArgs = ICoreWebView2NewWindowRequestedEventArgs;
  using FailedArgs = ICoreWebView2ProcessFailedEventArgs;
  using ResourceArgs = ICoreWebView2WebResourceRequestedEventArgs;
  using PermissionArgs = ICoreWebView2PermissionRequestedEventArgs;
  bool added =
      add_handler(state, &ICoreWebView2::add_WebMessageReceived, view,
                  event_handler<ICoreWebView2WebMessageReceivedEventHandler, MessageArgs>(
                      state, IID_ICoreWebView2WebMessageReceivedEventHandler,
                      [state](MessageArgs* args) { return take_web_message(state, args); }),
                  "registering the command bridge") &&
      add_handler(state, &ICoreWebView2::add_NavigationStarting, view,
                  event_handler<ICoreWebView2NavigationStartingEventHandler, StartingArgs>(
                      state, IID_ICoreWebView2NavigationStartingEventHandler,
                      [state](StartingArgs* args) { return navigation_starting(state, args); }),
                  "watching the page's navigations") &&
      add_handler(state, &ICoreWebView2::add_NavigationCompleted, view,
                  event_handler<ICoreWebView2NavigationCompletedEventHandler, CompletedArgs>(
                      state, IID_ICoreWebView2NavigationCompletedEventHandler,
                      [state](CompletedArgs* args) { return navigation_completed(state, args); }),
                  "watching the page's navigations") &&
      // No second window: a page's window.open or a link to a new window opens nothing.
      add_handler(state, &ICoreWebView2::add_NewWindowRequested, view,
                  event_handler<ICoreWebView2NewWindowRequestedEventHandler, NewWindowArgs>(
                      state, IID_ICoreWebView2NewWindowRequestedEventHandler,
                      [](NewWindowArgs* args) { return args->put_Handled(TRUE); }),
                  "refusing new windows") &&
      add_handler(state, &ICoreWebView2::add_PermissionRequested, view,
                  event_handler<ICoreWebView2PermissionRequestedEventHandler, PermissionArgs>(
                      state, IID_ICoreWebView2PermissionRequestedEventHandler, permission_requested),
                  "refusing permissions") &&
      add_handler(state, &ICoreWebView2::add_ProcessFailed, view,
                  event_handler<ICoreWebView2ProcessFailedEventHandler, FailedArgs>(
                      state, IID_ICoreWebView2ProcessFailedEventHandler,
                      [state](FailedArgs* args) { return process_failed(state, args); }),
                  "watching the web view's processes") &&
      succeeded(state,
                view->AddWebResourceRequestedFilter(wide(std::string(kAppOrigin) + "/*").c_str(),
                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                "serving the page") &&
      add_handler(state, &ICoreWebView2::add_WebResourceRequested, view,
                  event_handler<ICoreWebView2WebResourceRequestedEventHandler, ResourceArgs>(
                      state, IID_ICoreWebView2WebResourceRequestedEventHandler,
                      [state](ResourceArgs* args) { return serve_page_request(state, args); }),
                  "serving the page");
  if (!added) return false;
  Held<ICoreWebView2_4> downloads;
  if (!query(view, IID_ICoreWebView2_4, downloads)) return true;
  return add_handler(state, &ICoreWebView2_4::add_DownloadStarting, downloads.object,
                     event_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2DownloadStartingEventArgs>(
                         state, IID_ICoreWebView2DownloadStartingEventHandler, download_starting),
                     "refusing downloads");
}

void load_page(HostState* state) {
  ICoreWebView2* view = state->view.object;
  if (!apply_settings(state, view, state->controller.object) || !add_event_handlers(state, view)) return;
  // The page is loaded only once the bridge is in place, so it runs before any page script.
  std::string url = std::string(kAppOrigin) + "/" + state->configuration.windows.front().url;
  auto* added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [state, round = state->round, url](HRESULT result, LPCWSTR) {
        // A web view given up meanwhile is no longer ours to load, whatever became of its script.
        if (round != state->round) return S_OK;
        if (succeeded(state, result, "adding the command bridge")) {
          succeeded(state, state->view->Navigate(wide(url).c_str()), "loading the page");
        }
        return S_OK;
      });
  HRESULT result = view->AddScriptToExecuteOnDocumentCreated(wide(bridge_script(WEBVIEW2_BRIDGE_POST)).c_str(), added);
  added->Release();
  succeeded(state, result, "adding the command bridge");
}

HRESULT controller_created(HostState* state, HRESULT result, ICoreWebView2Controller* controller) {
  if (state->closed) return S_OK;
  if (!succeeded(state, result, "creating the web view")) return S_OK;
  if (controller == nullptr) {
    web_view_failed(state, "creating the web view gave no web view");
    return S_OK;
  }
  controller->AddRef();
  *state->controller.put() = controller;
  if (!succeeded(state, controller->get_CoreWebView2(state->view.put()), "creating the web view")) return S_OK;
  if (IsIconic(state->window)) state->controller->put_IsVisible(FALSE);
  fit_web_view(state);
  load_page(state);
  if (state->controller) focus_page(state);
  return S_OK;
}

HRESULT environment_created(HostState* state, HRESULT result, ICoreWebView2Environment* environment) {
  if (state->closed) return S_OK;
  if (!succeeded(state, result, "creating the WebView2 environment")) return S_OK;
  if (environment == nullptr) {
    web_view_failed(state, "creating the WebView2 environment gave no environment");
    return S_OK;
  }
  environment->AddRef();
  *state->environment.put() = environment;
  if (state->window == nullptr) {
    state->window = create_window(state);
    ShowWindow(state->window, SW_SHOWNORMAL);
  }
  auto* handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [state, round = state->round](HRESULT created, ICoreWebView2Controller* controller) {
        return round == state->round ? controller_created(state, created, controller) : S_OK;
      });
  HRESULT asked = environment->CreateCoreWebView2Controller(state->window, handler);
  handler->Release();
  succeeded(state, asked, "creating the web view");
  return S_OK;
}

void start_environment(HostState* state) {
  auto* handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [state, round = state->round](HRESULT result, ICoreWebView2Environment* environment) {
        return round == state->round ? environment_created(state, result, environment) : S_OK;
      });
  HRESULT result = state->create_environment(true, static_cast<int>(state->runtime_kind),
                                             state->profile_folder.c_str(), nullptr, handler);
  handler->Release();
  succeeded(state, result, "creating the WebView2 environment");
}

// The program's own file: its name, which per-application policies are kept under, and its folder,
// which a relative runtime folder is taken from.
std::filesystem::path program_file() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Finds and loads the runtime and asks it for the environment, with the profile folder under
// LOCALAPPDATA for the page's local storage.
void load_runtime(HostState* state) {
  std::filesystem::path program = program_file();
  auto runtime = find_runtime(read_runtime_overrides(program.filename().wstring()), program.parent_path().wstring());
  if (!runtime.ok()) setup_failed(runtime.error());
  auto profile = web_profile_folder(state->configuration.identifier);
  if (!profile.ok()) setup_failed(profile.error());
  std::error_code error;
  std::filesystem::create_directories(profile.value(), error);
  if (error) setup_failed("the web view's data folder could not be created: " + platform::error_code_text(error));
  state->profile_folder = profile.value().wstring();
  state->runtime_kind = runtime.value().kind;
  // By its full path; the libraries it needs come from its own folder and the system's, never from
  // beside our program or the current folder, where anyone may have put a library of that name.
  HMODULE library = LoadLibraryExW(runtime.value().library.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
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
  // Libraries loaded by name come from the system's and the program's folders only, not from the
  // current folder or PATH, where anyone may have put a library of that name.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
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
