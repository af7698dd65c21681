// The bridge without a window: the native reader of its messages, and the injected script itself
// running in a JavaScriptCore context with a recording message handler in place of WebKit's.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <thread>

#include "app_configuration.h"
#include "host/bridge_message.h"
#include "host/main_loop.h"

namespace quillmere::host {
namespace {

class Script : public ::testing::Test {
 protected:
  Script() : context_(jsc_context_new()) {}
  ~Script() override { g_object_unref(context_); }

  // The value of an expression; the caller owns it.
  JSCValue* eval(const std::string& code) { return jsc_context_evaluate(context_, code.c_str(), -1); }

  std::string text(const std::string& code) {
    JSCValue* value = eval(code);
    char* raw = jsc_value_to_string(value);
    std::string out = raw;
    g_free(raw);
    g_object_unref(value);
    return out;
  }

  Result<BridgeCall> read(const std::string& code) {
    JSCValue* value = eval("(" + code + ")");
    auto call = read_bridge_message(value);
    g_object_unref(value);
    return call;
  }

  JSCContext* context_;
};

TEST_F(Script, MessagesBecomeCallsWithTheirArguments) {
  auto call = read(R"({cmd: 'set_source_enabled', args: '{"groupId":"windows","senderId":null,"enabled":false}'})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().command, "set_source_enabled");
  const Json& args = std::get<Json>(call.value().arguments);
  EXPECT_EQ(write_json(args), R"({"enabled":false,"groupId":"windows","senderId":null})");

  auto bare = read("{cmd: 'get_inventory'}");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(write_json(std::get<Json>(bare.value().arguments)), "{}");

  auto bytes = read("{cmd: 'get_notification_logs', bytes: [1, 0, 255]}");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<RawPayload>(bytes.value().arguments).bytes, std::string("\x01\x00\xff", 3));
}

TEST_F(Script, ANameIsTakenWholeEvenWithANulInside) {
  auto call = read("{cmd: 'get_inventory\\u0000x'}");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call.value().command, std::string("get_inventory\0x", 15));
}

TEST_F(Script, MalformedMessagesAreRefused) {
  const std::string malformed = "The command call is malformed: expected an object with a text cmd.";
  for (const char* message : {"5", "'get_inventory'", "null", "['get_inventory']", "{}", "{cmd: 7}",
                              "{cmd: 'x', args: {record: true}}", "{cmd: 'x', bytes: [256]}",
                              "{cmd: 'x', bytes: [-1]}", "{cmd: 'x', bytes: [1.5]}", "{cmd: 'x', bytes: 'ab'}"}) {
    auto call = read(message);
    ASSERT_FALSE(call.ok()) << message;
    EXPECT_EQ(call.error(), malformed) << message;
  }
  auto deep = read("{cmd: 'get_inventory', args: '" + std::string(200, '[') + std::string(200, ']') + "'}");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().rfind("invalid args for command `get_inventory`: ", 0), 0u) << deep.error();
}

// The injected script, with a handler that records what is posted and answers as told.
class BridgeScript : public Script {
 protected:
  BridgeScript() {
    g_object_unref(eval(R"(
      var posted = [];
      var answer = (message) => Promise.resolve('{"ok":true,"value":1}');
      var window = globalThis;
      window.webkit = { messageHandlers: { quillmereIpc: {
        postMessage(message) { posted.push(message); return answer(message); } } } };
      var settled = [];
      function track(promise) {
        promise.then((value) => settled.push(['resolved', value]), (value) => settled.push(['rejected', value]));
      })"));
    std::string bridge(build_app_configuration(compiled_page_assets()).value().bridge_script);
    g_object_unref(eval(bridge));
  }
};

TEST_F(BridgeScript, SendsArgumentsAsJsonTextAndBuffersAndListsAsBytes) {
  g_object_unref(eval(R"(
    const invoke = __QUILLMERE__.core.invoke;
    invoke('get_inventory');
    invoke('set_source_enabled', { groupId: 'windows', senderId: null, enabled: true });
    invoke('x', new Uint8Array([7, 8, 9]).subarray(1));
    invoke('x', new Uint16Array([258]).buffer);
    invoke('x', [1, 2]);
    invoke('x', null);)"));
  EXPECT_EQ(text("JSON.stringify(posted)"),
            R"([{"cmd":"get_inventory","args":"{}"},)"
            R"({"cmd":"set_source_enabled","args":"{\"groupId\":\"windows\",\"senderId\":null,\"enabled\":true}"},)"
            R"({"cmd":"x","bytes":[8,9]},{"cmd":"x","bytes":[2,1]},{"cmd":"x","bytes":[1,2]},)"
            R"({"cmd":"x","args":"null"}])");
}

TEST_F(BridgeScript, AnswersArriveAsTheValuesTheNativeSideGave) {
  g_object_unref(eval(R"(
    answer = (message) => message.cmd === 'ok' ? Promise.resolve('{"ok":false,"error":{"message":"m"}}')
                        : message.cmd === 'text' ? Promise.reject(new Error('"Command text not found"'))
                        : Promise.reject(new Error('not json'));
    track(__QUILLMERE__.core.invoke('ok'));
    track(__QUILLMERE__.core.invoke('text'));
    track(__QUILLMERE__.core.invoke('other'));)"));
  EXPECT_EQ(text("JSON.stringify(settled.slice(0, 2))"),
            R"([["resolved",{"ok":false,"error":{"message":"m"}}],["rejected","Command text not found"]])");
  EXPECT_EQ(text("settled[2][0] + ' ' + (settled[2][1] instanceof Error) + ' ' + settled[2][1].message"),
            "rejected true not json");
}

TEST_F(BridgeScript, ArgumentsJsonCannotCarryRejectWithoutPosting) {
  g_object_unref(eval(R"(
    const cyclic = {};
    cyclic.self = cyclic;
    track(__QUILLMERE__.core.invoke('get_inventory', cyclic));
    track(__QUILLMERE__.core.invoke('get_inventory', { n: 1n }));)"));
  EXPECT_EQ(text("posted.length"), "0");
  EXPECT_EQ(text("settled.map(([how, error]) => how + ':' + error.name).join()"), "rejected:TypeError,rejected:TypeError");
}

TEST_F(BridgeScript, TheGlobalCannotBeReplacedByThePage) {
  g_object_unref(eval("try { window.__QUILLMERE__ = 1; } catch {} try { __QUILLMERE__.core.invoke = null; } catch {}"));
  EXPECT_EQ(text("typeof __QUILLMERE__.core.invoke"), "function");
}

TEST(AppPage, OnlyTheAppOriginMayCallCommands) {
  EXPECT_TRUE(is_app_page("quillmere://localhost/index.html"));
  EXPECT_TRUE(is_app_page("quillmere://localhost/"));
  for (const char* uri : {"quillmere://localhost", "quillmere://localhost.example.com/", "quillmere://localhostx/",
                          "https://localhost/", "about:blank", ""}) {
    EXPECT_FALSE(is_app_page(uri)) << uri;
  }
  EXPECT_FALSE(is_app_page(nullptr));
}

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
  EXPECT_EQ(ran_on, std::thread::id());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quillmere::host
