// Whole-file decoding and embedded cover pictures.
//
// Deck loading, track analysis, stem loading and stem separation all decode
// through decode_file_to_pcm, so every part of the application sees the same
// samples for the same file. Both routines work on bytes held in memory; no
// path is ever opened here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::audio {

// Interleaved stereo 32-bit float at the file's own rate.
struct DecodedAudio {
  std::vector<float> samples;  // left, right, left, right ...
  uint32_t rate = 0;           // rate of the last decoded packet, Hz

  size_t frames() const { return samples.size() / 2; }
  double duration_seconds() const { return rate ? static_cast<double>(frames()) / rate : 0.0; }
};

// Sees the samples while decode_file_to_pcm gathers them, so that work on
// them can follow the decoding instead of waiting for its end. Both hooks
// run on the decoding thread; either may be empty.
struct DecodeWatch {
  // After each decoded frame: every sample so far (whole stereo frames), the
  // rate of that frame, and how many samples the array holds before it has
  // to move (for a follower that keeps an array of its own in step).
  std::function<void(std::span<const float> samples, uint32_t rate, size_t room)> decoded;
  // Before the array that the views point into moves to a larger one, and
  // once at the end, however decoding ends (before a failure drops the
  // samples). Views handed out so far stay valid until this returns.
  std::function<void()> releasing;
};

// Decodes the whole file. Whatever the file's channel count, the result is
// stereo: a mono file is doubled, channels beyond the second are dropped.
// A packet the decoder refuses is skipped, up to 100 in a row. Errors:
//   "unsupported file: " + decoder text   container not recognised
//   "no audio track"                      no default audio stream
//   "no audio parameters"                 that stream has no codec parameters
//   "unsupported codec: " + decoder text  no decoder for the codec
//   decoder text                          reading failed, or more than 100
//                                         packets in a row did not decode
//   "no audio decoded"                    the stream ended with nothing
// [control] Blocking: run it on a worker thread or the runtime's blocking
// pool, never on the main or render thread. `watch` (may be null) sees the
// samples on the way.
Result<DecodedAudio> decode_file_to_pcm(std::vector<uint8_t> bytes, const DecodeWatch* watch = nullptr);

struct EmbeddedPicture {
  std::vector<uint8_t> data;  // exactly as stored in the file
  std::string mime_type;      // as the file gives it, "image/jpeg" when it gives none
};

// [control] The first front-cover picture of the file, or its first picture
// when none is marked front cover; nothing when the bytes hold no picture or
// cannot be read. Never fails.
std::optional<EmbeddedPicture> probe_embedded_art(std::vector<uint8_t> bytes);

}  // namespace morvink::audio
