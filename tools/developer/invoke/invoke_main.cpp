// quillmere-invoke COMMAND [ARGS_JSON]: calls one command through the real dispatcher the way the
// window's bridge does and prints the answer on one line; --help says the rest.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "invoke_harness.h"
#include "platform/arguments.h"
#include "platform/process.h"
#include "platform/short_run_memory.h"

int main(int argc, char** argv) {
  quillmere::platform::tune_memory_for_short_run();
  std::vector<std::string> arguments = quillmere::platform::utf8_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
  const int code = quillmere::invoke::run_invoke(arguments, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  // Command threads may still be finishing after the answer; ending at once skips the destructors
  // and exit work that they could otherwise race with.
  quillmere::platform::end_process_now(code);
}
