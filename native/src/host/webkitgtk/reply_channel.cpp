/*
 * Turns one bridge message from the page into a command call, or refuses it at once through its
 * reply. A string message is read as the call's JSON text. A valid call goes to the commands with
 * an answer channel that holds its own references to the reply and the message's context, and does
 * its reply work on the main loop whatever thread answers. The file also builds the bridge script
 * around WebKit's post function.
 */
#include "host/webkitgtk/reply_channel.h"

#include "host/page_message.h"
#include "host/webkitgtk/main_loop.h"
#include "json/document.h"

namespace quillmere::host {

// Compiled in from bridge_post.js.
extern const std::string_view WEBKIT_BRIDGE_POST;

namespace {

// A text taken with its length, so a U+0000 inside it does not cut it short.
std::string text_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // A null data pointer, which GLib may give for empty bytes, becomes an empty string.
  std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return text;
}

// What a reply needs on the main loop: the reply and the context its value is made in.
struct ReplyTarget {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void release() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

class ReplyChannel final : public AnswerChannel {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context)
      : target_{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))} {}

  ~ReplyChannel() override {
    if (!answered_) {
      // Copied into the lambda because the channel may be destroyed before the main loop runs it.
      ReplyTarget target = target_;
      run_on_main_loop([target]() mutable { target.release(); });
    }
  }

  void resolve(std::string json_text) override {
    answered_ = true;
    ReplyTarget target = target_;
    run_on_main_loop([target, text = std::move(json_text)]() mutable {
      JSCValue* value = jsc_value_new_string(target.context, text.c_str());
      webkit_script_message_reply_return_value(target.reply, value);
      g_object_unref(value);
      target.release();
    });
  }

  void reject(Json value) override {
    answered_ = true;
    ReplyTarget target = target_;
    run_on_main_loop([target, text = write_json(value)]() mutable {
      webkit_script_message_reply_return_error_message(target.reply, text.c_str());
      target.release();
    });
  }

 private:
  ReplyTarget target_;
  // Set by either answer, which then takes over releasing the references; otherwise the destructor
  // releases them.
  bool answered_ = false;
};

}  // namespace

std::unique_ptr<AnswerChannel> make_reply_channel(WebKitScriptMessageReply* reply, JSCContext* context) {
  return std::make_unique<ReplyChannel>(reply, context);
}

void reject_now(WebKitScriptMessageReply* reply, const Json& value) {
  webkit_script_message_reply_return_error_message(reply, write_json(value).c_str());
}

void take_page_message(CommandHandler handler, JSCValue* message, WebKitScriptMessageReply* reply) {
  // A message that is not a string is refused before anything is read from it.
  if (!jsc_value_is_string(message)) return reject_now(reply, Json(kMalformedMessage));
  PageMessage read = read_page_message(text_of(message));
  if (!read.call.ok()) return reject_now(reply, Json(read.call.error()));
  BridgeCall bridge_call = std::move(read.call).value();
  CommandCall call{std::move(bridge_call.command), std::move(bridge_call.arguments),
                   make_reply_channel(reply, jsc_value_get_context(message))};
  hand_to_commands(handler, call);
}

std::string webkit_bridge_script() { return bridge_script(WEBKIT_BRIDGE_POST); }

}  // namespace quillmere::host
