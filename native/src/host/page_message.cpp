/*
 * Parses the JSON text the bridge posts into an id and a call result. Anything that is not a JSON
 * object fails with no id. call_id keeps the id only when it is an unsigned integer, and read_call
 * fails without one, so no call is built without an id. Arguments come from bytes (values 0 to
 * 255) before args (JSON text), and with neither they are the empty object.
 */
#include "host/page_message.h"

#include "json/document.h"

namespace quillmere::host {
namespace {

Result<CommandArguments> raw_bytes(const Json& list) {
  if (!list.is_array()) return fail(kMalformedMessage);
  RawPayload payload;
  for (const Json& element : list) {
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return fail(kMalformedMessage);
    payload.bytes += static_cast<char>(element.get<std::uint64_t>());
  }
  return CommandArguments(std::move(payload));
}

Result<CommandArguments> read_arguments(const Json& message, const std::string& command) {
  if (const Json* bytes = object_member(message, "bytes")) return raw_bytes(*bytes);
  const Json* args = object_member(message, "args");
  if (args == nullptr) return CommandArguments(Json::object());
  if (!args->is_string()) return fail(kMalformedMessage);
  auto parsed = parse_json_text(args->get_ref<const std::string&>());
  if (!parsed.ok()) return fail("invalid args for command `" + command + "`: " + parsed.error());
  return CommandArguments(std::move(parsed).value());
}

std::optional<CallId> call_id(const Json& message) {
  const Json* id = object_member(message, "id");
  if (id == nullptr || !id->is_number_unsigned()) return std::nullopt;
  return id->get<CallId>();
}

// The id is checked here too, so a message that cannot be answered by id never yields a call, even
// though take_id_message drops it anyway.
Result<BridgeCall> read_call(const Json& message, const std::optional<CallId>& id) {
  const Json* name = object_member(message, "cmd");
  if (!id || name == nullptr || !name->is_string()) return fail(kMalformedMessage);
  BridgeCall call{name->get<std::string>(), Json::object()};
  auto arguments = read_arguments(message, call.command);
  RETURN_ON_FAILURE(arguments);
  call.arguments = std::move(arguments).value();
  return call;
}

}  // namespace

PageMessage read_page_message(std::string_view json_text) {
  auto parsed = parse_json_text(json_text);
  // Text that is not a JSON object has no id to read, so this failure cannot be answered, and
  // take_id_message drops it.
  if (!parsed.ok() || !parsed.value().is_object()) return PageMessage{std::nullopt, fail(kMalformedMessage)};
  std::optional<CallId> id = call_id(parsed.value());
  return PageMessage{id, read_call(parsed.value(), id)};
}

}  // namespace quillmere::host
