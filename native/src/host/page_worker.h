#pragma once
// The host's own worker: page files are decompressed here, off the window's thread and apart from
// the command layer's threads, so a page load never waits behind command work.
#include <functional>

namespace quillmere::host {

// Runs `work` on the worker, in the order given. The worker lives as long as the process.
void run_on_page_worker(std::function<void()> work);

}  // namespace quillmere::host
