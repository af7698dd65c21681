/*
 * Runs work on the default GLib main context. A heap copy of the function is called once, since
 * run_once removes its source, and release deletes that copy when GLib drops it.
 */
#include "host/main_loop.h"

#include <glib.h>

namespace quillmere::host {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_loop(std::function<void()> work) {
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once,
                             new std::function<void()>(std::move(work)), release);
}

}  // namespace quillmere::host
