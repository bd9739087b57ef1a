// The shared, immutable buffers the engine plays. They are built on the
// control side, travel to the render thread inside commands and come back
// on the retire queue, so the render thread never frees one.
//
// Threads (docs/realtime.md): built [control] (or on a worker), read [any]
// once shared (nothing writes them after), released [control] — on the
// render thread only when the retire queue is full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvink::audio {

// A track as a deck plays it: interleaved stereo 16-bit samples; a sample's
// value is the integer times `scale` (the song's peak / 32768).
struct TrackBuffer {
  std::vector<int16_t> samples;
  uint32_t rate = 48000;
  float scale = 1.0f / 32768.0f;

  size_t frames() const { return samples.size() / 2; }
};
using TrackRef = std::shared_ptr<const TrackBuffer>;

// The four stems of a song, each with its own rate, scale and length.
enum StemIndex : size_t { kVocals = 0, kDrums = 1, kBass = 2, kOther = 3 };
struct StemSet {
  std::array<TrackRef, 4> stems;  // vocals, drums, bass, other
};

// A sampler pad's sound: interleaved stereo float samples at `rate`.
struct PadSample {
  std::vector<float> samples;
  uint32_t rate = 48000;
};
using PadRef = std::shared_ptr<const PadSample>;

}  // namespace morvink::audio
