#include "platform/process.h"

namespace quillmere::platform {

std::string quote_windows_argument(const std::string& argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');  // double the run, then escape the quote
      backslashes = 0;
    }
    out += c;
  }
  // A run of backslashes before the closing quote would escape it.
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& arguments) {
  // The program is always quoted so that a path with blanks cannot be split.
  std::string line = '"' + program + '"';
  for (const auto& argument : arguments) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace quillmere::platform
