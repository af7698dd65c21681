#include "commands/command_table.h"

#include <array>
#include <string_view>

#include "backend/inventory_assembly.h"
#include "backend/notifications/history.h"
#include "backend/permission_change.h"
#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"
#include "commands/command_runtime.h"
#include "commands/result_envelope.h"
#include "platform/text_encoding.h"

namespace quillmere {
namespace {

enum class Command {
  get_inventory,
  set_source_enabled,
  get_notification_logs,
  get_notification_settings,
  clear_notification_history,
  open_notification_settings,
};

// Names are matched by length first, then byte for byte: no case folding, trimming or prefixes.
std::optional<Command> find_command(std::string_view name) {
  switch (name.size()) {
    case 13:
      if (name == "get_inventory") return Command::get_inventory;
      break;
    case 18:
      if (name == "set_source_enabled") return Command::set_source_enabled;
      break;
    case 21:
      if (name == "get_notification_logs") return Command::get_notification_logs;
      break;
    case 25:
      if (name == "get_notification_settings") return Command::get_notification_settings;
      break;
    case 26:
      if (name == "clear_notification_history") return Command::clear_notification_history;
      if (name == "open_notification_settings") return Command::open_notification_settings;
      break;
  }
  return std::nullopt;
}

std::string argument_prefix(const std::string& command, const char* argument) {
  return std::string("invalid args `") + argument + "` for command `" + command + "`: ";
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

std::string type_text(const std::string& command, const char* argument, const Json& found,
                      const char* expected) {
  return argument_prefix(command, argument) + "invalid type: " + unexpected_value(found) +
         ", expected " + expected;
}

std::string missing_text(const std::string& command, const char* argument) {
  return argument_prefix(command, argument) + "command " + command + " missing required key " + argument;
}

std::string bytes_text(const std::string& command, const char* argument) {
  return argument_prefix(command, argument) + "command " + command + " expected a value for key " +
         argument + " but the IPC call used a bytes payload";
}

void answer_with_envelope(AnswerChannel& answer, const Json& envelope) { answer.resolve(write_json(envelope)); }

using Envelope = Json (*)(BodyResult);

// Hands the body to the blocking pool and answers the call with its envelope when it ends.
void run_body(std::shared_ptr<AnswerChannel> answer, std::function<BodyResult()> body, Envelope envelope) {
  CommandRuntime::shared().spawn_blocking(std::move(body), [answer, envelope](WorkerOutcome outcome) {
    answer_with_envelope(*answer, envelope(outcome_result(std::move(outcome))));
  });
}

void run_set_source_enabled(const CommandBodies& bodies, const std::string& command,
                            CommandArguments arguments, std::shared_ptr<AnswerChannel> answer) {
  auto group_id = read_required_text(command, "groupId", arguments);
  if (!group_id.ok()) return answer->reject(Json(group_id.error()));
  auto sender_id = read_optional_text(command, "senderId", arguments);
  if (!sender_id.ok()) return answer->reject(Json(sender_id.error()));
  auto enabled = read_required_boolean(command, "enabled", arguments);
  if (!enabled.ok()) return answer->reject(Json(enabled.error()));
  run_body(std::move(answer),
           [change = bodies.change_source_permission, group = std::move(group_id).value(),
            sender = std::move(sender_id).value(), on = enabled.value()]() mutable {
             return change(std::move(group), std::move(sender), on);
           },
           &to_envelope);
}

void run_get_notification_logs(const CommandBodies& bodies, const std::string& command,
                               CommandArguments arguments, std::shared_ptr<AnswerChannel> answer) {
  auto record = read_required_boolean(command, "record", arguments);
  if (!record.ok()) return answer->reject(Json(record.error()));
  run_body(std::move(answer),
           [collect = bodies.collect_notification_logs, on = record.value()] { return collect(on); },
           &to_envelope);
}

}  // namespace

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

Result<std::string> read_required_text(const std::string& command, const char* argument,
                                       const CommandArguments& arguments) {
  if (std::holds_alternative<RawPayload>(arguments)) return fail(bytes_text(command, argument));
  const Json* member = object_member(std::get<Json>(arguments), argument);
  if (member == nullptr) return fail(missing_text(command, argument));
  if (!member->is_string()) return fail(type_text(command, argument, *member, "a string"));
  return member->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const std::string& command, const char* argument,
                                                      const CommandArguments& arguments) {
  if (std::holds_alternative<RawPayload>(arguments)) return fail(bytes_text(command, argument));
  const Json* member = object_member(std::get<Json>(arguments), argument);
  if (member == nullptr || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return fail(type_text(command, argument, *member, "a string"));
  return std::optional<std::string>(member->get<std::string>());
}

Result<bool> read_required_boolean(const std::string& command, const char* argument,
                                   const CommandArguments& arguments) {
  if (std::holds_alternative<RawPayload>(arguments)) return fail(bytes_text(command, argument));
  const Json* member = object_member(std::get<Json>(arguments), argument);
  if (member == nullptr) return fail(missing_text(command, argument));
  if (!member->is_boolean()) return fail(type_text(command, argument, *member, "a boolean"));
  return member->get<bool>();
}

CommandBodies CommandBodies::backend() {
  CommandBodies bodies;
  bodies.collect_inventory = [] { return quillmere::collect_inventory(); };
  bodies.read_windows_settings = [] { return quillmere::read_windows_settings(); };
  bodies.change_source_permission = [](std::string group, std::optional<std::string> sender, bool enabled) {
    return quillmere::change_source_permission(group, sender, enabled);
  };
  bodies.collect_notification_logs = [](bool record) { return quillmere::collect_notification_logs(record); };
  bodies.clear_saved_history = [] { return quillmere::clear_saved_history(); };
  bodies.open_notification_settings = [] {
    return run_powershell_script(ACTION_SCRIPT, Json{{"action", "open"}});
  };
  return bodies;
}

bool dispatch_command_with(const CommandBodies& bodies, CommandCall& call) {
  const std::optional<Command> command = find_command(call.name);
  if (!command) return false;
  // From here the task owns the call: its name, its arguments and its answer channel.
  std::shared_ptr<AnswerChannel> answer(std::move(call.answer));
  std::string name = std::move(call.name);
  CommandArguments arguments = std::move(call.arguments);
  CommandRuntime& runtime = CommandRuntime::shared();
  switch (*command) {
    case Command::get_inventory:
      runtime.spawn([answer, body = bodies.collect_inventory] { run_body(answer, body, &to_envelope); });
      break;
    case Command::get_notification_settings:
      runtime.spawn([answer, body = bodies.read_windows_settings] { run_body(answer, body, &settings_envelope); });
      break;
    case Command::clear_notification_history:
      runtime.spawn([answer, body = bodies.clear_saved_history] { run_body(answer, body, &to_envelope); });
      break;
    case Command::set_source_enabled:
      runtime.spawn([bodies, answer, name, arguments = std::move(arguments)]() mutable {
        run_set_source_enabled(bodies, name, std::move(arguments), answer);
      });
      break;
    case Command::get_notification_logs:
      runtime.spawn([bodies, answer, name, arguments = std::move(arguments)]() mutable {
        run_get_notification_logs(bodies, name, std::move(arguments), answer);
      });
      break;
    case Command::open_notification_settings:
      // One short PowerShell run, made on the task's own thread rather than the blocking pool.
      runtime.spawn([answer, body = bodies.open_notification_settings] {
        answer_with_envelope(*answer, to_envelope(body()));
      });
      break;
  }
  return true;
}

bool dispatch_command(CommandCall& call) {
  static const CommandBodies bodies = CommandBodies::backend();
  return dispatch_command_with(bodies, call);
}

}  // namespace quillmere
