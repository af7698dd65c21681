#pragma once
// The answer channel of one page call: answers the page's promise through the script message's
// reply. Answers may come from any thread; the reply itself is only touched on the main loop.
#include <webkit2/webkit2.h>

#include <memory>

#include "main/command_table.h"

namespace quillmere::host {

std::unique_ptr<AnswerChannel> make_reply_channel(WebKitScriptMessageReply* reply, JSCContext* context);

// Rejects at once, on the main loop's thread, with the JSON text of the value.
void reject_now(WebKitScriptMessageReply* reply, const Json& value);

}  // namespace quillmere::host
