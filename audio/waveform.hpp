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

// The same bands built piece by piece while the samples arrive: the pieces
// may split anywhere, even between the two samples of a frame, and together
// give exactly what one build_waveform_bands call over all of them gives.
// One thread at a time.
class WaveformBuilder {
 public:
  explicit WaveformBuilder(uint32_t rate);

  uint32_t rate() const { return rate_; }
  // The next interleaved samples.
  void add(std::span<const float> interleaved);
  // The bands of whole buckets so far.
  WaveformBands bands() &&;

  // The filters' states and the current bucket's peaks.
  struct Filters {
    float lp_low = 0, lp_mid = 0;
    float p_low = 0, p_mid = 0, p_high = 0;
  };

 private:
  void run(const float* frames, size_t count);

  uint32_t rate_;
  float ga_, gb_;         // the two low-passes' gains
  size_t bucket_frames_;  // frames per bucket
  size_t in_bucket_ = 0;  // frames of the current bucket done
  Filters st_;
  bool half_frame_ = false;  // a left sample waits for its right one
  float left_ = 0;
  WaveformBands out_;
};

}  // namespace morvink
