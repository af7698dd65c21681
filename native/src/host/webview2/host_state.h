#pragma once
// The WebView2 host's state and the steps its parts call of each other: the window (window.cpp),
// the web view's set-up and recovery (web_view.cpp), and its events and page serving
// (web_view_events.cpp). Everything here runs on the window's thread unless it says otherwise.
#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "host/call_table.h"
#include "host/page_recovery.h"
#include "host/webview2/com.h"
#include "host/webview2/runtime_lookup.h"
#include "host/webview2/window_thread_queue.h"
#include "host/webview_host.h"

namespace quillmere::host {

namespace webview2 {

// An https origin on a name that never resolves: every request to it is answered by the host.
inline constexpr const char* kAppOrigin = "https://quillmere.localhost";

// The runtime library's environment-creation export, as the vendor's loader calls it: whether to
// check for a running instance first, the runtime kind (see RuntimeKind), the user data folder,
// the environment options (none), and the handler that receives the environment.
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*,
                                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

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
  // Whether the first page has loaded (a web-view failure before that is a failed start), and
  // whether the page has loaded since the last recovery began.
  PageRecovery recovery;
  // The renderer's unresponsive reports of the current hang.
  HangCount hang;
  bool closed = false;
  std::shared_ptr<CallTable> calls = std::make_shared<CallTable>();
  std::unique_ptr<webview2::WindowThreadQueue> queue;
};

namespace webview2 {

// window.cpp

// Per-monitor DPI awareness, where Windows has the call for it; the manifest declares the same,
// and on systems before the call it alone counts.
void declare_dpi_awareness();
// The window class of the app's one window.
Result<void> register_window_class();
// Creates the window, fitted to the screen and centred, with its icon and work queue; not shown.
HWND create_window(HostState* state);
// From any thread.
void run_on_window_thread(HostState* state, std::function<void()> work);
// The web view takes the window's whole page area.
void fit_web_view(HostState* state);
void focus_page(HostState* state);

// web_view.cpp

// Asks the runtime for an environment, and from it a web view on the window, which loads the page.
void start_environment(HostState* state);
// The web view's own shutdown, before the window goes: the runtime ends its processes and writes
// what the page stored.
void close_web_view(HostState* state);
// Lets go of the web view: its calls' answers are dropped, and anything of it that still arrives
// is ignored.
void drop_web_view(HostState* state);
// The web view's browser process is gone with the web view: a new environment and web view take
// its place, on the same window.
void recreate_web_view(HostState* state);
// False (after web_view_failed) for a failed step.
bool succeeded(HostState* state, HRESULT result, const char* what);

// web_view_events.cpp

// Everything the host watches on a web view: the bridge's messages, navigations, new windows,
// permissions, process failures, page requests and downloads. False (after web_view_failed) when
// one could not be registered.
bool add_event_handlers(HostState* state, ICoreWebView2* view);

}  // namespace webview2
}  // namespace quillmere::host
