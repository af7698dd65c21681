#include "backend/windows/powershell_runner.h"

#include "backend/windows/powershell_scripts.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace quillmere {

std::filesystem::path powershell_program(const std::filesystem::path& system_root) {
  return platform::join_path(system_root, "System32/WindowsPowerShell/v1.0/powershell.exe");
}

std::optional<platform::ProcessRequest> powershell_process(std::string_view script, const std::optional<Json>& request) {
  auto system_root = platform::environment_path("SystemRoot");
  if (!system_root) return std::nullopt;
  platform::ProcessRequest process;
  process.program = powershell_program(*system_root);
  process.arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(script)};
  if (request) process.extra_environment.emplace_back("QUILLMERE_REQUEST", write_json(*request));
  return process;
}

PowerShellRun read_powershell_output(const platform::ProcessOutput& output) {
  if (output.exit_code != 0) {
    return {PowerShellStop::script_failed, {},
            trim_white_space(decode_utf8_lossy(output.standard_error))};
  }
  auto answer = parse_json_text(output.standard_output);
  if (!answer.ok()) return {PowerShellStop::invalid_answer, {}, std::move(answer).take_error()};
  return {PowerShellStop::answered, std::move(answer).value(), {}};
}

PowerShellRun start_powershell(std::string_view script, const std::optional<Json>& request) {
  auto process = powershell_process(script, request);
  if (!process) return {PowerShellStop::no_system_root, {}, "SystemRoot is unavailable"};
  auto finished = platform::run_hidden_process(*process);
  if (!finished.ok()) return {PowerShellStop::not_started, {}, std::move(finished).take_error()};
  return read_powershell_output(finished.value());
}

Result<Json> run_powershell_script(std::string_view script, const Json& request) {
  PowerShellRun run = start_powershell(script, request);
  if (run.stop != PowerShellStop::answered) return fail(std::move(run.text));
  return std::move(run.answer);
}

Result<Json> read_windows_settings() {
  PowerShellRun run = start_powershell(INVENTORY_SCRIPT, std::nullopt);
  switch (run.stop) {
    case PowerShellStop::answered:
      return std::move(run.answer);
    case PowerShellStop::not_started:
      return fail("Could not read Windows settings: " + run.text);
    case PowerShellStop::invalid_answer:
      return fail("Invalid Windows response: " + run.text);
    case PowerShellStop::no_system_root:
    case PowerShellStop::script_failed:
      break;
  }
  return fail(std::move(run.text));
}

}  // namespace quillmere
