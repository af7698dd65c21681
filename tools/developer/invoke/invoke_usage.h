#pragma once
// What quillmere-invoke tells a person about itself: the six commands with their arguments and an
// example each, as the command table states them, the environment it reads, its exit codes, and
// the nearest command to a mistyped name.
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::invoke {

inline constexpr int kAnswered = 0;
inline constexpr int kRejected = 2;
inline constexpr int kUsageError = 64;

struct ArgumentUsage {
  std::string name;
  std::string json_type;  // as the command's reader checks it
  bool required = true;
  std::string meaning;
};

struct CommandUsage {
  std::string name;
  std::vector<ArgumentUsage> arguments;
  std::string example_arguments;  // ARGS_JSON of the example; empty for a command without arguments
  std::string purpose;
};

// The six commands in the order of the command table, as the help shows them.
const std::vector<CommandUsage>& command_usages();

// A variable of the environment the commands read, and what is found through it.
struct EnvironmentUsage {
  std::string variable;
  std::string serves;
};
const std::vector<EnvironmentUsage>& environment_usages();

// How to point the environment at a stand-in machine.
std::string standin_machine_advice();

inline constexpr const char* kHelpPointer =
    "quillmere-invoke --help lists the commands with their arguments and an example of each.\n";

// The whole text of --help, also printed for a call without a command.
std::string usage_text();

// The command whose name is fewest edits away, letter case aside (a swap of two neighbouring
// letters counts as one edit, and letters only added or left out matter least); the earlier in
// the table on a tie.
const CommandUsage& nearest_command(std::string_view name);

// Said on standard error when the name is not a command.
std::string unknown_command_text(std::string_view name);

}  // namespace quillmere::invoke
