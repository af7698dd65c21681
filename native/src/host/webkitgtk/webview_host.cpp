// The window on WebKitGTK: a GTK window with a web view; the page is served under a custom URI
// scheme and the bridge's messages come through a script message handler with replies.
#include "host/webview_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/asset_serving.h"
#include "host/page_recovery.h"
#include "host/page_worker.h"
#include "host/webkitgtk/main_loop.h"
#include "host/webkitgtk/reply_channel.h"
#include "platform/paths.h"

namespace quillmere::host {

// Owned by the running application until the process ends; never freed, since the process ends
// without tearing the window down.
struct HostState {
  AppConfiguration configuration;
  CommandHandler handler = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PageRecovery recovery;  // a load counts once it has committed
  bool closing = false;
};

namespace {

// The origin the page is served under: a scheme of its own, which WebKit treats as a secure context.
constexpr const char* kAppOrigin = "quillmere://localhost";

void finish_request(WebKitURISchemeRequest* request, Result<ServedAsset> served) {
  if (!served.ok()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(served.value().body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served.value().content_type.c_str());
  if (served.value().content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served.value().content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Decompressing a page file is work for the host's worker, not for the window's thread.
void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  g_object_ref(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  run_on_page_worker([state, request, path = std::move(path)]() {
    auto served = serve_asset(state->configuration.assets, state->configuration.content_security_policy, path);
    auto shared = std::make_shared<Result<ServedAsset>>(std::move(served));
    run_on_main_loop([request, shared]() {
      finish_request(request, std::move(*shared));
      g_object_unref(request);
    });
  });
}

gboolean take_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (!is_app_page(kAppOrigin, webkit_web_view_get_uri(state->view))) {
    reject_now(reply, Json(kNotAppPage));
    return TRUE;
  }
  take_page_message(state->handler, message, reply);
  return TRUE;
}

void page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* state = static_cast<HostState*>(data);
  state->recovery = page_loaded(state->recovery);
}

gboolean reload_page(gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (!state->closing) webkit_web_view_reload(state->view);
  return G_SOURCE_REMOVE;
}

// A web process that ends before the page has come up means the web view could not be created.
// Once it has been up, the page is brought back in a new web process (the commands live on in
// this process, so nothing but the page's own state in memory is lost), and not again until it has
// committed; the window stays and closes as always.
void web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (state->closing || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  ProcessFailureAnswer answer = page_process_failed(state->recovery);
  state->recovery = answer.recovery;
  switch (answer.action) {
    case AfterProcessFailure::failed_start:
      setup_failed(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process exceeded its memory limit"
                                                                      : "the web process could not be started");
    case AfterProcessFailure::leave_down:
      std::fprintf(stderr, "Quillmere: the web process ended again before the page came back; it is not restarted\n");
      return;
    case AfterProcessFailure::bring_back:
      g_idle_add(reload_page, state);
      return;
  }
}

// The page stays on the app origin: a navigation anywhere else (a link, a script, a form, a drop
// on the window) is refused, and so is every new window.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (is_app_page(kAppOrigin, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// How long a web process that does not answer may hold up the window's closing.
constexpr guint kCloseBoundMs = 500;

// Destroying the window destroys the web view, which closes its page in the web process; the
// window's "destroy" ends the main loop and with it the process.
void end_after_close(HostState* state) {
  GtkWidget* window = std::exchange(state->window, nullptr);
  if (window != nullptr) gtk_widget_destroy(window);
}

// An answer or an error alike (a web process that is gone answers with an error): the page has
// nothing more to pass on.
void web_process_answered(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  end_after_close(static_cast<HostState*>(data));
}

// A web process that has not answered by now is busy in the page's script: it is ended rather
// than left running on after the window.
gboolean close_bound_passed(gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (state->window == nullptr) return G_SOURCE_REMOVE;
  webkit_web_view_terminate_web_process(state->view);
  end_after_close(state);
  return G_SOURCE_REMOVE;
}

// The user closes the window: it goes from the screen at once, and the process ends once the web
// process has caught up with the page. The page's local storage is written by the network
// process, which keeps a change in an open transaction for up to half a second and commits it when
// it is told to close or sees its connection to this process close; what must not happen is that
// this process ends while a write of the page is still in the web process. So the web process is
// asked for the value of an empty script first: it answers only after every script of the page
// that ran before, and with it every write the page made, has been passed on. Then the web view is
// destroyed, which closes the page and ends its web process cleanly. (The engine's own try-close
// gives no such sign: it closes the page on a timeout of its own when the web process is busy.)
gboolean close_window(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (state->closing) return TRUE;
  state->closing = true;
  gtk_widget_hide(window);
  g_timeout_add(kCloseBoundMs, close_bound_passed, state);
  webkit_web_view_evaluate_javascript(state->view, "void 0", -1, nullptr, nullptr, nullptr, web_process_answered,
                                      state);
  return TRUE;
}

WebKitWebContext* make_web_context(HostState* state) {
  // Without LOCALAPPDATA (a development run outside a stand-in machine) the user's data folder.
  auto profile = web_profile_folder(state->configuration.identifier);
  std::string folder = profile.ok() ? platform::path_text(profile.value())
                                    : platform::path_text(platform::join_path(
                                          platform::path_from_utf8(g_get_user_data_dir()), state->configuration.identifier));
  std::string cache = folder + "/cache";
  if (g_mkdir_with_parents(cache.c_str(), 0700) != 0) {
    setup_failed("the web view's data folder " + folder + " could not be created: " + g_strerror(errno));
  }
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  std::string scheme(kAppOrigin, std::string_view(kAppOrigin).find(':'));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_request, state, nullptr);
  return context;
}

WebKitUserContentManager* make_content_manager(HostState* state) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string bridge = webkit_bridge_script();
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr)) {
    setup_failed("the command bridge could not be registered");
  }
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(take_message), state);
  return manager;
}

void set_window_icon(GtkWindow* window, const std::vector<IconImage>& images) {
  GList* pixbufs = nullptr;
  for (const IconImage& image : images) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.png.data()), image.png.size(),
                                          &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
    if (loaded) {
      pixbufs = g_list_append(pixbufs, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
      std::fprintf(stderr, "Quillmere: the window icon could not be loaded: %s\n", error ? error->message : "");
      g_clear_error(&error);
    }
    g_object_unref(loader);
  }
  if (pixbufs == nullptr && images.empty()) std::fprintf(stderr, "Quillmere: the window icon could not be loaded\n");
  gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

// The event loop is ready: create the window "main" with its web view and load the entry document.
gboolean create_window(gpointer data) {
  auto* state = static_cast<HostState*>(data);
  const WindowConfig& config = state->configuration.windows.front();

  WebKitWebContext* context = make_web_context(state);
  WebKitUserContentManager* manager = make_content_manager(state);
  // Developer extras off explicitly, whatever the engine's default: no inspector for the page.
  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, nullptr);
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_unref(context);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(page_load_changed), state);
  g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(web_process_ended), state);
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(decide_policy), state);
  g_signal_connect(state->view, "create", G_CALLBACK(refuse_new_window), state);
  g_signal_connect(state->view, "context-menu", G_CALLBACK(refuse_context_menu), state);
  gtk_widget_set_size_request(GTK_WIDGET(state->view), config.min_width, config.min_height);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  set_window_icon(GTK_WINDOW(window), state->configuration.window_icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(close_window), state);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(state->view, (std::string(kAppOrigin) + "/" + config.url).c_str());
  gtk_widget_show_all(window);
  return G_SOURCE_REMOVE;
}

std::string display_name() {
  if (const char* name = std::getenv("WAYLAND_DISPLAY")) return name;
  if (const char* name = std::getenv("DISPLAY")) return name;
  return "";
}

}  // namespace

Result<Application> Builder::build(AppConfiguration configuration) && {
  if (configuration.windows.empty()) return fail("the configuration has no window");
  // Arguments given to the program are not GTK's to read: it starts the same with or without.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::string name = display_name();
    return fail(name.empty() ? "cannot open display: no DISPLAY or WAYLAND_DISPLAY is set" : "cannot open display: " + name);
  }
  auto* state = new HostState();
  state->configuration = std::move(configuration);
  state->handler = handler_;
  return Application(state);
}

void Application::run() {
  g_idle_add(create_window, state_);
  gtk_main();
  end_process(0);
}

}  // namespace quillmere::host
