// The web view's set-up on the window: the environment, the controller and web view, the release
// settings and the bridge script, then the page; and how a web view is let go, closed, or made
// again after its browser process is gone.
#include <cstdio>
#include <string>
#include <utility>

#include "host/webview2/host_state.h"
#include "platform/text_encoding.h"

namespace quillmere::host {

// Compiled in from bridge_post.js.
extern const std::string_view WEBVIEW2_BRIDGE_POST;

namespace webview2 {
namespace {

// The page's own background (the :root rule of styles.css), shown by the web view before the page
// has drawn, so no white frame flashes at start or after a reload. The window suite holds the two
// equal.
constexpr COREWEBVIEW2_COLOR kPageBackground = {255, 0xfa, 0xfb, 0xf9};

// A step of making the web view, or of bringing it back, failed. Before the page has first loaded
// that is a failed start. After it, the window stays open without a page and says why on one line;
// closing it ends the program as usual.
void web_view_failed(HostState* state, const std::string& reason) {
  if (!state->recovery.has_loaded) setup_failed(reason);
  std::fprintf(stderr, "Quillmere: the page could not be brought back: %s\n", reason.c_str());
  drop_web_view(state);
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
                 succeeded(state, settings->put_AreDefaultScriptDialogsEnabled(FALSE), "turning off script dialogs") &&
                 // Ctrl with the mouse wheel, and Ctrl with + or -, would scale the page's layout.
                 succeeded(state, settings->put_IsZoomControlEnabled(FALSE), "turning off zoom") &&
                 // A page of ours that fails to load shows nothing of the runtime's, with its links
                 // and its address.
                 succeeded(state, settings->put_IsBuiltInErrorPageEnabled(FALSE), "turning off the error page");
  if (!applied) return false;
  // Reload, print, find and the like.
  Held<ICoreWebView2Settings3> keys;
  if (query(settings.object, keys) &&
      !succeeded(state, keys->put_AreBrowserAcceleratorKeysEnabled(FALSE), "turning off the browser's keys")) {
    return false;
  }
  // Nothing typed into the page is kept for other forms or sites.
  Held<ICoreWebView2Settings4> autofill;
  if (query(settings.object, autofill) &&
      !(succeeded(state, autofill->put_IsGeneralAutofillEnabled(FALSE), "turning off autofill") &&
        succeeded(state, autofill->put_IsPasswordAutosaveEnabled(FALSE), "turning off password saving"))) {
    return false;
  }
  // Nor does a pinch on a touch screen scale the page.
  Held<ICoreWebView2Settings5> pinch;
  if (query(settings.object, pinch) &&
      !succeeded(state, pinch->put_IsPinchZoomEnabled(FALSE), "turning off pinch zoom")) {
    return false;
  }
  // A swipe must not take the window back to an earlier document.
  Held<ICoreWebView2Settings6> swipe;
  if (query(settings.object, swipe) &&
      !succeeded(state, swipe->put_IsSwipeNavigationEnabled(FALSE), "turning off swipe navigation")) {
    return false;
  }
  // Reputation checking sends the addresses the page loads to a service: nothing is to leave the
  // machine, and the page loads only its own files.
  Held<ICoreWebView2Settings8> reputation;
  if (query(settings.object, reputation) &&
      !succeeded(state, reputation->put_IsReputationCheckingRequired(FALSE), "turning off reputation checking")) {
    return false;
  }
  Held<ICoreWebView2Controller2> background;
  if (query(controller, background) &&
      !succeeded(state, background->put_DefaultBackgroundColor(kPageBackground), "setting the background")) {
    return false;
  }
  Held<ICoreWebView2Controller4> drops;
  return !query(controller, drops) || succeeded(state, drops->put_AllowExternalDrop(FALSE), "turning off dropped files");
}

void load_page(HostState* state) {
  ICoreWebView2* view = state->view.object;
  if (!apply_settings(state, view, state->controller.object) || !add_event_handlers(state, view)) return;
  // The page is loaded only once the bridge is in place, so it runs before any page script.
  std::string url = std::string(kAppOrigin) + "/" + state->configuration.windows.front().url;
  HRESULT result = pass_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [state, round = state->round, url](HRESULT added, LPCWSTR) {
        // A web view given up meanwhile is no longer ours to load, whatever became of its script.
        if (round != state->round) return S_OK;
        if (succeeded(state, added, "adding the command bridge")) {
          succeeded(state, state->view->Navigate(utf8_to_wide(url).c_str()), "loading the page");
        }
        return S_OK;
      },
      [view](auto* handler) {
        return view->AddScriptToExecuteOnDocumentCreated(utf8_to_wide(bridge_script(WEBVIEW2_BRIDGE_POST)).c_str(), handler);
      });
  succeeded(state, result, "adding the command bridge");
}

// Keeps what a creation step handed back; false (after web_view_failed) when the step failed or
// handed back nothing.
template <class Interface>
bool keep_created(HostState* state, HRESULT result, Interface* created, Held<Interface>& kept, const char* what,
                  const char* nothing) {
  if (!succeeded(state, result, what)) return false;
  if (created == nullptr) {
    web_view_failed(state, nothing);
    return false;
  }
  created->AddRef();
  *kept.put() = created;
  return true;
}

HRESULT controller_created(HostState* state, HRESULT result, ICoreWebView2Controller* controller) {
  if (state->closed || !keep_created(state, result, controller, state->controller, "creating the web view",
                                     "creating the web view gave no web view")) {
    return S_OK;
  }
  if (!succeeded(state, controller->get_CoreWebView2(state->view.put()), "creating the web view")) return S_OK;
  if (IsIconic(state->window)) state->controller->put_IsVisible(FALSE);
  fit_web_view(state);
  load_page(state);
  if (state->controller) focus_page(state);
  return S_OK;
}

HRESULT environment_created(HostState* state, HRESULT result, ICoreWebView2Environment* environment) {
  if (state->closed || !keep_created(state, result, environment, state->environment, "creating the WebView2 environment",
                                     "creating the WebView2 environment gave no environment")) {
    return S_OK;
  }
  if (state->window == nullptr) {
    state->window = create_window(state);
    ShowWindow(state->window, SW_SHOWNORMAL);
  }
  HRESULT asked = pass_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [state, round = state->round](HRESULT created, ICoreWebView2Controller* controller) {
        return round == state->round ? controller_created(state, created, controller) : S_OK;
      },
      [state, environment](auto* handler) { return environment->CreateCoreWebView2Controller(state->window, handler); });
  succeeded(state, asked, "creating the web view");
  return S_OK;
}

}  // namespace

void start_environment(HostState* state) {
  HRESULT result = pass_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [state, round = state->round](HRESULT created, ICoreWebView2Environment* environment) {
        return round == state->round ? environment_created(state, created, environment) : S_OK;
      },
      [state](auto* handler) {
        return state->create_environment(true, static_cast<int>(state->runtime_kind), state->profile_folder.c_str(),
                                         nullptr, handler);
      });
  succeeded(state, result, "creating the WebView2 environment");
}

void close_web_view(HostState* state) {
  if (state->closed) return;
  state->closed = true;
  state->calls->close();
  if (state->controller) state->controller->Close();
  state->view.reset();
  state->controller.reset();
  state->environment.reset();
}

// It is closed from the window's queue, not from inside one of its own events or callbacks, which
// may still be running.
void drop_web_view(HostState* state) {
  ++state->round;
  state->calls->close();
  state->calls = std::make_shared<CallTable>();
  state->hang = hang_over(state->hang);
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

void recreate_web_view(HostState* state) {
  drop_web_view(state);
  // After the old web view has been closed, in the queue's order.
  run_on_window_thread(state, [state, round = state->round]() {
    if (round == state->round && !state->closed) start_environment(state);
  });
}

bool succeeded(HostState* state, HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return true;
  web_view_failed(state, std::string(what) + " failed with " + hresult_text(result));
  return false;
}

}  // namespace webview2
}  // namespace quillmere::host
