#pragma once
// The native end of the page's command calls: the six commands, their argument readers and the
// dispatcher that the web-view host hands every call to.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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

// The backend operations behind the commands. The defaults are the real ones; tests put their own.
struct CommandBodies {
  std::function<Result<Json>()> collect_inventory;
  std::function<Result<Json>()> read_windows_settings;
  std::function<Result<Json>(std::string, std::optional<std::string>, bool)> change_source_permission;
  std::function<Result<Json>(bool)> collect_notification_logs;
  std::function<Result<Json>()> clear_saved_history;
  std::function<Result<Json>()> open_notification_settings;
  static CommandBodies backend();
};

// True when the name is one of the six commands: its task now owns the call and answers it.
// False otherwise: the call is handed back unanswered for the bridge's "Command … not found".
bool dispatch_command(CommandCall& call);
bool dispatch_command_with(const CommandBodies& bodies, CommandCall& call);

// The rejection the bridge gives for a name that is not a command.
std::string command_not_found_text(const std::string& name);

// Argument readers. The failure is the rejection text.
Result<std::string> read_required_text(const std::string& command, const char* argument,
                                       const CommandArguments& arguments);
Result<std::optional<std::string>> read_optional_text(const std::string& command, const char* argument,
                                                      const CommandArguments& arguments);
Result<bool> read_required_boolean(const std::string& command, const char* argument,
                                   const CommandArguments& arguments);

}  // namespace quillmere
