/*
 * Host pieces that the engines share: setting the command handler, finding the web profile folder,
 * and ending the process, where a setup failure prints its error before exit code 101.
 */
#include "host/webview_host.h"

#include <cstdio>
#include <cstdlib>

#include "backend/data_files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quillmere::host {

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = handler;
  return *this;
}

Result<std::filesystem::path> web_profile_folder(const std::string& identifier) {
  auto local = local_app_data_folder();
  RETURN_ON_FAILURE(local);
  return platform::join_path(local.value(), identifier);
}

void end_process(int code) { platform::end_process_now(code); }

void setup_failed(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  end_process(101);
}

}  // namespace quillmere::host
