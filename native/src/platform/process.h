#pragma once
// Starting a hidden child process and collecting everything it writes. The only place that knows
// how processes are created on each platform.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quillmere::platform {

struct ProcessRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program itself
  // Variables set in the child on top of this process's environment (replacing same names).
  std::vector<std::pair<std::string, std::string>> extra_environment;
};

struct ProcessOutput {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Starts the program with standard input on the null device and no console window, reads both
// output pipes to their end side by side, and waits for the exit code. No time limit. The failure
// text is the operating system's error text for a process that cannot be started.
Result<ProcessOutput> run_hidden_process(const ProcessRequest& request);

// The Windows command line for a program and its arguments, quoted so that each argument arrives
// intact through the standard argument parsing of Windows programs.
// Ends this process at once with `code`, after flushing standard output and error: no destructor,
// exit handler or library detach runs, so threads still at work cannot hold the exit up. (Windows'
// ordinary exit notifies every library of every thread's end, and a thread killed while holding a
// lock the notification needs stalls it; wine then kills the process.)
[[noreturn]] void end_process_now(int code);

std::string windows_command_line(const std::string& program, const std::vector<std::string>& arguments);
std::string quote_windows_argument(const std::string& argument);

}  // namespace quillmere::platform
