#pragma once
// Page calls waiting for their answers, by id, for an engine whose messages have no reply object:
// the bridge script numbers its calls and the host answers each number once. The table is used on
// the window's thread only; answers come from worker threads and are carried to the window's
// thread before they look at the table or reach the web view.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "host/page_bridge.h"
#include "host/page_message.h"

namespace quillmere::host {

class CallTable {
 public:
  // False for an id that is already waiting: two calls with one id could not be told apart.
  bool open(CallId id);
  // True once for a waiting id; false for an id that never waited, is answered, or was dropped.
  bool settle(CallId id);
  // The page is gone (a new document, or the window closing): answers still to come are dropped,
  // so none reaches a later page that numbers its calls afresh.
  void close();

 private:
  std::unordered_set<CallId> waiting_;
  bool closed_ = false;
};

// How answers reach the page: an engine's two calls.
struct PageLink {
  std::function<void(std::function<void()>)> to_window_thread;  // callable from any thread
  std::function<void(const std::string& message)> post;          // on the window's thread only
};

// What the bridge script receives for a call, as JSON text: {"answer": the answer's JSON text,
// "id": n} for a success, {"id": n, "refusal": the JSON text of the value} for a rejection.
std::string answer_message(CallId id, const std::string& json_text);
std::string refusal_message(CallId id, const Json& value);

// The answer channel of the call `id` of `table`.
std::unique_ptr<AnswerChannel> make_id_channel(std::shared_ptr<CallTable> table, CallId id, PageLink link);

// One message of the page, posted from a page at `page_uri`: checked, and handed to the commands
// or refused by its id. A message without a usable id, or with the id of a call still waiting,
// cannot be answered and is dropped.
void take_id_message(CommandHandler handler, std::string_view app_origin, const char* page_uri,
                     std::string_view json_text, const std::shared_ptr<CallTable>& table, const PageLink& link);

}  // namespace quillmere::host
