#pragma once
#include <string>
#include <system_error>

namespace quillmere::platform {

// The system's message for an operating-system error code, then " (os error ", the code and ")".
std::string os_error_text(int code);

// The same for a std::error_code that carries a system code. Other codes, including the C
// library's errno values on Windows (where they are not system codes), give their message alone.
std::string error_code_text(const std::error_code& error);

// The system's own code for "a file of that name already exists".
std::error_code already_exists_error();

// The calling thread's last operating-system error (errno, or GetLastError on Windows).
int last_os_error();

}  // namespace quillmere::platform
