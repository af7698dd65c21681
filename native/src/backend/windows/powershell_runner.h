#pragma once
// Runs one of the program's PowerShell scripts as a hidden child process and reads its answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.h"
#include "common/result.h"
#include "platform/process.h"

namespace quillmere {

// How a PowerShell run ended; callers that word failures their own way need to tell these apart.
enum class PowerShellStop {
  answered,         // exit code 0 and one JSON value on standard output
  no_system_root,   // SystemRoot is not set; nothing was started
  not_started,      // the process could not be created
  script_failed,    // non-zero exit code
  invalid_answer,   // exit code 0 but standard output is not one JSON value
};

struct PowerShellRun {
  PowerShellStop stop = PowerShellStop::answered;
  Json answer;       // when answered
  std::string text;  // otherwise: the failure text before any caller's prefix
};

// SystemRoot joined with System32/WindowsPowerShell/v1.0/powershell.exe.
std::filesystem::path powershell_program(const std::filesystem::path& system_root);

// The child process for the script: the program under SystemRoot, the five arguments and, when
// given, the request written compact into QUILLMERE_REQUEST. Nothing when SystemRoot is not set.
std::optional<platform::ProcessRequest> powershell_process(std::string_view script, const std::optional<Json>& request);

// What a finished run answered: exit code 0 and one JSON value on standard output, or the trimmed
// error output of a non-zero exit, or the JSON reader's fault.
PowerShellRun read_powershell_output(const platform::ProcessOutput& output);

// Starts Windows PowerShell with the script. The request, when given, is written compact into
// QUILLMERE_REQUEST; otherwise the child gets this process's environment unchanged.
PowerShellRun start_powershell(std::string_view script, const std::optional<Json>& request);

// The script's parsed answer, or the failure text unchanged ("SystemRoot is unavailable", the
// system's start error, the script's trimmed error output, or the JSON fault with its position).
Result<Json> run_powershell_script(std::string_view script, const Json& request);

// The registry snapshot for get_notification_settings: the inventory script run without a
// request, with this command's own failure wording.
Result<Json> read_windows_settings();

}  // namespace quillmere
