#pragma once
#include <string>
#include <system_error>

namespace quillmere::platform {

// The system's message for an operating-system error code, then " (os error ", the code and ")".
std::string os_error_text(int code);

// The same for a std::error_code; codes of other categories give their own message alone.
std::string error_code_text(const std::error_code& error);

// The calling thread's last operating-system error (errno, or GetLastError on Windows).
int last_os_error();

}  // namespace quillmere::platform
