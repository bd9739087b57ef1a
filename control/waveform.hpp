// The three-band overview waveform of a whole song, as deck loading returns
// it: one byte per band for every hundredth of a second of audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/json.hpp"

namespace morvink {

// Per bucket of floor(rate / 100) stereo frames (1 frame below 200 Hz):
// the peak below about 200 Hz, between 200 and 2500 Hz, and above 2500 Hz,
// each 0..255. The three arrays always have the same length; frames after
// the last whole bucket are not shown.
struct WaveformBands {
  std::vector<uint8_t> low;
  std::vector<uint8_t> mid;
  std::vector<uint8_t> high;

  // {"low":[...],"mid":[...],"high":[...]}
  json::Value to_json() const;
  bool operator==(const WaveformBands&) const = default;
};

// Frames per bucket at `rate`.
size_t waveform_bucket_frames(uint32_t rate);

// One pass over interleaved stereo samples: the mono mix (L + R) / 2 runs
// through one-pole low-passes at 200 Hz and 2500 Hz whose states carry on
// across buckets; low = 300 x peak |lp200|, mid = 300 x peak |lp2500 - lp200|,
// high = 320 x peak |mono - lp2500|, limited to 255 and truncated. All in
// 32-bit floats. A sample that is not finite counts as silence, so one bad
// sample cannot leave the filters without a value for the rest of the song.
// Never fails.
WaveformBands build_waveform_bands(std::span<const float> interleaved, uint32_t rate);

}  // namespace morvink
