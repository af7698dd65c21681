#pragma once
// The answer channel of one page call: answers the page's promise through the script message's
// reply. Answers may come from any thread; the reply itself is only touched on the main loop.
#include <webkit2/webkit2.h>

#include <memory>

#include "commands/command_table.h"
#include "host/page_bridge.h"

namespace quillmere::host {

inline constexpr const char* kMessageHandlerName = "quillmereIpc";

std::unique_ptr<AnswerChannel> make_reply_channel(WebKitScriptMessageReply* reply, JSCContext* context);

// Rejects at once, on the main loop's thread, with the JSON text of the value.
void reject_now(WebKitScriptMessageReply* reply, const Json& value);

// One message of the bridge (the JSON text of the call) handed to the commands, or refused
// through its reply.
void take_page_message(CommandHandler handler, JSCValue* message, WebKitScriptMessageReply* reply);

// The bridge script with WebKit's post function.
std::string webkit_bridge_script();

}  // namespace quillmere::host
