#pragma once
// What every engine's bridge shares: the script it injects, which page may call commands, and
// the answer to a call that no command takes.
#include <string>
#include <string_view>

#include "commands/command_table.h"

namespace quillmere::host {

// Takes every command call of the page. False hands the call back unanswered.
using CommandHandler = bool (*)(CommandCall& call);

inline constexpr const char* kNotAppPage = "Command calls are only accepted from the application's own page.";

// Hands the call to the handler; a call it does not take is rejected with "Command {name} not found".
void hand_to_commands(CommandHandler handler, CommandCall& call);

// True when a page at this address may call commands: only a page of the app origin may.
bool is_app_page(std::string_view app_origin, const char* uri);

// The script injected at document start: the bridge, given the engine's post function (a script
// expression whose value is post(id, text)).
std::string bridge_script(std::string_view engine_post);

}  // namespace quillmere::host
