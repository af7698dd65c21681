/*
 * Returns the program's arguments as UTF-8. On Windows they are rebuilt from the wide command
 * line, and the C arguments are used unchanged when that parse fails; elsewhere the C arguments
 * are returned as given.
 */
#include "platform/arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/text_encoding.h"
#endif

namespace quillmere::platform {

#ifdef _WIN32
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    std::wstring_view argument(wide[i]);
    // wchar_t is 16 bits on Windows, so copying each unit into a u16string keeps the UTF-16 as it
    // is.
    arguments.push_back(utf16_to_utf8_lossy(std::u16string(argument.begin(), argument.end())));
  }
  // The array from CommandLineToArgvW is freed only after every argument has been copied out.
  LocalFree(wide);
  return arguments;
}
#else
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
#endif

}  // namespace quillmere::platform
