#pragma once
#include <functional>

namespace quillmere::host {

// Runs `work` on the thread of the GTK main loop: at once when called on that thread while the
// loop runs, queued for the loop otherwise (command answers come from worker threads).
void run_on_main_loop(std::function<void()> work);

}  // namespace quillmere::host
