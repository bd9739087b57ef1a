// Turning a decoded song into what a deck plays: the 16-bit track with its
// scale, the waveform and the duration.
//
// Threads: every routine here may be called from any thread, several at
// once. quantize_to_i16 / quantize_into (threads > 1), make_deck_track and
// decode_for_deck start threads of their own and join them before they
// return; nothing keeps a thread or a lock beyond a call. None fails except
// decode_for_deck, with the decoder's texts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/buffers.hpp"
#include "audio/decode/decode.hpp"
#include "audio/waveform.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// The dither generator: 32-bit xorshift (13 left, 17 right, 5 left), seeded
// anew for every song so that the same file always gives the same integers.
struct DitherState {
  static constexpr uint32_t kSeed = 0x9e3779b9u;
  uint32_t state = kSeed;

  uint32_t next() {
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
  }
  // One draw mapped to [-0.5, 0.5).
  float uniform() { return to_uniform(next()); }
  static float to_uniform(uint32_t draw) { return static_cast<float>(draw) * 0x1p-32f - 0.5f; }
  // The state after `draws` more draws, without making them (the step is
  // linear over GF(2), so a jump is a 32x32 bit-matrix power).
  void skip(uint64_t draws);
};

// The largest magnitude among the finite samples, at least 1.0: material
// that stays within full scale keeps its level, louder floating-point
// material is scaled down to fit.
float deck_peak(std::span<const float> samples);

// Each sample becomes round-half-away-from-zero(x / peak x 32767 + d1 + d2),
// limited to -32768..32767, with d1 and d2 two successive uniform draws
// (triangular dither of +-1 step); a sample that is not finite counts as 0.
// 32-bit float arithmetic throughout. The dither state ends 2 x count draws
// further on, exactly as if the samples had been done one by one: the same
// integers whatever the processor's vector width and however many threads
// share the work.
struct QuantizeWork {
  // The calling thread and up to threads - 1 started for the call; one that
  // cannot be started leaves its share to the others.
  unsigned threads = 1;
  // The widest vector code to use where the processor has it: 512, 256 or
  // 0 for the portable code only (for tests and the benchmark).
  unsigned vector_bits = 512;
};
std::vector<int16_t> quantize_to_i16(std::span<const float> samples, float peak, DitherState& dither,
                                     QuantizeWork work = {});
// The same into `out` (min(samples, out) values).
void quantize_into(std::span<const float> samples, float peak, DitherState& dither, std::span<int16_t> out,
                   QuantizeWork work = {});

// The decoded deck track: duration in seconds (stereo frames / rate), the
// 16-bit track (scale = peak / 32768, no stems) and its waveform.
struct DeckTrack {
  double duration = 0;
  audio::TrackBuffer track;
  WaveformBands peaks;
};

// Where the time of one decode_for_deck went (for the benchmark).
struct DeckDecodeTimings {
  double decode_s = 0;  // decode_file_to_pcm
  // On a thread of its own beside it: the waveform, the peak and what is
  // quantised ahead (make_deck_track: the waveform beside the quantising).
  double follow_s = 0;
  double quantize_s = 0;  // the 16-bit samples left once the peak is known
};

// How many threads quantise a deck track (the calling one among them):
// half the processors this process may use, 1 to 4.
unsigned deck_quantize_threads();

// The float samples in, the deck track out; the floats are released. The
// waveform is built on a thread of its own while the samples are quantised.
DeckTrack make_deck_track(audio::DecodedAudio decoded, DeckDecodeTimings* timings = nullptr);

// decode_file_to_pcm with the waveform and the peak built on a thread of
// their own as the samples arrive, then the quantising (on
// deck_quantize_threads() threads); the same deck track as make_deck_track
// of the decoded song. Without a thread to spare, decode_file_to_pcm and
// then make_deck_track. Decoder failures are answered unchanged. Blocking:
// runs on the runtime's blocking pool.
Result<DeckTrack> decode_for_deck(std::vector<uint8_t> bytes, DeckDecodeTimings* timings = nullptr);

// The answer of deck_load: {"duration": seconds, "peaks": {low, mid, high}}.
json::Value deck_load_result_json(double duration, const WaveformBands& peaks);

}  // namespace morvink
