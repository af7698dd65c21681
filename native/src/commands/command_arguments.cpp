// The argument checks: each argument a command's table entry names, read in order from the call,
// with the rejection texts the page is given for a missing argument or one of the wrong kind.
#include "commands/command_table.h"

#include <cstdlib>

#include "platform/text_encoding.h"

namespace quillmere {
namespace {

std::string argument_prefix(std::string_view command, std::string_view argument) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) + "`: ";
}

// How the reader names the kind of value it found instead of the expected one.
std::string unexpected_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + write_json(value) + "`";
    case Json::value_t::binary:
    case Json::value_t::number_float: {
      // An integer beyond 64 bits is described as the float that stands for it.
      std::string number = write_json(is_big_integer(value) ? Json(big_integer_nearest_float(value)) : value);
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string type_text(std::string_view command, std::string_view argument, const Json& found, const char* expected) {
  return argument_prefix(command, argument) + "invalid type: " + unexpected_value(found) + ", expected " + expected;
}

std::string missing_text(std::string_view command, std::string_view argument) {
  return argument_prefix(command, argument) + "command " + std::string(command) + " missing required key " +
         std::string(argument);
}

std::string bytes_text(std::string_view command, std::string_view argument) {
  return argument_prefix(command, argument) + "command " + std::string(command) + " expected a value for key " +
         std::string(argument) + " but the IPC call used a bytes payload";
}

Result<ArgumentValues::Value> read_argument(std::string_view command, const ArgumentSpec& spec,
                                            const CommandArguments& arguments) {
  if (std::holds_alternative<RawPayload>(arguments)) return fail(bytes_text(command, spec.name));
  const Json* member = object_member(std::get<Json>(arguments), spec.name);
  switch (spec.kind) {
    case ArgumentKind::required_text:
      if (member == nullptr) return fail(missing_text(command, spec.name));
      if (!member->is_string()) return fail(type_text(command, spec.name, *member, "a string"));
      return ArgumentValues::Value(member->get<std::string>());
    case ArgumentKind::optional_text:
      if (member == nullptr || member->is_null()) return ArgumentValues::Value(std::optional<std::string>());
      if (!member->is_string()) return fail(type_text(command, spec.name, *member, "a string"));
      return ArgumentValues::Value(std::optional<std::string>(member->get<std::string>()));
    case ArgumentKind::required_boolean:
      if (member == nullptr) return fail(missing_text(command, spec.name));
      if (!member->is_boolean()) return fail(type_text(command, spec.name, *member, "a boolean"));
      return ArgumentValues::Value(member->get<bool>());
  }
  std::abort();  // every kind is handled above
}

}  // namespace

const ArgumentValues::Value& ArgumentValues::find(std::string_view name) const {
  for (const auto& [known, value] : values_) {
    if (known == name) return value;
  }
  std::abort();  // a body asked for an argument its table entry does not name
}

Result<ArgumentValues> read_arguments(std::string_view command, const std::vector<ArgumentSpec>& specs,
                                      const CommandArguments& arguments) {
  ArgumentValues values;
  for (const ArgumentSpec& spec : specs) {
    auto value = read_argument(command, spec, arguments);
    RETURN_ON_FAILURE(value);
    values.add(spec.name, std::move(value).value());
  }
  return values;
}

}  // namespace quillmere
