#pragma once
#include <functional>

namespace quillmere::host {

// Runs `work` on the thread of the GTK main loop: queued when called from another thread (command
// answers come from worker threads), at once when called on that thread.
void run_on_main_loop(std::function<void()> work);

}  // namespace quillmere::host
