#pragma once
// The native end of the bridge script's messages: {cmd: text, args: JSON text} or
// {cmd: text, bytes: list of byte values}. Page scripts can post to the message handler
// themselves, so every message is checked here before it becomes a call.
#include <jsc/jsc.h>

#include <string>

#include "inventory/result.h"
#include "main/command_table.h"

namespace quillmere::host {

inline constexpr const char* kMessageHandlerName = "quillmereIpc";

struct BridgeCall {
  std::string command;
  CommandArguments arguments;
};

// The call a message carries: `bytes` as raw bytes, `args` parsed, neither the empty object.
// The failure is the rejection text.
Result<BridgeCall> read_bridge_message(JSCValue* message);

// True when a page at this address may call commands: only the application's own page may.
bool is_app_page(const char* uri);

}  // namespace quillmere::host
