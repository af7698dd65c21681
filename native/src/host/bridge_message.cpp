/*
 * Turns a message posted to the JavaScriptCore message handler into a command call, and refuses
 * anything not shaped as the bridge script sends it. read_bridge_message needs a non-array object
 * with a string cmd. read_arguments then prefers bytes over args: bytes must be an array of whole
 * numbers from 0 to 255, args must be JSON text, and with neither the arguments are the empty
 * object. is_app_page accepts an address only if it starts with the app origin followed by "/".
 */
#include "host/bridge_message.h"

#include <string_view>

#include "app_configuration.h"

namespace quillmere::host {
namespace {

const char* const kMalformed = "The command call is malformed: expected an object with a text cmd.";

class Member {
 public:
  // Holds a reference to the property only when the object has one, and releases it on
  // destruction; copying is deleted so that release happens exactly once.
  Member(JSCValue* object, const char* name)
      : value_(jsc_value_object_has_property(object, name) ? jsc_value_object_get_property(object, name) : nullptr) {}
  ~Member() {
    if (value_ != nullptr) g_object_unref(value_);
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  JSCValue* get() const { return value_; }
  // A property that is set to undefined counts as absent, so {cmd: "x", args: undefined} gets the
  // empty object.
  bool present() const { return value_ != nullptr && !jsc_value_is_undefined(value_); }

 private:
  JSCValue* value_;
};

// A text taken with its length, so a U+0000 inside it does not cut it short.
std::string text_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return text;
}

Result<CommandArguments> raw_bytes(JSCValue* list) {
  // Only an array is turned into JSON text; anything else gives the parser empty text.
  char* text = jsc_value_is_array(list) ? jsc_value_to_json(list, 0) : nullptr;
  auto parsed = parse_json_text(text == nullptr ? "" : text);
  g_free(text);
  if (!parsed.ok()) return fail(kMalformed);
  RawPayload payload;
  for (const Json& element : parsed.value()) {
    // 255 is the largest value accepted, while 256, negative numbers and fractions make the whole
    // list malformed.
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return fail(kMalformed);
    payload.bytes += static_cast<char>(element.get<std::uint64_t>());
  }
  return CommandArguments(std::move(payload));
}

Result<CommandArguments> read_arguments(JSCValue* message, const std::string& command) {
  Member bytes(message, "bytes");
  if (bytes.present()) return raw_bytes(bytes.get());
  Member args(message, "args");
  if (!args.present()) return CommandArguments(Json::object());
  if (!jsc_value_is_string(args.get())) return fail(kMalformed);
  auto parsed = parse_json_text(text_of(args.get()));
  // Bad args text is reported with the command's name and the parser's message, not the generic
  // malformed text.
  if (!parsed.ok()) return fail("invalid args for command `" + command + "`: " + parsed.error());
  return CommandArguments(std::move(parsed).value());
}

}  // namespace

Result<BridgeCall> read_bridge_message(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return fail(kMalformed);
  Member name(message, "cmd");
  if (!name.present() || !jsc_value_is_string(name.get())) return fail(kMalformed);
  BridgeCall call{text_of(name.get()), Json::object()};
  auto arguments = read_arguments(message, call.command);
  if (!arguments.ok()) return fail(std::move(arguments).take_error());
  call.arguments = std::move(arguments).value();
  return call;
}

bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string prefix = std::string(kAppOrigin) + "/";
  // The "/" must follow the origin, so the bare origin is refused, and so is a longer host whose
  // name starts with the origin's text.
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

}  // namespace quillmere::host
