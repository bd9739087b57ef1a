// Turning a decoded song into what a deck plays: the 16-bit track with its
// scale (audio/quantize.hpp), the waveform (audio/waveform.hpp) and the
// duration.
//
// Threads: every routine here may be called from any thread, several at
// once. make_deck_track and decode_for_deck start threads of their own and
// join them before they return; nothing keeps a thread or a lock beyond a
// call. None fails except decode_for_deck, with the decoder's texts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/buffers.hpp"
#include "audio/decode/decode.hpp"
#include "audio/quantize.hpp"
#include "audio/waveform.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink {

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
  double left = 0;        // their share of the song's samples, 0 to 1
};

// How many threads quantise a deck track (the calling one among them):
// half the processors this process may use, 1 to 4.
unsigned deck_quantize_threads();

// The float samples in, the deck track out; the floats are released. The
// waveform is built on a thread of its own while the samples are quantised.
DeckTrack make_deck_track(audio::DecodedAudio decoded, DeckDecodeTimings* timings = nullptr);

// decode_file_to_pcm with the waveform, the peak and the quantising at the
// peak so far done on a thread of their own as the samples arrive, then
// what is left to quantise at the song's peak (on deck_quantize_threads()
// threads); the same deck track as make_deck_track of the decoded song.
// Without a thread to spare, decode_file_to_pcm and then make_deck_track.
// Decoder failures are answered unchanged. Blocking: runs on the runtime's
// blocking pool.
Result<DeckTrack> decode_for_deck(std::vector<uint8_t> bytes, DeckDecodeTimings* timings = nullptr);

// The answer of deck_load: {"duration": seconds, "peaks": {low, mid, high}}.
json::Value deck_load_result_json(double duration, const WaveformBands& peaks);

}  // namespace morvink
