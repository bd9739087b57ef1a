// Fresh large blocks: pages mapped in one request instead of one fault at
// a time while they are first written, in 2 MiB pages where the kernel
// gives them (platform/core/huge_pages.hpp).
#pragma once

#include <sys/mman.h>
#include <cstddef>
#include <cstdint>

#include "platform/core/huge_pages.hpp"

namespace morvink {

// A kernel without the request (or a block too small to matter) simply
// faults its pages in as usual.
inline void prefault(void* p, size_t bytes) {
  prefer_huge_pages(p, bytes);
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (to > from + (size_t{1} << 20)) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace morvink
