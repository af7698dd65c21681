/*
 * Hands page calls to the command handler and refuses any call it does not take. Also checks
 * whether a page address belongs to the app origin, and builds the injected script by calling the
 * bridge function with the engine's post expression.
 */
#include "host/page_bridge.h"

namespace quillmere::host {

// Compiled in from bridge.js.
extern const std::string_view BRIDGE_SCRIPT;

void hand_to_commands(CommandHandler handler, CommandCall& call) {
  if (handler == nullptr || !handler(call)) call.answer->reject(Json(command_not_found_text(call.name)));
}

bool is_app_page(std::string_view app_origin, const char* uri) {
  if (uri == nullptr) return false;
  std::string prefix = std::string(app_origin) + "/";
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

std::string bridge_script(std::string_view engine_post) {
  // With engine_post "p" the result is "(" + bridge + ")(\np);\n", which calls the bridge function
  // once.
  return "(" + std::string(BRIDGE_SCRIPT) + ")(\n" + std::string(engine_post) + ");\n";
}

}  // namespace quillmere::host
