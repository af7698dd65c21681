/*
 * Runs one dispatcher command from the command line the way the window's bridge would, and prints
 * its answer. run_invoke checks the arguments and parses ARGS_JSON, using an empty object when it
 * is absent. It passes the value through bridge_arguments, then call_command dispatches it with a
 * PromiseChannel and blocks until the command resolves or rejects. The answer's JSON text goes to
 * out in every outcome, while err gets usage messages, an unknown-command note, or, after an
 * answered call only, what machine_problems finds.
 */
#include "invoke_harness.h"

#include <filesystem>
#include <future>
#include <memory>

#include "bridge_arguments.h"
#include "json/document.h"
#include "backend/windows/powershell_runner.h"
#include "invoke_usage.h"
#include "commands/command_table.h"
#include "platform/paths.h"

namespace quillmere::invoke {
namespace {

// not_found comes only from call_command, when dispatch_command refuses the name; answered and
// rejected come from the channel.
enum class Outcome { answered, rejected, not_found };

struct Answer {
  Outcome outcome = Outcome::answered;
  std::string text;  // the envelope's JSON text, or the rejection value as JSON text
};

// Each channel fills its promise once; a second resolve or reject would make
// std::promise::set_value throw std::future_error.
class PromiseChannel : public AnswerChannel {
 public:
  explicit PromiseChannel(std::shared_ptr<std::promise<Answer>> promise) : promise_(std::move(promise)) {}
  void resolve(std::string json_text) override { promise_->set_value({Outcome::answered, std::move(json_text)}); }
  void reject(Json value) override { promise_->set_value({Outcome::rejected, write_json(value)}); }

 private:
  std::shared_ptr<std::promise<Answer>> promise_;
};

// The call as the bridge makes it, waited for. A name the dispatcher does not take gets the
// bridge's own rejection.
Answer call_command(const std::string& name, CommandArguments arguments) {
  // Shared because both the channel inside the call and this function hold the promise; the future
  // is taken before dispatch so it exists whenever the command answers.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  CommandCall call{name, std::move(arguments), std::make_unique<PromiseChannel>(promise)};
  // A refused name never reaches a channel, so the bridge's not-found text is encoded here as a
  // JSON string value.
  if (!dispatch_command(call)) return {Outcome::not_found, write_json(Json(command_not_found_text(name)))};
  // Blocks until the channel resolves or rejects, however the command schedules that answer.
  return answered.get();
}

// A call without a command gets the whole usage; any other misuse its reason and where to look.
int usage_error(std::ostream& err, const std::string& problem) {
  if (problem.empty()) {
    err << usage_text();
  } else {
    err << "quillmere-invoke: " << problem << "\n" << kHelpPointer;
  }
  return kUsageError;
}

void report_machine_problems(std::ostream& err) {
  const std::vector<std::string> problems = machine_problems();
  if (problems.empty()) return;
  for (const std::string& problem : problems) err << "quillmere-invoke: " << problem << "\n";
  err << standin_machine_advice();
}

}  // namespace

std::vector<std::string> machine_problems() {
  std::vector<std::string> problems;
  for (const EnvironmentUsage& variable : environment_usages()) {
    if (!platform::environment_path(variable.variable.c_str())) {
      problems.push_back(variable.variable + " is not set, so the commands cannot find " + variable.serves + ".");
    }
  }
  // The PowerShell check runs only when SystemRoot is set; an unset SystemRoot is already reported
  // by the loop above if it is in environment_usages.
  if (auto system_root = platform::environment_path("SystemRoot")) {
    const std::filesystem::path program = powershell_program(*system_root);
    std::error_code ignored;
    // is_regular_file follows symlinks, so a link to a regular file counts as present; any error
    // reads as missing.
    if (!std::filesystem::is_regular_file(program, ignored)) {
      problems.push_back("Windows PowerShell is missing: there is no program at " + platform::path_text(program) +
                         " (SystemRoot is \"" + platform::path_text(*system_root) + "\").");
    }
  }
  return problems;
}

int run_invoke(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) return usage_error(err, "");
  // Checked before the argument count, so "--help" followed by anything prints usage to out and
  // returns kAnswered.
  if (arguments.front() == "--help") {
    out << usage_text();
    return kAnswered;
  }
  if (arguments.size() > 2) return usage_error(err, "expected a command and at most one ARGS_JSON");

  // Without ARGS_JSON the command gets an empty object, not null.
  Json page_value = Json::object();
  if (arguments.size() == 2) {
    auto parsed = parse_json_text(arguments[1]);
    if (!parsed.ok()) return usage_error(err, "ARGS_JSON is not JSON: " + parsed.error());
    page_value = std::move(parsed).value();
  }

  const Answer answer = call_command(arguments.front(), bridge_arguments(page_value));
  // Printed for every outcome, rejections included, and flushed before anything is written to err.
  out << answer.text << "\n" << std::flush;
  switch (answer.outcome) {
    case Outcome::answered:
      // Environment problems are reported only after an answered call, below its output.
      report_machine_problems(err);
      return kAnswered;
    case Outcome::not_found:
      err << unknown_command_text(arguments.front());
      return kRejected;
    case Outcome::rejected:
      return kRejected;
  }
  // Reached only if outcome holds a value outside the three enumerators.
  return kRejected;
}

}  // namespace quillmere::invoke
