// Fresh large blocks: pages mapped in one request instead of one fault at
// a time while they are first written (platform/core/song_memory.hpp).
#pragma once

#include <cstddef>

#include "platform/core/song_memory.hpp"

namespace morvink {

inline void prefault(void* p, size_t bytes) { prepare_song_memory(p, bytes); }

}  // namespace morvink
