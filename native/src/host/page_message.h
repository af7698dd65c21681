#pragma once
// The native end of the bridge script's messages, the same for every engine: the JSON text of
// {id, cmd, args: JSON text of the arguments} or {id, cmd, bytes: list of byte values}. Page
// scripts can post to the bridge's channel themselves, so every message is checked here before it
// becomes a call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "common/result.h"

namespace quillmere::host {

// Numbers the bridge script gives its calls, so that an engine without a reply object can answer
// a call by its id.
using CallId = std::uint64_t;

inline constexpr const char* kMalformedMessage = "The command call is malformed: expected an object with a text cmd.";

struct BridgeCall {
  std::string command;
  CommandArguments arguments;
};

struct PageMessage {
  std::optional<CallId> id;  // nothing when the message has no usable id: it cannot be answered by id
  Result<BridgeCall> call;   // `bytes` as raw bytes, `args` parsed, neither the empty object; the
                             // failure is the rejection text
};

PageMessage read_page_message(std::string_view json_text);

}  // namespace quillmere::host
