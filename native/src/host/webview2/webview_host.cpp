// The window on Windows: a Win32 window hosting a WebView2 web view. The page is served from the
// asset table through the web view's resource-request interception at the app origin; the
// bridge's messages are web messages, answered by call id.
#include "host/webview_host.h"

#include <windows.h>
#include <shlwapi.h>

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
#include "host/webview2/webview2_abi.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"

namespace quillmere::host {

// Compiled in from bridge_post.js.
extern const std::string_view WEBVIEW2_BRIDGE_POST;

namespace webview2 {
namespace {

// An https origin on a name that never resolves: every request to it is answered by the host.
constexpr const char* kAppOrigin = "https://quillmere.localhost";
constexpr UINT kRunOnWindowThread = WM_APP + 1;
constexpr int kIconResource = 32512;
constexpr const wchar_t* kWindowClass = L"QuillmereWindow";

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

template <class Interface, class... Args>
Interface* callback(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> invoke) {
  return new Callback<Interface, Args...>(iid, std::move(invoke));
}

}  // namespace
}  // namespace webview2

// Owned by the running application until the process ends, which never tears the window down.
struct HostState {
  AppConfiguration configuration;
  CommandHandler handler = nullptr;
  HWND window = nullptr;
  webview2::ICoreWebView2Environment* environment = nullptr;
  webview2::ICoreWebView2Controller* controller = nullptr;
  webview2::ICoreWebView2* view = nullptr;
  std::shared_ptr<CallTable> calls = std::make_shared<CallTable>();
};

namespace webview2 {
namespace {

HostState* state_of(HWND window) { return reinterpret_cast<HostState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

UINT window_dpi(HWND window) {
  UINT dpi = GetDpiForWindow(window);
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

// The outer size of a window whose page area is width x height device-independent pixels.
SIZE outer_size(HWND window, int width, int height) {
  UINT dpi = window_dpi(window);
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void fit_web_view(HostState* state) {
  if (state->controller == nullptr) return;
  RECT client{};
  GetClientRect(state->window, &client);
  state->controller->put_Bounds(client);
}

void run_on_window_thread(HWND window, std::function<void()> work) {
  auto* posted = new std::function<void()>(std::move(work));
  if (!PostMessageW(window, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HostState* state = state_of(window);
  switch (message) {
    case kRunOnWindowThread: {
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
      (*work)();
      return 0;
    }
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
      if (state != nullptr) fit_web_view(state);
      return 0;
    case WM_DESTROY:
      // One window for the run: closing it ends the process at once, without waiting for the
      // command calls still running.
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

HWND create_window(HostState* state) {
  const WindowConfig& config = state->configuration.windows.front();
  HWND window = CreateWindowExW(0, kWindowClass, wide(config.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    setup_failed("the window could not be created: " + platform::os_error_text(static_cast<int>(GetLastError())));
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  set_window_icon(window);
  SIZE size = outer_size(window, config.width, config.height);
  SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

PageLink page_link(HostState* state) {
  HWND window = state->window;
  return PageLink{[window](std::function<void()> work) { run_on_window_thread(window, std::move(work)); },
                  [state](const std::string& message) {
                    if (state->view != nullptr) state->view->PostWebMessageAsJson(wide(message).c_str());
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
  ICoreWebView2WebResourceResponse* response = nullptr;
  if (served.ok()) {
    const std::string& body = served.value().body;
    IStream* content = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
    state->environment->CreateWebResourceResponse(content, 200, L"OK", response_headers(served.value()).c_str(),
                                                  &response);
    if (content != nullptr) content->Release();
  } else {
    state->environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  }
  if (response != nullptr) {
    args->put_Response(response);
    response->Release();
  }
  deferral->Complete();
  deferral->Release();
  args->Release();
}

// Decompressing a page file is work for the host's worker; the answer is given on the window's thread.
HRESULT serve_page_request(HostState* state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  ICoreWebView2Deferral* deferral = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return S_OK;
  CoString uri;
  request->get_Uri(&uri.text);
  request->Release();
  if (FAILED(args->GetDeferral(&deferral)) || deferral == nullptr) return S_OK;
  args->AddRef();
  std::string path = request_path(narrow(uri.text));
  HWND window = state->window;
  run_on_page_worker([state, window, args, deferral, path = std::move(path)]() {
    auto served = std::make_shared<Result<ServedAsset>>(
        serve_asset(state->configuration.assets, state->configuration.content_security_policy, path));
    run_on_window_thread(window, [state, args, deferral, served]() { finish_request(state, args, deferral, *served); });
  });
  return S_OK;
}

void check(HRESULT result, const char* what) {
  if (FAILED(result)) setup_failed(std::string(what) + " failed with " + hresult_text(result));
}

void load_page(HostState* state) {
  ICoreWebView2* view = state->view;
  EventToken token{};
  check(view->add_WebMessageReceived(
            callback<WebMessageReceivedHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
                kWebMessageReceivedHandlerIid,
                [state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                  return take_web_message(state, args);
                }),
            &token),
        "registering the command bridge");
  // A new document numbers its calls afresh: answers still due to the old one are dropped.
  check(view->add_NavigationStarting(callback<NavigationStartingHandler, ICoreWebView2*, IUnknown*>(
                                         kNavigationStartingHandlerIid,
                                         [state](ICoreWebView2*, IUnknown*) {
                                           state->calls->close();
                                           state->calls = std::make_shared<CallTable>();
                                           return S_OK;
                                         }),
                                     &token),
        "watching the page's navigations");
  check(view->AddWebResourceRequestedFilter(wide(std::string(kAppOrigin) + "/*").c_str(), kAllResourceContexts),
        "serving the page");
  check(view->add_WebResourceRequested(
            callback<WebResourceRequestedHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
                kWebResourceRequestedHandlerIid,
                [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                  return serve_page_request(state, args);
                }),
            &token),
        "serving the page");
  // The page is loaded only once the bridge is in place, so it runs before any page script.
  std::string url = std::string(kAppOrigin) + "/" + state->configuration.windows.front().url;
  check(view->AddScriptToExecuteOnDocumentCreated(
            wide(bridge_script(WEBVIEW2_BRIDGE_POST)).c_str(),
            callback<AddScriptCompletedHandler, HRESULT, LPCWSTR>(
                kAddScriptCompletedHandlerIid,
                [state, url](HRESULT result, LPCWSTR) {
                  check(result, "adding the command bridge");
                  check(state->view->Navigate(wide(url).c_str()), "loading the page");
                  return S_OK;
                })),
        "adding the command bridge");
}

HRESULT controller_created(HostState* state, HRESULT result, ICoreWebView2Controller* controller) {
  check(result, "creating the web view");
  if (controller == nullptr) setup_failed("creating the web view gave no web view");
  controller->AddRef();
  state->controller = controller;
  check(controller->get_CoreWebView2(&state->view), "creating the web view");
  fit_web_view(state);
  load_page(state);
  return S_OK;
}

HRESULT environment_created(HostState* state, HRESULT result, ICoreWebView2Environment* environment) {
  check(result, "creating the WebView2 environment");
  if (environment == nullptr) setup_failed("creating the WebView2 environment gave no environment");
  environment->AddRef();
  state->environment = environment;
  state->window = create_window(state);
  ShowWindow(state->window, SW_SHOWNORMAL);
  check(environment->CreateCoreWebView2Controller(
            state->window, callback<ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
                               kControllerCompletedHandlerIid,
                               [state](HRESULT created, ICoreWebView2Controller* controller) {
                                 return controller_created(state, created, controller);
                               })),
        "creating the web view");
  return S_OK;
}

// Finds and loads the runtime and asks it for the environment, with the profile folder under
// LOCALAPPDATA for the page's local storage.
void start_environment(HostState* state) {
  auto runtime = find_installed_runtime();
  if (!runtime.ok()) setup_failed(runtime.error());
  auto profile = web_profile_folder(state->configuration.identifier);
  if (!profile.ok()) setup_failed(profile.error());
  std::error_code error;
  std::filesystem::create_directories(profile.value(), error);
  if (error) setup_failed("the web view's data folder could not be created: " + platform::error_code_text(error));
  HMODULE library = LoadLibraryW(runtime.value().library.c_str());
  if (library == nullptr) {
    setup_failed("the WebView2 runtime could not be loaded: " +
                 platform::os_error_text(static_cast<int>(GetLastError())));
  }
  auto create = reinterpret_cast<CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentExport)));
  if (create == nullptr) setup_failed("the WebView2 runtime has no environment to offer");
  auto* handler = callback<EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
      kEnvironmentCompletedHandlerIid,
      [state](HRESULT result, ICoreWebView2Environment* environment) {
        return environment_created(state, result, environment);
      });
  HRESULT result = create(true, kInstalledRuntime, profile.value().c_str(), nullptr, handler);
  handler->Release();
  check(result, "creating the WebView2 environment");
}

}  // namespace
}  // namespace webview2

Result<Application> Builder::build(AppConfiguration configuration) && {
  if (configuration.windows.empty()) return fail("the configuration has no window");
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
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
  return Application(new HostState{std::move(configuration), handler_});
}

void Application::run() {
  webview2::start_environment(state_);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  end_process(0);
}

}  // namespace quillmere::host
