// Memory for a song's worth of samples: tens or hundreds of megabytes,
// written once from start to end. Where the kernel lets a program ask, such
// a block is backed by huge pages and mapped in one request, instead of
// taking one fault per 4 KiB while it is first written (a fault is costly,
// most of all in a virtual machine). The advice is a hint: without it a
// buffer is merely slower to fill. [any] thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvink {

// Asks for huge pages over the whole 2 MiB pages inside the block, then
// maps the block's pages at once. Blocks of 1 MiB or less are left alone.
inline void prepare_song_memory(void* p, size_t bytes) {
  constexpr uintptr_t kPage = 4096, kHuge = uintptr_t{2} << 20;
  if (bytes <= (size_t{1} << 20)) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p), stop = start + bytes;
  const uintptr_t huge_from = (start + kHuge - 1) & ~(kHuge - 1), huge_to = stop & ~(kHuge - 1);
  if (huge_to > huge_from) (void)::madvise(reinterpret_cast<void*>(huge_from), huge_to - huge_from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  const uintptr_t from = (start + kPage - 1) & ~(kPage - 1), to = stop & ~(kPage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// n value-initialised elements (zeros) in prepared memory.
template <class T>
std::vector<T> song_vector(size_t n) {
  std::vector<T> v;
  v.reserve(n);
  prepare_song_memory(v.data(), n * sizeof(T));
  v.resize(n);
  return v;
}

}  // namespace morvink
