#pragma once
// The native end of the page's command calls: the one table of commands (name, arguments, body,
// envelope) and the dispatcher that the web-view host hands every call to. The same table gives
// quillmere-invoke its help, so a command is added or renamed in one place.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/document.h"
#include "common/result.h"

namespace quillmere {

// Arguments the bridge could only deliver as raw bytes (the page passed a buffer or a list).
struct RawPayload {
  std::string bytes;
};
using CommandArguments = std::variant<Json, RawPayload>;

// Answers one call exactly once: a success carries the envelope's JSON text, a rejection a JSON
// value (a text for an unknown command or an unreadable argument).
class AnswerChannel {
 public:
  virtual ~AnswerChannel() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(Json value) = 0;
};

struct CommandCall {
  std::string name;
  CommandArguments arguments;
  std::unique_ptr<AnswerChannel> answer;
};

// What a command's argument must be; the reader rejects anything else before the body runs.
enum class ArgumentKind {
  required_text,
  optional_text,  // absent or null reads as no text
  required_boolean,
};

struct ArgumentSpec {
  std::string_view name;
  ArgumentKind kind;
  std::string_view example;  // an accepted value as JSON text, for the help
  std::string_view meaning;  // for the help
};

// A command's arguments once read: each argument its table entry names, of its kind.
class ArgumentValues {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, bool>;

  void add(std::string_view name, Value value) { values_.emplace_back(name, std::move(value)); }
  const std::string& text(std::string_view name) const { return std::get<std::string>(find(name)); }
  const std::optional<std::string>& optional_text(std::string_view name) const {
    return std::get<std::optional<std::string>>(find(name));
  }
  bool boolean(std::string_view name) const { return std::get<bool>(find(name)); }

 private:
  const Value& find(std::string_view name) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// The backend operation behind a command, given its arguments once read.
using CommandBody = std::function<Result<Json>(const ArgumentValues&)>;

// How a command's body result is wrapped into the object it answers with.
enum class EnvelopeKind {
  plain,     // {"ok":true,"value":...} or {"error":{"message":...},"ok":false}
  settings,  // the same, with the settings' error code beside the message
};

// Where the body runs: on the blocking pool, or (for one short run) on the task's own thread.
enum class BodyThread { blocking_pool, task };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgumentSpec> arguments;  // read in this order; the first fault rejects the call
  CommandBody body;
  EnvelopeKind envelope = EnvelopeKind::plain;
  BodyThread thread = BodyThread::blocking_pool;
  std::string_view purpose;  // for the help
};

using CommandTable = std::vector<CommandSpec>;

// The six commands with the real backend bodies, in the order the help lists them.
const CommandTable& command_table();

// The command of that name, matched byte for byte (no case folding, trimming or prefixes).
const CommandSpec* find_command(const CommandTable& table, std::string_view name);

// True when the name is one of the table's commands: its task now owns the call and answers it.
// False otherwise: the call is handed back unanswered for the bridge's "Command … not found".
bool dispatch_command(CommandCall& call);
bool dispatch_command_with(const CommandTable& table, CommandCall& call);

// The rejection the bridge gives for a name that is not a command.
std::string command_not_found_text(const std::string& name);

// Reads the arguments a table entry names, in order; the failure is the rejection text.
Result<ArgumentValues> read_arguments(std::string_view command, const std::vector<ArgumentSpec>& specs,
                                      const CommandArguments& arguments);

}  // namespace quillmere
