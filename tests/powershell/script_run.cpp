// quillmere-script-run inventory|action [--request JSON | --request-text TEXT]: runs one of the
// program's two PowerShell scripts exactly as the app runs it (the program under SystemRoot, the
// runner's five arguments) and reads what it left with the runner's own code. With --request the
// JSON is handed to the runner, whose own code writes it into QUILLMERE_REQUEST, as every request
// of the app is sent; with neither option the variable is left out, as read_windows_settings
// leaves it out; --request-text puts a text there that the runner never writes (empty, or not
// JSON), to show what the script makes of it. Prints one JSON line: how the run ended ("stop":
// answered, script_failed, invalid_answer, not_started or no_system_root), the parsed "answer" or
// the failure "text", the "exitCode" and the standard "output" as text (its member order is the
// script's own, which the parsed answer does not keep). For the PowerShell suite, which runs both
// a real PowerShell and the stand-in this way and compares the two.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"
#include "json/document.h"
#include "platform/arguments.h"
#include "platform/text_encoding.h"

namespace {

const char* stop_name(quillmere::PowerShellStop stop) {
  using quillmere::PowerShellStop;
  switch (stop) {
    case PowerShellStop::answered: return "answered";
    case PowerShellStop::no_system_root: return "no_system_root";
    case PowerShellStop::not_started: return "not_started";
    case PowerShellStop::script_failed: return "script_failed";
    case PowerShellStop::invalid_answer: return "invalid_answer";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
  const bool known_script = arguments.size() >= 2 && (arguments[1] == "inventory" || arguments[1] == "action");
  const bool request_option = arguments.size() == 4 && (arguments[2] == "--request" || arguments[2] == "--request-text");
  if (!known_script || !(arguments.size() == 2 || request_option)) {
    std::cerr << "usage: quillmere-script-run inventory|action [--request JSON | --request-text TEXT]\n";
    return 64;
  }
  const std::string_view script = arguments[1] == "inventory" ? INVENTORY_SCRIPT : ACTION_SCRIPT;
  std::optional<Json> request;
  if (request_option && arguments[2] == "--request") {
    auto parsed = parse_json_text(arguments[3]);
    if (!parsed.ok()) {
      std::cerr << "quillmere-script-run: the request is not JSON: " << parsed.error() << "\n";
      return 64;
    }
    request = std::move(parsed).value();
  }

  Json line = Json::object();
  PowerShellRun run;
  auto process = powershell_process(script, request);
  if (process && request_option && arguments[2] == "--request-text") {
    process->extra_environment.emplace_back("QUILLMERE_REQUEST", arguments[3]);
  }
  if (!process) {
    run = {PowerShellStop::no_system_root, {}, "SystemRoot is unavailable"};
  } else if (auto finished = platform::run_hidden_process(*process); !finished.ok()) {
    run = {PowerShellStop::not_started, {}, finished.error()};
  } else {
    run = read_powershell_output(finished.value());
    line["exitCode"] = finished.value().exit_code;
    line["output"] = decode_utf8_lossy(finished.value().standard_output);
  }
  line["stop"] = stop_name(run.stop);
  if (run.stop == PowerShellStop::answered) line["answer"] = std::move(run.answer);
  else line["text"] = run.text;
  std::cout << write_json(line) << "\n";
  return 0;
}
