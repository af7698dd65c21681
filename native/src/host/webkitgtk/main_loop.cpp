#include "host/webkitgtk/main_loop.h"

#include <glib.h>

namespace quillmere::host {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Not g_main_context_invoke: from a thread whose default context is the global one, it runs the
// work right there whenever no thread holds the context at that moment (before the loop starts,
// or as it ends), and WebKit's replies must never be touched off the window's thread.
void run_on_main_loop(std::function<void()> work) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), release);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace quillmere::host
