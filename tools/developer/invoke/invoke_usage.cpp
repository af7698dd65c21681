#include "invoke_usage.h"

#include <algorithm>
#include <sstream>

#include "json/document.h"
#include "commands/command_table.h"
#include "backend/windows/powershell_runner.h"
#include "platform/paths.h"

namespace quillmere::invoke {
namespace {

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// Single quotes keep a POSIX shell from touching the JSON text.
std::string example_line(const CommandUsage& command) {
  std::string line = "quillmere-invoke " + command.name;
  if (!command.example_arguments.empty()) line += " '" + command.example_arguments + "'";
  return line;
}

void write_command(std::ostream& out, const CommandUsage& command) {
  out << "  " << command.name << "\n      " << command.purpose << "\n";
  if (command.arguments.empty()) out << "      No arguments; ARGS_JSON is ignored.\n";
  for (const ArgumentUsage& argument : command.arguments) {
    out << "      " << padded(argument.name, 9) << argument.json_type << (argument.required ? ", required" : ", optional")
        << "\n               " << argument.meaning << "\n";
  }
  out << "      Example: " << example_line(command) << "\n";
}

// Optimal string alignment distance over bytes: insertions, deletions, substitutions, and swaps
// of two neighbouring bytes, each one edit.
std::size_t edit_distance(std::string_view from, std::string_view to) {
  std::vector<std::vector<std::size_t>> d(from.size() + 1, std::vector<std::size_t>(to.size() + 1));
  for (std::size_t i = 0; i <= from.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= to.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t substitution = from[i - 1] == to[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + substitution});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[from.size()][to.size()];
}

// Command names are lower case, so a name typed in capitals is as near as its lower-case letters.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The JSON types an argument's reader takes.
std::string argument_json_type(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::required_text: return "string";
    case ArgumentKind::optional_text: return "string or null";
    case ArgumentKind::required_boolean: return "boolean";
  }
  return "";
}

// The example's ARGS_JSON: the arguments in the order the command reads them, each with its
// example value; empty for a command without arguments.
std::string example_arguments(const std::vector<ArgumentSpec>& arguments) {
  if (arguments.empty()) return "";
  std::string text;
  for (const ArgumentSpec& argument : arguments) {
    text += (text.empty() ? "{" : ",") + write_json(Json(std::string(argument.name))) + ":" + std::string(argument.example);
  }
  return text + "}";
}

}  // namespace

const std::vector<CommandUsage>& command_usages() {
  static const std::vector<CommandUsage> commands = [] {
    std::vector<CommandUsage> usages;
    for (const CommandSpec& spec : command_table()) {
      CommandUsage usage{std::string(spec.name), {}, "", std::string(spec.purpose)};
      for (const ArgumentSpec& argument : spec.arguments) {
        usage.arguments.push_back({std::string(argument.name), argument_json_type(argument.kind),
                                   argument.kind != ArgumentKind::optional_text, std::string(argument.meaning)});
      }
      usage.example_arguments = example_arguments(spec.arguments);
      usages.push_back(std::move(usage));
    }
    return usages;
  }();
  return commands;
}

const std::vector<EnvironmentUsage>& environment_usages() {
  static const std::vector<EnvironmentUsage> variables{
      {"SystemRoot", "Windows PowerShell, started as " +
                         platform::path_text(powershell_program(platform::path_from_utf8("%SystemRoot%")))},
      {"LOCALAPPDATA", "the Chrome, Edge and Brave profiles, Windows' notification database and Quillmere's "
                       "data folder"},
      {"APPDATA", "the Firefox profiles"},
  };
  return variables;
}

std::string standin_machine_advice() {
  return "On Linux, make a stand-in machine with build/quillmere-demo-machine DIR (scripts/run keeps one\n"
         "in build/demo-machine) and point the three variables into it:\n"
         "  SystemRoot=DIR/Windows LOCALAPPDATA=DIR/Users/user/AppData/Local "
         "APPDATA=DIR/Users/user/AppData/Roaming\n";
}

std::string usage_text() {
  std::ostringstream out;
  out << "Usage: quillmere-invoke COMMAND [ARGS_JSON]\n"
         "       quillmere-invoke --help\n\n"
         "Calls one of Quillmere's commands exactly as the window does and prints the answer as one\n"
         "line on standard output. ARGS_JSON is the value the page would pass, as JSON text; without\n"
         "it the command gets an empty object. Notes on the machine and on mistyped names go to\n"
         "standard error only.\n\n"
         "Commands:\n";
  for (const CommandUsage& command : command_usages()) write_command(out, command);
  out << "\nEnvironment, read as the app reads it:\n";
  for (const EnvironmentUsage& variable : environment_usages()) {
    out << "  " << padded(variable.variable, 14) << variable.serves << "\n";
  }
  out << standin_machine_advice();
  out << "\nExit codes:\n"
         "  " << padded(std::to_string(kAnswered), 4) << "the command answered with its result envelope, {\"ok\":true,\"value\":...}\n"
         "      or {\"ok\":false,\"error\":{\"message\":...}}\n"
         "  " << padded(std::to_string(kRejected), 4) << "the call was rejected as the window rejects it (an unknown command, or an\n"
         "      argument missing or of the wrong JSON type); the rejection's JSON value is printed\n"
         "  " << padded(std::to_string(kUsageError), 4) << "usage error: no command, more than one ARGS_JSON, or ARGS_JSON that is not JSON\n";
  return out.str();
}

const CommandUsage& nearest_command(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // Edits beyond the difference in length come first, so a name cut short ("open_settings",
  // "get_logs") finds the command it abbreviates rather than an unrelated one of its own length.
  auto closeness = [&lower](const CommandUsage& command) {
    const std::size_t distance = edit_distance(lower, command.name);
    const std::size_t lengths = lower.size() > command.name.size() ? lower.size() - command.name.size()
                                                                   : command.name.size() - lower.size();
    return std::pair(distance - lengths, distance);
  };
  const std::vector<CommandUsage>& commands = command_usages();
  const CommandUsage* nearest = &commands.front();
  auto best = closeness(*nearest);
  for (const CommandUsage& command : commands) {
    const auto score = closeness(command);
    if (score < best) {
      best = score;
      nearest = &command;
    }
  }
  return *nearest;
}

std::string unknown_command_text(std::string_view name) {
  std::string text = "quillmere-invoke: " + write_json(Json(std::string(name))) + " is not a command; the nearest is " +
                     nearest_command(name).name + ".\nCommands:";
  for (const CommandUsage& command : command_usages()) text += " " + command.name;
  return text + "\n" + kHelpPointer;
}

}  // namespace quillmere::invoke
