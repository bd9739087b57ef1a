// The queues' ends: commands from the control side to the render thread,
// retired objects back.
//
// Threads (docs/realtime.md): the command producer and the retire consumer
// are [control], used under the engine lock; the command consumer and the
// retire producer are [render], held by the mixer.
#pragma once

#include "audio/commands.hpp"
#include "audio/spsc_ring.hpp"

namespace morvink::audio {

using CommandProducer = SpscProducer<AudioCommand>;
using CommandConsumer = SpscConsumer<AudioCommand>;
using RetireProducer = SpscProducer<RetiredObject>;
using RetireConsumer = SpscConsumer<RetiredObject>;

// [render] Hands `object` back to the control side. With the retire queue
// full (or absent) it is released right here, the one case in which the
// render thread frees a shared object (an accepted exception: the last
// reference may be elsewhere, and freeing beats losing track of it).
template <class T>
void retire_object(RetireProducer& queue, T&& object) {
  if (!object) return;
  RetiredObject entry(std::forward<T>(object));
  if (queue) queue.try_push_or_keep(entry);
  // `entry` is released here when it did not fit.
}

}  // namespace morvink::audio
