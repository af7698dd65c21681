#pragma once
// quillmere-invoke's whole run, apart from how the program receives its arguments: one command call
// made through the real dispatcher as the window's bridge makes it, the answer on standard output
// and every note for the person at the terminal on standard error.
#include <ostream>
#include <string>
#include <vector>

namespace quillmere::invoke {

// What stops the machine in the environment from serving the commands, one sentence each: a
// variable that is not set, or the PowerShell program missing under SystemRoot.
std::vector<std::string> machine_problems();

// arguments: the program's arguments as UTF-8, without the program's name. Returns the exit code.
int run_invoke(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace quillmere::invoke
