// Stand-in for Windows PowerShell on the stand-in machine. It accepts only the program's own two
// scripts with the runner's arguments, logs each run beside standin.json, and answers as the
// script would against the registry stand-in.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "inventory/json_document.h"
#include "inventory/powershell_scripts.h"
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
  if (argc != 6) return usage_error("The stand-in expects exactly five arguments.");
  const char* expected[] = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command"};
  for (int i = 0; i < 4; ++i) {
    if (std::string(argv[i + 1]) != expected[i]) {
      return usage_error(std::string("Unexpected argument: ") + argv[i + 1]);
    }
  }
  const std::string script = argv[5];
  standin::Script which;
  if (script == INVENTORY_SCRIPT) which = standin::Script::inventory;
  else if (script == ACTION_SCRIPT) which = standin::Script::action;
  else return usage_error("The stand-in only runs the program's own inventory and action scripts.");

  const char* system_root = std::getenv("SystemRoot");
  if (system_root == nullptr) return usage_error("The stand-in needs SystemRoot to find standin.json.");
  standin::Machine machine{std::filesystem::path(system_root)};

  // Logged parsed when set, null otherwise; the action script reads the text itself.
  std::optional<std::string> request_text;
  Json request = nullptr;
  if (const char* text = std::getenv("QUILLMERE_REQUEST")) {
    request_text = text;
    auto parsed = parse_json_text(text);
    request = parsed.ok() ? std::move(parsed).value() : Json(text);
  }
  if (!standin::append_call(machine, request, which)) {
    return usage_error("The stand-in could not write standin-calls.log.");
  }

  standin::Answer answer = which == standin::Script::inventory ? standin::run_inventory(machine)
                                                               : standin::run_action(machine, request_text);
  if (!answer.ok) {
    std::cerr << answer.text << "\n";
    return 1;
  }
  std::cout << answer.text << "\n";
  return 0;
}
