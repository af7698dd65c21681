// The bridge without a window: the native reading of its messages, the table that answers calls
// by id, and the injected script itself running in a JavaScriptCore context with each engine's
// post function over a recording stand-in for the engine's channel.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/call_table.h"
#include "host/page_bridge.h"
#include "host/page_message.h"
#include "host/webkitgtk/main_loop.h"
#include "host/webkitgtk/reply_channel.h"
#include "json/document.h"
#include "test_support.h"

namespace quillmere::host {

// Compiled in from the WebView2 engine's bridge_post.js.
extern const std::string_view WEBVIEW2_BRIDGE_POST;

namespace {

// The args member is itself JSON text, parsed a second time into the call's arguments. write_json
// writes the keys in a different order from the page's text, alphabetical in this case.
TEST(PageMessage, MessagesBecomeCallsWithTheirIdsAndArguments) {
  auto message = read_page_message(
      R"({"id":7,"cmd":"set_source_enabled","args":"{\"groupId\":\"windows\",\"senderId\":null,\"enabled\":false}"})");
  EXPECT_EQ(message.id, std::optional<CallId>(7));
  ASSERT_TRUE(message.call.ok()) << message.call.error();
  EXPECT_EQ(message.call.value().command, "set_source_enabled");
  EXPECT_EQ(write_json(std::get<Json>(message.call.value().arguments)),
            R"({"enabled":false,"groupId":"windows","senderId":null})");

  // A message without args gets an empty object as its arguments.
  auto bare = read_page_message(R"({"id":1,"cmd":"get_inventory"})");
  ASSERT_TRUE(bare.call.ok());
  EXPECT_EQ(write_json(std::get<Json>(bare.call.value().arguments)), "{}");

  auto bytes = read_page_message(R"({"id":2,"cmd":"get_notification_logs","bytes":[1,0,255]})");
  ASSERT_TRUE(bytes.call.ok());
  // Each number in bytes becomes one byte, 255 as '\xff'; the explicit length 3 keeps the zero
  // byte inside the string.
  EXPECT_EQ(std::get<RawPayload>(bytes.call.value().arguments).bytes, std::string("\x01\x00\xff", 3));
}

TEST(PageMessage, ANameIsTakenWholeEvenWithANulInside) {
  auto message = read_page_message(R"({"id":1,"cmd":"get_inventory\u0000x"})");
  ASSERT_TRUE(message.call.ok());
  EXPECT_EQ(message.call.value().command, std::string("get_inventory\0x", 15));
}

// Anything that is not an object with a non-negative integer id has no id. Once the id is read, it
// is kept even when cmd, args or bytes are wrong, so the refusal can be addressed to that call.
// args must be text, and bytes a list of integers from 0 to 255.
TEST(PageMessage, MalformedMessagesAreRefusedAndKeepTheirIdWhenTheyHaveOne) {
  struct Case {
    const char* text;
    bool has_id;
  } cases[] = {
      {"5", false},
      {R"("get_inventory")", false},
      {"null", false},
      {R"(["get_inventory"])", false},
      {"{", false},
      {"{}", false},
      {R"({"cmd":"get_inventory"})", false},
      {R"({"id":-1,"cmd":"get_inventory"})", false},
      {R"({"id":1.5,"cmd":"get_inventory"})", false},
      {R"({"id":"1","cmd":"get_inventory"})", false},
      {R"({"id":1})", true},
      {R"({"id":1,"cmd":7})", true},
      {R"({"id":1,"cmd":"x","args":{"record":true}})", true},
      {R"({"id":1,"cmd":"x","bytes":[256]})", true},
      {R"({"id":1,"cmd":"x","bytes":[-1]})", true},
      {R"({"id":1,"cmd":"x","bytes":[1.5]})", true},
      {R"({"id":1,"cmd":"x","bytes":"ab"})", true},
      {R"({"id":1,"cmd":"x","bytes":null})", true},
  };
  for (const Case& c : cases) {
    auto message = read_page_message(c.text);
    ASSERT_FALSE(message.call.ok()) << c.text;
    EXPECT_THAT(message.call, test::FailsWith(kMalformedMessage)) << c.text;
    EXPECT_EQ(message.id.has_value(), c.has_id) << c.text;
  }
  // 200 nested brackets inside args give a failure of their own, beginning with the command's
  // name, instead of kMalformedMessage; the id 3 is still kept.
  auto deep = read_page_message(R"({"id":3,"cmd":"get_inventory","args":")" + std::string(200, '[') +
                                std::string(200, ']') + "\"}");
  ASSERT_FALSE(deep.call.ok());
  // rfind with position 0 only matches at the start, so this checks a prefix.
  EXPECT_EQ(deep.call.error().rfind("invalid args for command `get_inventory`: ", 0), 0u) << deep.call.error();
  EXPECT_EQ(deep.id, std::optional<CallId>(3));
}

// A page must lie under the origin followed by a slash. A bare origin, a host that merely starts
// with the same letters, another scheme, an empty string and null are all refused.
TEST(AppPage, OnlyTheAppOriginMayCallCommands) {
  for (const char* uri : {"quillmere://localhost/index.html", "quillmere://localhost/"}) {
    EXPECT_TRUE(is_app_page("quillmere://localhost", uri)) << uri;
  }
  for (const char* uri : {"quillmere://localhost", "quillmere://localhost.example.com/", "quillmere://localhostx/",
                          "https://localhost/", "about:blank", ""}) {
    EXPECT_FALSE(is_app_page("quillmere://localhost", uri)) << uri;
  }
  EXPECT_FALSE(is_app_page("quillmere://localhost", nullptr));
}

// An engine without replies, played by two queues: work for the window's thread waits until the
// test runs it, and what reaches the page is recorded in order.
struct FakeWindow {
  // Guards queued only, since workers push to it from their own threads; posted and posted_on are
  // written by queued work run on the test's thread.
  std::mutex mutex;
  std::deque<std::function<void()>> queued;
  std::vector<std::string> posted;
  std::thread::id posted_on;

  // The first function stands for "run on the window's thread" and only queues the work. The
  // second stands for posting to the page and records the message and the thread it came from.
  PageLink link() {
    return PageLink{[this](std::function<void()> work) {
                      std::lock_guard lock(mutex);
                      queued.push_back(std::move(work));
                    },
                    [this](const std::string& message) {
                      posted.push_back(message);
                      posted_on = std::this_thread::get_id();
                    }};
  }

  // Takes one item under the lock and runs it outside it, so work that queues more work cannot
  // deadlock. Looping until the queue is empty also runs work queued while running.
  void run_queued() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex);
        if (queued.empty()) return;
        work = std::move(queued.front());
        queued.pop_front();
      }
      work();
    }
  }
};

// The handler the id tests hand their calls to: it keeps the calls it takes, to answer them later.
std::vector<CommandCall>* taken_calls = nullptr;
// Returning false for any other name leaves the call unhandled, and take_id_message then refuses
// it as not found. A plain function cannot capture, hence the global pointer set by the fixture.
bool keep_known_calls(CommandCall& call) {
  if (call.name != "get_inventory" && call.name != "get_notification_logs") return false;
  taken_calls->push_back(std::move(call));
  return true;
}

class IdAnswers : public ::testing::Test {
 protected:
  // Points the handler at this test's list and clears it afterwards, so no stale pointer outlives
  // the test.
  IdAnswers() { taken_calls = &taken_; }
  ~IdAnswers() override { taken_calls = nullptr; }

  void send(const std::string& text, const char* page = "https://app.test/index.html") {
    take_id_message(keep_known_calls, "https://app.test", page, text, table_, link_);
  }

  std::vector<CommandCall> taken_;
  std::shared_ptr<CallTable> table_ = std::make_shared<CallTable>();
  FakeWindow window_;
  // Declared after window_, so window_ already exists when link() captures it.
  PageLink link_ = window_.link();
};

TEST_F(IdAnswers, AnswersFromWorkersReachThePageByIdOnTheWindowsThread) {
  send(R"({"id":1,"cmd":"get_inventory"})");
  send(R"({"id":2,"cmd":"get_notification_logs","args":"{\"record\":true}"})");
  ASSERT_EQ(taken_.size(), 2u);
  EXPECT_EQ(write_json(std::get<Json>(taken_[1].arguments)), R"({"record":true})");

  // Answers come from another thread. The resolved text is posted as a JSON string under "answer",
  // and the rejected Json is written to text under "refusal".
  std::thread worker([&] {
    taken_[1].answer->resolve(R"({"ok":true,"value":[]})");
    taken_[0].answer->reject(Json("no"));
  });
  worker.join();
  EXPECT_TRUE(window_.posted.empty());  // nothing reaches the page from the worker itself
  window_.run_queued();
  // Messages reach the page in the order answered, 2 before 1, not in the order the calls were
  // sent.
  EXPECT_EQ(window_.posted, (std::vector<std::string>{R"({"answer":"{\"ok\":true,\"value\":[]}","id":2})",
                                                       R"({"id":1,"refusal":"\"no\""})"}));
  EXPECT_EQ(window_.posted_on, std::this_thread::get_id());
}

// Each is refused by id without reaching the handler: a name in the wrong case is not found, a
// numeric cmd is malformed, and a foreign page or a null page is kNotAppPage.
TEST_F(IdAnswers, RefusalsGoToTheirIdWithoutReachingTheCommands) {
  send(R"({"id":1,"cmd":"Get_inventory"})");
  send(R"({"id":2,"cmd":7})");
  send(R"({"id":3,"cmd":"get_inventory"})", "https://elsewhere.test/");
  send(R"({"id":4,"cmd":"get_inventory"})", nullptr);
  window_.run_queued();
  EXPECT_TRUE(taken_.empty());
  ASSERT_EQ(window_.posted.size(), 4u);
  EXPECT_EQ(window_.posted[0], R"({"id":1,"refusal":"\"Command Get_inventory not found\""})");
  EXPECT_EQ(window_.posted[1], write_json(Json{{"id", 2}, {"refusal", write_json(Json(kMalformedMessage))}}));
  EXPECT_EQ(window_.posted[2], write_json(Json{{"id", 3}, {"refusal", write_json(Json(kNotAppPage))}}));
  EXPECT_EQ(window_.posted[3], write_json(Json{{"id", 4}, {"refusal", write_json(Json(kNotAppPage))}}));
}

// Messages without a readable id cannot be answered, so they post nothing. A second call reusing
// id 5 while 5 is open is dropped, so only the first call is taken.
TEST_F(IdAnswers, MessagesThatCannotBeAnsweredByIdAreDropped) {
  send(R"({"cmd":"get_inventory"})");  // no id
  send("not json");
  send(R"({"id":5,"cmd":"get_inventory"})");
  send(R"({"id":5,"cmd":"get_notification_logs","args":"{\"record\":true}"})");  // 5 is still waiting
  window_.run_queued();
  EXPECT_TRUE(window_.posted.empty());
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].name, "get_inventory");
}

TEST_F(IdAnswers, EachIdIsAnsweredOnceAndNothingAfterThePageIsGone) {
  send(R"({"id":1,"cmd":"get_inventory"})");
  send(R"({"id":2,"cmd":"get_inventory"})");
  ASSERT_EQ(taken_.size(), 2u);
  taken_[0].answer->resolve("1");
  // The table has already settled id 1, so this second answer posts nothing.
  taken_[0].answer->resolve("2");  // a second answer for one id
  window_.run_queued();
  EXPECT_EQ(window_.posted, (std::vector<std::string>{R"({"answer":"1","id":1})"}));

  // The page navigates away while call 2 runs; its answer comes late and is dropped, even though
  // the next page numbers its calls from 1 again.
  table_->close();
  // Closing the old table before replacing it makes the first page's late answer for id 2 post
  // nothing, while the new page's call with the same id is answered.
  table_ = std::make_shared<CallTable>();
  send(R"({"id":2,"cmd":"get_inventory"})");
  taken_[1].answer->resolve("late");
  window_.run_queued();
  EXPECT_EQ(window_.posted.size(), 1u);
  taken_[2].answer->resolve("fresh");
  window_.run_queued();
  EXPECT_EQ(window_.posted.back(), R"({"answer":"fresh","id":2})");
}

// open succeeds only for an id that is not waiting, and settle only once for an open id. After
// close, both fail for every id.
TEST(CallTableIds, UnknownIdsAreNotSettled) {
  CallTable table;
  EXPECT_FALSE(table.settle(9));
  EXPECT_TRUE(table.open(9));
  EXPECT_FALSE(table.open(9));
  EXPECT_TRUE(table.settle(9));
  EXPECT_FALSE(table.settle(9));
  EXPECT_TRUE(table.open(9));  // an id may be used again once answered
  table.close();
  EXPECT_FALSE(table.settle(9));
  EXPECT_FALSE(table.open(10));
}

// The injected script, over a stand-in for one engine's channel that records the message texts
// posted and answers each as `answer(message)` says: a promise of the answer's JSON text, or one
// that rejects with an error whose message is the refusal's JSON text.
struct Engine {
  const char* name;
  const char* channel;  // script that puts the stand-in channel where the engine's post looks
  // Builds the bridge script for that engine.
  std::string (*script)();
};

std::string webview2_bridge_script() { return bridge_script(WEBVIEW2_BRIDGE_POST); }

const Engine kEngines[] = {
    {"webkitgtk",
     R"(window.webkit = { messageHandlers: { quillmereIpc: {
          postMessage(text) { posted.push(text); return answer(JSON.parse(text)); } } } };)",
     webkit_bridge_script},
    // Web messages: the host answers later by id, with {id, answer} or {id, refusal}.
    {"webview2",
     R"(var listeners = [];
        var deliver = (data) => listeners.forEach((listener) => listener({ data }));
        window.chrome = { webview: {
          addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
          postMessage(text) {
            posted.push(text);
            const message = JSON.parse(text);
            answer(message).then((text) => deliver({ id: message.id, answer: text }),
                                 (error) => deliver({ id: message.id, refusal: error.message }));
          } } };)",
     webview2_bridge_script},
};

// A JavaScriptCore context that a bridge script runs in, with `settled` collecting what the
// promises passed to `track` come to.
class ScriptContext {
 public:
  // Makes window the global object for the scripts. settled records each tracked promise's outcome
  // in the order they settle.
  ScriptContext() : context_(jsc_context_new()) {
    run(R"(
      var window = globalThis;
      var settled = [];
      function track(promise) {
        promise.then((value) => settled.push(['resolved', value]), (value) => settled.push(['rejected', value]));
      })");
  }
  ~ScriptContext() { g_object_unref(context_); }
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  // The result is discarded, but the value returned by evaluate must still be released.
  void run(const std::string& code) { g_object_unref(jsc_context_evaluate(context_, code.c_str(), -1)); }
  // Converts the result to text, copies it into a std::string, then frees the string and the
  // value.
  std::string text(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
    char* raw = jsc_value_to_string(value);
    std::string out = raw;
    g_free(raw);
    g_object_unref(value);
    return out;
  }

 private:
  JSCContext* context_;
};

// The WebView2 bridge matches answers to its calls by id: stray, repeated and foreign messages
// settle nothing.
class WebView2Answers : public ::testing::Test {
 protected:
  WebView2Answers() {
    // This channel records each parsed message but never answers, so each test delivers answers
    // itself by id.
    run(R"(
      var posted = [];
      var listeners = [];
      window.chrome = { webview: {
        addEventListener(type, listener) { listeners.push(listener); },
        postMessage(text) { posted.push(JSON.parse(text)); } } };
      var deliver = (data) => listeners.forEach((listener) => listener({ data }));)");
    run(webview2_bridge_script());
  }
  void run(const std::string& code) { script_.run(code); }
  std::string text(const std::string& code) { return script_.text(code); }
  ScriptContext script_;
};

// Id 7 matches no call, the string and null are not answers, and a second answer for call 2 is
// ignored. The refusal's JSON text is parsed, so the rejection value is the plain string.
TEST_F(WebView2Answers, EachCallTakesOnlyTheAnswerWithItsId) {
  run(R"(
    track(__QUILLMERE__.core.invoke('get_inventory'));
    track(__QUILLMERE__.core.invoke('get_notification_logs', { record: false }));
    deliver({ id: 7, answer: '"stray"' });
    deliver('not an answer');
    deliver(null);
    deliver({ id: posted[1].id, answer: '{"ok":true,"value":2}' });
    deliver({ id: posted[1].id, answer: '{"ok":true,"value":3}' });
    deliver({ id: posted[0].id, refusal: '"Command x not found"' });)");
  EXPECT_EQ(text("JSON.stringify(settled)"),
            R"([["resolved",{"ok":true,"value":2}],["rejected","Command x not found"]])");
}

class BridgeScript : public ::testing::TestWithParam<Engine> {
 protected:
  BridgeScript() {
    // By default every call resolves with the same answer text, until a test replaces answer. The
    // channel goes in before the bridge script.
    run(R"(
      var posted = [];
      var answer = (message) => Promise.resolve('{"ok":true,"value":1}');)");
    run(GetParam().channel);
    run(GetParam().script());
  }
  void run(const std::string& code) { script_.run(code); }
  std::string text(const std::string& code) { return script_.text(code); }
  ScriptContext script_;
};

// Ids start at 1 and rise by one per call. Plain values are sent as JSON text in args, with no
// value giving "{}" and null giving "null". A typed array view sends only its viewed bytes [8,9],
// and a Uint16Array buffer holding 258 (0x0102) sends its memory bytes [2,1] on a little-endian
// machine.
TEST_P(BridgeScript, SendsNumberedJsonTextWithBuffersAndListsAsBytes) {
  run(R"(
    const invoke = __QUILLMERE__.core.invoke;
    invoke('get_inventory');
    invoke('set_source_enabled', { groupId: 'windows', senderId: null, enabled: true });
    invoke('x', new Uint8Array([7, 8, 9]).subarray(1));
    invoke('x', new Uint16Array([258]).buffer);
    invoke('x', [1, 2]);
    invoke('x', null);)");
  EXPECT_EQ(text("posted.every((text) => typeof text === 'string')"), "true");
  EXPECT_EQ(text("JSON.stringify(posted.map((text) => JSON.parse(text)))"),
            R"([{"id":1,"cmd":"get_inventory","args":"{}"},)"
            R"({"id":2,"cmd":"set_source_enabled","args":"{\"groupId\":\"windows\",\"senderId\":null,\"enabled\":true}"},)"
            R"({"id":3,"cmd":"x","bytes":[8,9]},{"id":4,"cmd":"x","bytes":[2,1]},{"id":5,"cmd":"x","bytes":[1,2]},)"
            R"({"id":6,"cmd":"x","args":"null"}])");
  // What the bridge posts is what the host reads.
  auto message = read_page_message(text("posted[1]"));
  EXPECT_EQ(message.id, std::optional<CallId>(2));
  ASSERT_TRUE(message.call.ok());
  EXPECT_EQ(write_json(std::get<Json>(message.call.value().arguments)),
            R"({"enabled":true,"groupId":"windows","senderId":null})");
}

// Resolved text arrives parsed as JSON. A rejection whose message is JSON text rejects with the
// parsed value, and one whose message is not JSON rejects with the Error itself.
TEST_P(BridgeScript, AnswersArriveAsTheValuesTheNativeSideGave) {
  run(R"(
    answer = (message) => message.cmd === 'ok' ? Promise.resolve('{"ok":false,"error":{"message":"m"}}')
                        : message.cmd === 'text' ? Promise.reject(new Error('"Command text not found"'))
                        : Promise.reject(new Error('not json'));
    track(__QUILLMERE__.core.invoke('ok'));
    track(__QUILLMERE__.core.invoke('text'));
    track(__QUILLMERE__.core.invoke('other'));)");
  EXPECT_EQ(text("JSON.stringify(settled.slice(0, 2))"),
            R"([["resolved",{"ok":false,"error":{"message":"m"}}],["rejected","Command text not found"]])");
  EXPECT_EQ(text("settled[2][0] + ' ' + (settled[2][1] instanceof Error) + ' ' + settled[2][1].message"),
            "rejected true not json");
}

// JSON.stringify throws a TypeError on a cycle and on a BigInt. invoke turns that into a rejected
// promise rather than a throw, and nothing is posted.
TEST_P(BridgeScript, ArgumentsJsonCannotCarryRejectWithoutPosting) {
  run(R"(
    const cyclic = {};
    cyclic.self = cyclic;
    track(__QUILLMERE__.core.invoke('get_inventory', cyclic));
    track(__QUILLMERE__.core.invoke('get_inventory', { n: 1n }));)");
  EXPECT_EQ(text("posted.length"), "0");
  EXPECT_EQ(text("settled.map(([how, error]) => how + ':' + error.name).join()"), "rejected:TypeError,rejected:TypeError");
}

TEST_P(BridgeScript, TheGlobalCannotBeReplacedByThePage) {
  // The try blocks absorb errors from assignments to read-only properties, so the test only checks
  // that invoke is still a function afterwards.
  run("try { window.__QUILLMERE__ = 1; } catch {} try { __QUILLMERE__.core.invoke = null; } catch {}");
  EXPECT_EQ(text("typeof __QUILLMERE__.core.invoke"), "function");
}

// Each instance is named by its engine, so failures read as Engines/BridgeScript.<test>/webkitgtk
// or webview2.
INSTANTIATE_TEST_SUITE_P(Engines, BridgeScript, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

// The worker hands the work over and returns; the work runs on this thread, which runs the loop,
// and quitting the loop ends g_main_loop_run.
TEST(MainLoop, WorkFromAWorkerThreadRunsOnTheLoopsThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id ran_on;
  std::thread worker([&]() {
    run_on_main_loop([&]() {
      ran_on = std::this_thread::get_id();
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// An answer that comes while no loop is running (before it starts, or as the window closes) must
// wait for the loop's thread, not run on the worker that gave it.
TEST(MainLoop, WorkGivenWhileNoLoopRunsWaitsForTheLoopsThread) {
  std::thread::id ran_on;
  std::thread worker([&]() { run_on_main_loop([&]() { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  // When the worker has finished, the work has not run yet, so ran_on still holds the default id.
  EXPECT_EQ(ran_on, std::thread::id());
  // Iterating the default context without blocking until nothing is pending runs the waiting work
  // here on the test's thread.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quillmere::host
