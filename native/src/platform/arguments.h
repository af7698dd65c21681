#pragma once
#include <string>
#include <vector>

namespace quillmere::platform {

// The program's command-line arguments as UTF-8, the program's name first. Windows hands C
// programs their arguments in the ANSI code page, which loses every character outside it, so
// there they are read again from the wide command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace quillmere::platform
