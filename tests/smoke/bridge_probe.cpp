// quillmere-bridge-probe: the command bridge in a real web view, for the window smoke test. The
// bridge script, the native message reader, the real dispatcher and the reply channel, with a
// page that makes a few calls and prints what its promises gave, one result per line:
// "resolved <JSON>" or "rejected <typeof>: <JSON>". Answers come from worker threads, so this also
// shows that they reach the page through the window's main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "commands/command_table.h"
#include "host/webkitgtk/reply_channel.h"

namespace {

using namespace quillmere;

const char* const kPage = R"(<!doctype html><script>
(async () => {
  const invoke = __QUILLMERE__.core.invoke;
  const calls = [
    () => invoke('open_notification_settings'),
    () => invoke('Get_inventory'),
    () => invoke('set_source_enabled', { groupId: 7, enabled: true }),
    () => invoke('get_notification_logs', [1, 2]),
  ];
  const lines = [];
  for (const call of calls) {
    try {
      lines.push('resolved ' + JSON.stringify(await call()));
    } catch (value) {
      lines.push('rejected ' + typeof value + ': ' + JSON.stringify(value));
    }
  }
  window.webkit.messageHandlers.probeDone.postMessage(lines.join('\n'));
})();
</script>)";

gboolean take_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  host::take_page_message(dispatch_command, message, reply);
  return TRUE;
}

void probe_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "quillmere-bridge-probe: cannot open the display\n");
    return 1;
  }
  std::string bridge = host::webkit_bridge_script();

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, host::kMessageHandlerName, nullptr);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + host::kMessageHandlerName).c_str(),
                   G_CALLBACK(take_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "probeDone");
  g_signal_connect(manager, "script-message-received::probeDone", G_CALLBACK(probe_done), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kPage, "http://localhost/");
  g_timeout_add_seconds(
      30, [](gpointer) -> gboolean {
        std::fprintf(stderr, "quillmere-bridge-probe: the page did not finish\n");
        std::fflush(stderr);
        std::_Exit(1);
      },
      nullptr);
  gtk_main();
  std::fflush(stdout);
  std::_Exit(0);
}
