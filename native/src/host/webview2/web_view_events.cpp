// What the host does on the web view's events: the bridge's messages answered by call id, the page
// kept on the app origin with nothing of a browser's own (new windows, permissions, downloads),
// page files served from the asset table, and process failures recovered from as the
// engine-neutral recovery decides.
#include <shlwapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "host/asset_serving.h"
#include "host/page_worker.h"
#include "host/webview2/host_state.h"
#include "platform/text_encoding.h"

namespace quillmere::host::webview2 {
namespace {

PageLink page_link(HostState* state) {
  return PageLink{[state](std::function<void()> work) { run_on_window_thread(state, std::move(work)); },
                  [state](const std::string& message) {
                    if (!state->view) return;
                    state->view->PostWebMessageAsJson(utf8_to_wide(message).c_str());
                    // What the page waited for is on its way: see hang_over.
                    state->hang = hang_over(state->hang);
                  }};
}

HRESULT take_web_message(HostState* state, ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A message is the page's script running: whatever hang was reported is over.
  state->hang = hang_over(state->hang);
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
  return utf8_to_wide(headers);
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

// Whether this report of an unresponsive renderer is the one that shows it hung.
bool renderer_hung(HostState* state) {
  UnresponsiveAnswer answer = renderer_unresponsive(state->hang, GetTickCount64());
  state->hang = answer.count;
  return answer.hung;
}

// A new web view when the browser process is gone with the old one, else the page reloaded in a
// new renderer.
void bring_page_back(HostState* state, bool browser_gone, bool unresponsive) {
  if (browser_gone) {
    // Not from inside the dying web view's own event.
    run_on_window_thread(state, [state, round = state->round]() {
      if (round == state->round) recreate_web_view(state);
    });
  } else if (state->view && succeeded(state, state->view->Reload(), "reloading the page") && unresponsive) {
    std::fprintf(stderr, "Quillmere: the page stopped responding; it is loaded again\n");
  }
}

HRESULT process_failed(HostState* state, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  bool unresponsive = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  // Other processes (frames, GPU, utilities) are restarted by the runtime without the page noticing.
  if (!browser_gone && !unresponsive && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
  if (unresponsive && !renderer_hung(state)) return S_OK;
  ProcessFailureAnswer answer = page_process_failed(state->recovery);
  state->recovery = answer.recovery;
  switch (answer.action) {
    case AfterProcessFailure::failed_start:
      setup_failed("the web view's process failed before the page was shown (kind " +
                   std::to_string(static_cast<int>(kind)) + ")");
    case AfterProcessFailure::leave_down:
      std::fprintf(stderr,
                   "Quillmere: the web view's process failed again before the page came back; it is not restarted\n");
      // Its browser process gone, the web view is of no more use.
      if (browser_gone) drop_web_view(state);
      return S_OK;
    case AfterProcessFailure::bring_back:
      bring_page_back(state, browser_gone, unresponsive);
      return S_OK;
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
  // A navigation that failed shows no page of ours (an error page, or nothing): the page is not
  // back, and a failure now is not met with another recovery.
  BOOL success = FALSE;
  if (SUCCEEDED(args->get_IsSuccess(&success)) && success) {
    state->recovery = page_loaded(state->recovery);
    state->hang = hang_over(state->hang);
  }
  return S_OK;
}

// The page asks for no permission of the web platform (notifications, camera, location and the
// like): whatever script asks is refused, without a prompt.
HRESULT permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
  return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// No second window: a page's window.open or a link to a new window opens nothing.
HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); }

// Nothing is downloaded, and no download bar shows.
HRESULT download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  HRESULT result = args->put_Cancel(TRUE);
  args->put_Handled(TRUE);
  return result;
}

// Registers `take` (called with the event's arguments) for one event of the web view; once that
// web view is given up it does nothing.
template <class Source, class Handler, class Take>
bool watch(HostState* state, Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
           Take take, const char* what) {
  HRESULT result = add_event_handler(source, add, [state, round = state->round, take](ICoreWebView2*, auto* args) {
    return round == state->round ? take(args) : S_OK;
  });
  return succeeded(state, result, what);
}

}  // namespace

bool add_event_handlers(HostState* state, ICoreWebView2* view) {
  auto with_state = [state](auto step) { return [state, step](auto* args) { return step(state, args); }; };
  bool added =
      watch(state, view, &ICoreWebView2::add_WebMessageReceived, with_state(take_web_message),
            "registering the command bridge") &&
      watch(state, view, &ICoreWebView2::add_NavigationStarting, with_state(navigation_starting),
            "watching the page's navigations") &&
      watch(state, view, &ICoreWebView2::add_NavigationCompleted, with_state(navigation_completed),
            "watching the page's navigations") &&
      watch(state, view, &ICoreWebView2::add_NewWindowRequested, new_window_requested, "refusing new windows") &&
      watch(state, view, &ICoreWebView2::add_PermissionRequested, permission_requested, "refusing permissions") &&
      watch(state, view, &ICoreWebView2::add_ProcessFailed, with_state(process_failed),
            "watching the web view's processes") &&
      succeeded(state,
                view->AddWebResourceRequestedFilter(utf8_to_wide(std::string(kAppOrigin) + "/*").c_str(),
                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                "serving the page") &&
      watch(state, view, &ICoreWebView2::add_WebResourceRequested, with_state(serve_page_request), "serving the page");
  if (!added) return false;
  Held<ICoreWebView2_4> downloads;
  if (!query(view, downloads)) return true;
  return watch(state, downloads.object, &ICoreWebView2_4::add_DownloadStarting, download_starting,
               "refusing downloads");
}

}  // namespace quillmere::host::webview2
