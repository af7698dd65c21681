#pragma once
#include <cstddef>
#include <functional>

namespace quillmere::platform {

// Runs `body` on a new operating-system thread with a stack of `stack_bytes` and a name, and
// waits for it to end. Answers 0, or the system's error code when the thread cannot be created.
int run_joined_thread(std::size_t stack_bytes, const char* name, std::function<void()> body);

}  // namespace quillmere::platform
