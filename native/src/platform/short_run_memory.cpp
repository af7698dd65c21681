#include "platform/short_run_memory.h"

#include <cstdint>
#include <cstdlib>  // first: it tells whether the C library is glibc

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quillmere::platform {

#if defined(__linux__) && defined(__GLIBC__)

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The heap is grown once by this much; a run that needs more grows it further in small pages.
constexpr std::size_t kHeapRoom = 64 * kMiB;
constexpr std::uintptr_t kLargePage = 2 * kMiB;

}  // namespace

void tune_memory_for_short_run() {
  // One arena: a thread of its own would get a heap of its own, outside the large pages below.
  mallopt(M_ARENA_MAX, 1);
  // Blocks up to 32 MiB (whole files) come from the heap too and are reused once freed, instead of
  // each getting fresh pages of its own and giving them back.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * kMiB));
  mallopt(M_TRIM_THRESHOLD, -1);  // freed memory stays for the next block
  mallopt(M_TOP_PAD, static_cast<int>(kHeapRoom));

  // Grow the heap now, so that the room can be marked for large pages before any of it is touched.
  void* volatile block = std::malloc(kMiB);  // volatile: the compiler may not drop the pair
  const auto free_from = reinterpret_cast<std::uintptr_t>(block);
  std::free(block);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t start = (free_from + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = after & ~(kLargePage - 1);
  if (end <= start) return;
  // A system without large pages refuses the advice; the memory then works as before.
  if (madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) != 0) return;
  // The free memory below the first large page would come in small pages: one block that is never
  // touched takes it, so that what the program allocates next lies in large pages.
  void* volatile below = std::malloc(start - free_from);
  (void)below;
}

#else

void tune_memory_for_short_run() {}

#endif

}  // namespace quillmere::platform
