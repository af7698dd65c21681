// The dispatcher: a call's command found in the table, its arguments read and its body run on the
// command runtime, then the answer wrapped in the command's envelope.
#include "commands/command_table.h"

#include "commands/command_runtime.h"
#include "commands/result_envelope.h"

namespace quillmere {
namespace {

using Envelope = Json (*)(BodyResult);

Envelope envelope_of(EnvelopeKind kind) { return kind == EnvelopeKind::settings ? &settings_envelope : &to_envelope; }

void answer_with_envelope(AnswerChannel& answer, const Json& envelope) { answer.resolve(write_json(envelope)); }

// Runs on a task thread: reads the arguments, then runs the body where the command says and
// answers with its envelope. The command is the task's own copy, so a table may go before it ends.
void run_command(const CommandSpec& command, const CommandArguments& arguments, std::shared_ptr<AnswerChannel> answer) {
  auto values = read_arguments(command.name, command.arguments, arguments);
  if (!values.ok()) return answer->reject(Json(values.error()));
  const Envelope envelope = envelope_of(command.envelope);
  if (command.thread == BodyThread::task) {
    return answer_with_envelope(*answer, envelope(command.body(values.value())));
  }
  CommandRuntime::shared().spawn_blocking(
      [body = command.body, read = std::move(values).value()] { return body(read); },
      [answer, envelope](BodyResult result) { answer_with_envelope(*answer, envelope(std::move(result))); });
}

}  // namespace

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

const CommandSpec* find_command(const CommandTable& table, std::string_view name) {
  for (const CommandSpec& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool dispatch_command_with(const CommandTable& table, CommandCall& call) {
  const CommandSpec* command = find_command(table, call.name);
  if (command == nullptr) return false;
  // From here the task owns the call: its arguments and its answer channel.
  std::shared_ptr<AnswerChannel> answer(std::move(call.answer));
  CommandRuntime::shared().spawn([command = *command, arguments = std::move(call.arguments), answer] {
    run_command(command, arguments, answer);
  });
  return true;
}

bool dispatch_command(CommandCall& call) { return dispatch_command_with(command_table(), call); }

}  // namespace quillmere
