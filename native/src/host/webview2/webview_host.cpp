// The window on Windows: a Win32 window hosting a WebView2 web view, on the vendor's SDK header
// and our own runtime lookup (no loader library). The page is served from the asset table through
// the web view's resource-request interception at the app origin and stays on that origin; the
// bridge's messages are web messages, answered by call id. The window is in window.cpp, the web
// view's set-up in web_view.cpp and its events in web_view_events.cpp; this file starts them.
#include "host/webview_host.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "host/webview2/host_state.h"
#include "platform/os_error.h"

namespace quillmere::host {
namespace webview2 {
namespace {

constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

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
  webview2::declare_dpi_awareness();
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail("COM could not be initialised: " + webview2::hresult_text(com));
  RETURN_ON_FAILURE(webview2::register_window_class());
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
