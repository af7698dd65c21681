#pragma once
// The web-view host as the composition root sees it: one window with a web view showing the
// compiled page under the content-security policy, with the script bridge to the application's
// command handler. Each engine (webkitgtk/, webview2/) fills in build() and run(); everything
// else the engines share lives beside this file.
#include <filesystem>
#include <string>

#include "app/configuration.h"
#include "common/result.h"
#include "host/page_bridge.h"

namespace quillmere::host {

struct HostState;

class Application {
 public:
  explicit Application(HostState* state) : state_(state) {}
  // Runs the event loop on the calling (main) thread. When the event loop is ready the window is
  // created; closing it ends the process with exit code 0, without waiting for command calls
  // still running. A window or web view that cannot be created ends it with exit code 101 and
  // "Failed to setup app: " and the error on standard error.
  [[noreturn]] void run();

 private:
  HostState* state_;
};

class Builder {
 public:
  // Replaces the default handler, which takes no call.
  Builder& command_handler(CommandHandler handler);
  // Prepares the engine. The failure is the host's description of what went wrong.
  Result<Application> build(AppConfiguration configuration) &&;

 private:
  CommandHandler handler_ = nullptr;
};

// The folder the web view keeps its profile and local storage in: the application identifier
// under LOCALAPPDATA, or the failure that says LOCALAPPDATA is not set.
Result<std::filesystem::path> web_profile_folder(const std::string& identifier);

// Ends the process with exit code 101 and "Failed to setup app: " and the error on standard error.
[[noreturn]] void setup_failed(const std::string& error);

// Ends the process at once: worker threads may still be running command bodies, and nothing of
// theirs is waited for.
[[noreturn]] void end_process(int code);

}  // namespace quillmere::host
