#pragma once
// The web-view host: one GTK window with a WebKitGTK web view showing the compiled page under the
// content-security policy, with the script bridge to the application's command handler.
#include <memory>

#include "app_configuration.h"
#include "inventory/result.h"
#include "main/command_table.h"

namespace quillmere::host {

// Takes every command call of the page. False hands the call back unanswered: the host then
// rejects it with "Command {name} not found".
using CommandHandler = bool (*)(CommandCall& call);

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
  // Opens the display. The failure is the host's description of what went wrong.
  Result<Application> build(AppConfiguration configuration) &&;

 private:
  CommandHandler handler_ = nullptr;
};

// The folder the web view keeps its profile and local storage in: the application identifier
// under LOCALAPPDATA when set, else under the user's data folder.
std::string web_profile_folder(const std::string& identifier);

}  // namespace quillmere::host
