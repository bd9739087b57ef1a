// Large blocks written once from start to end (decoded songs, deck
// tracks): 2 MiB pages where the kernel gives them, one fault (or one
// mapping) for 512 small pages. A block of tens of megabytes then costs a
// few milliseconds to map instead of hundreds where page faults are dear,
// as in a virtual machine.
#pragma once

#include <sys/mman.h>
#include <cstddef>
#include <cstdint>

namespace morvink {

// Asks for 2 MiB pages over the whole 2 MiB pages inside the block, before
// its first write. On a kernel without them: nothing.
inline void prefer_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace morvink
