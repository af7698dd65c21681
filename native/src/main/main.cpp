// Start-up: the command dispatcher as the host's only command handler, the application
// configuration built on a thread of its own with an 8 MiB stack, then the window's event loop,
// which ends the process when the window closes. Every start-up failure ends it with exit code 101
// and its text on standard error.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/configuration.h"
#include "commands/command_table.h"
#include "host/webview_host.h"
#include "platform/joined_thread.h"
#include "platform/os_error.h"

namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

quillmere::AppConfiguration configuration_from_thread() {
  std::optional<quillmere::AppConfiguration> configuration;
  int error = quillmere::platform::run_joined_thread(kConfigurationStack, "app-config", [&configuration]() {
    auto built = quillmere::build_app_configuration(quillmere::compiled_page_assets());
    if (!built.ok()) {
      std::fprintf(stderr, "The application configuration could not be built: %s\n", built.error().c_str());
      return;
    }
    configuration = std::move(built).value();
  });
  if (error != 0) fatal("unable to create thread with 8MiB stack: " + quillmere::platform::os_error_text(error));
  if (!configuration) fatal("Quillmere: the generated application configuration failed during its creation.");
  return std::move(*configuration);
}

}  // namespace

int main() {
  quillmere::host::Builder builder;
  builder.command_handler(quillmere::dispatch_command);
  quillmere::AppConfiguration configuration = configuration_from_thread();
  auto application = std::move(builder).build(std::move(configuration));
  if (!application.ok()) fatal("Quillmere could not start: " + application.error());
  application.value().run();
}
