#pragma once
// Memory set-up for programs that run one command and end, such as the invoke harness.

namespace quillmere::platform {

// Has the allocator serve every thread from one heap that it never gives back, in pages as large as
// the system offers. A fresh page costs a fault on first touch, and on some virtual machines each
// such fault of a small page costs tens of microseconds, as much as reading a few hundred kilobytes;
// a program that ends soon loses nothing by keeping its memory. Call it first thing, before any
// thread starts. Where the system offers none of this it does nothing.
void tune_memory_for_short_run();

}  // namespace quillmere::platform
