// Stand-in for Windows PowerShell on the stand-in machine. It accepts only the program's own two
// scripts with the runner's arguments, logs each run beside standin.json, and answers as the
// script would against the registry stand-in.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "json/document.h"
#include "backend/windows/powershell_scripts.h"
#include "platform/arguments.h"
#include "platform/paths.h"
#include "standin_machine.h"

namespace {

int usage_error(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  // Registry names and process names compare without regard to letter case, beyond ASCII too.
  std::setlocale(LC_CTYPE, "C.UTF-8");
#ifdef _WIN32
  // The answer's bytes as on every system: no line feed becomes a carriage return and line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
  if (arguments.size() != 6) return usage_error("The stand-in expects exactly five arguments.");
  const char* expected[] = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command"};
  for (int i = 0; i < 4; ++i) {
    if (arguments[i + 1] != expected[i]) return usage_error("Unexpected argument: " + arguments[i + 1]);
  }
  const std::string& script = arguments[5];
  standin::Script which;
  if (script == INVENTORY_SCRIPT) which = standin::Script::inventory;
  else if (script == ACTION_SCRIPT) which = standin::Script::action;
  else return usage_error("The stand-in only runs the program's own inventory and action scripts.");

#ifdef _WIN32
  // wine gives every process the prefix's own SystemRoot, whatever its parent passed on, so there
  // the machine is the one the stand-in sits in, as
  // <SystemRoot>\System32\WindowsPowerShell\v1.0\powershell.exe.
  wchar_t own_path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own_path, 32768);
  if (length == 0 || length >= 32768) return usage_error("The stand-in cannot tell where it is.");
  const std::optional<std::filesystem::path> system_root =
      std::filesystem::path(std::wstring(own_path, length)).parent_path().parent_path().parent_path().parent_path();
#else
  const auto system_root = platform::environment_path("SystemRoot");
  if (!system_root) return usage_error("The stand-in needs SystemRoot to find standin.json.");
#endif
  standin::Machine machine{*system_root};

  // Logged parsed when set, null otherwise; the action script reads the text itself.
  const std::optional<std::string> request_text = platform::environment_text("QUILLMERE_REQUEST");
  Json request = nullptr;
  if (request_text) {
    auto parsed = parse_json_text(*request_text);
    request = parsed.ok() ? std::move(parsed).value() : Json(*request_text);
  }
  if (!standin::append_call(machine, request, which)) {
    return usage_error("The stand-in could not write standin-calls.log.");
  }

  standin::Answer answer = which == standin::Script::inventory ? standin::run_inventory(machine)
                                                               : standin::run_action(machine, request_text);
  if (!answer.ok()) {
    std::cerr << answer.error() << "\n";
    return 1;
  }
  std::cout << answer.value() << "\n";
  return 0;
}
