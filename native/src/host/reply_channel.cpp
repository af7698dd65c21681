/*
 * Wraps a script message reply in an answer channel that may be answered from any thread. Each
 * answer, or the destructor when no answer came, posts its reply work to the main loop. That work
 * ends by dropping the references to the reply and the context that were taken at construction.
 */
#include "host/reply_channel.h"

#include "host/main_loop.h"

namespace quillmere::host {
namespace {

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
      // Copied into the lambda because the channel itself may be gone by the time the main loop
      // runs it.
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
  // Whether an answer has already taken over releasing the target; without this flag the
  // destructor would release it a second time.
  bool answered_ = false;
};

}  // namespace

std::unique_ptr<AnswerChannel> make_reply_channel(WebKitScriptMessageReply* reply, JSCContext* context) {
  return std::make_unique<ReplyChannel>(reply, context);
}

void reject_now(WebKitScriptMessageReply* reply, const Json& value) {
  webkit_script_message_reply_return_error_message(reply, write_json(value).c_str());
}

}  // namespace quillmere::host
