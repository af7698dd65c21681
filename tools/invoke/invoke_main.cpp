// quillmere-invoke COMMAND [ARGS_JSON]: calls one command through the real dispatcher the way the
// window's bridge does and prints the answer on one line; --help says the rest.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "invoke_harness.h"

int main(int argc, char** argv) {
  const int code = quillmere::invoke::run_invoke(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  // Command threads may still be finishing after the answer; ending here skips static destructors
  // that they could otherwise race with.
  std::_Exit(code);
}
