// The render side's end of the retire queue.
#pragma once

#include "audio/commands.hpp"
#include "audio/spsc_ring.hpp"

namespace morvink::audio {

using CommandProducer = SpscProducer<AudioCommand>;
using CommandConsumer = SpscConsumer<AudioCommand>;
using RetireProducer = SpscProducer<RetiredObject>;
using RetireConsumer = SpscConsumer<RetiredObject>;

// Hands `object` back to the control side. With the retire queue full (or
// absent) it is released right here, the one case in which the render
// thread frees a shared object.
template <class T>
void retire_object(RetireProducer& queue, T&& object) {
  if (!object) return;
  RetiredObject entry(std::forward<T>(object));
  if (queue) queue.try_push_or_keep(entry);
  // `entry` is released here when it did not fit.
}

}  // namespace morvink::audio
