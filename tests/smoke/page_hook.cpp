// quillmere-page-hook.so: preloaded into the real app by the window smoke test, so the test can
// run script in the window's own page without the app carrying any hook of its own.
//
// It wraps webkit_web_view_load_uri to learn the window's web view, then watches the folder named
// by QUILLMERE_PAGE_HOOK_DIR: each NAME.js there is the body of an async function, run in the
// page's world on the window's thread; its value is written as JSON to NAME.out ("error: TEXT" when
// it throws or the page is gone), and NAME.js is removed. Results appear whole (written, then
// renamed), so the test may read a result as soon as the file exists.
#include <dlfcn.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

WebKitWebView* g_view = nullptr;
std::string g_folder;

void write_result(const std::string& name, const std::string& text) {
  std::string out = g_folder + "/" + name + ".out";
  std::string pending = out + ".pending";
  if (!g_file_set_contents(pending.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr)) return;
  std::rename(pending.c_str(), out.c_str());
}

void script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto* name = static_cast<std::string*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    write_result(*name, std::string("error: ") + (error ? error->message : "no value"));
    g_clear_error(&error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    write_result(*name, json ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  delete name;
}

gboolean look_for_scripts(gpointer) {
  GDir* dir = g_dir_open(g_folder.c_str(), 0, nullptr);
  if (dir == nullptr) return G_SOURCE_CONTINUE;
  while (const char* entry = g_dir_read_name(dir)) {
    std::string file = entry;
    if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".js") != 0) continue;
    std::string path = g_folder + "/" + file;
    char* body = nullptr;
    if (!g_file_get_contents(path.c_str(), &body, nullptr, nullptr)) continue;
    g_unlink(path.c_str());
    auto* name = new std::string(file.substr(0, file.size() - 3));
    webkit_web_view_call_async_javascript_function(g_view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   script_finished, name);
    g_free(body);
  }
  g_dir_close(dir);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  if (g_view == nullptr) {
    const char* folder = g_getenv("QUILLMERE_PAGE_HOOK_DIR");
    if (folder != nullptr && *folder != '\0') {
      g_view = view;
      g_folder = folder;
      g_timeout_add(50, look_for_scripts, nullptr);
    }
  }
  real(view, uri);
}
