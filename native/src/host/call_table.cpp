/*
 * Answers page calls by id for an engine without reply objects. take_id_message opens the
 * message's id in the shared table, then either refuses the call or hands it to the commands with
 * an IdChannel. The channel builds the answer or refusal text and carries it to the window's
 * thread, where settle lets only the first answer for a still-waiting id be posted.
 */
#include "host/call_table.h"

#include "json/document.h"

namespace quillmere::host {
namespace {

class IdChannel final : public AnswerChannel {
 public:
  IdChannel(std::shared_ptr<CallTable> table, CallId id, PageLink link)
      : table_(std::move(table)), id_(id), link_(std::move(link)) {}

  void resolve(std::string json_text) override { deliver(answer_message(id_, json_text)); }
  void reject(Json value) override { deliver(refusal_message(id_, value)); }

 private:
  void deliver(std::string message) {
    // The table, id and post function are captured by value, so the queued work stays usable after
    // the channel is gone; settle runs there, on the window's thread, as the table requires.
    link_.to_window_thread([table = table_, id = id_, post = link_.post, message = std::move(message)]() {
      if (table->settle(id)) post(message);
    });
  }

  std::shared_ptr<CallTable> table_;
  CallId id_;
  PageLink link_;
};

}  // namespace

// After close, every open and every settle returns false, so no call of the old page is accepted
// or answered.
bool CallTable::open(CallId id) { return !closed_ && waiting_.insert(id).second; }

bool CallTable::settle(CallId id) { return !closed_ && waiting_.erase(id) == 1; }

void CallTable::close() {
  closed_ = true;
  waiting_.clear();
}

std::string answer_message(CallId id, const std::string& json_text) {
  return write_json(Json{{"answer", json_text}, {"id", id}});
}

std::string refusal_message(CallId id, const Json& value) {
  return write_json(Json{{"id", id}, {"refusal", write_json(value)}});
}

std::unique_ptr<AnswerChannel> make_id_channel(std::shared_ptr<CallTable> table, CallId id, PageLink link) {
  return std::make_unique<IdChannel>(std::move(table), id, std::move(link));
}

void take_id_message(CommandHandler handler, std::string_view app_origin, const char* page_uri,
                     std::string_view json_text, const std::shared_ptr<CallTable>& table, const PageLink& link) {
  PageMessage message = read_page_message(json_text);
  // A message with no id, or with an id still waiting, gets no answer: any answer could not be
  // told apart from the waiting call's.
  if (!message.id || !table->open(*message.id)) return;
  auto answer = make_id_channel(table, *message.id, link);
  // Refusals also pass through settle, so the id opened above is cleared whether the call is
  // refused or answered.
  if (!is_app_page(app_origin, page_uri)) return answer->reject(Json(kNotAppPage));
  if (!message.call.ok()) return answer->reject(Json(message.call.error()));
  BridgeCall bridge_call = std::move(message.call).value();
  CommandCall call{std::move(bridge_call.command), std::move(bridge_call.arguments), std::move(answer)};
  hand_to_commands(handler, call);
}

}  // namespace quillmere::host
