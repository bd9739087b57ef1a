// Whole-file decoding and embedded cover pictures.
//
// Deck loading, track analysis, stem loading and stem separation all decode
// through decode_file_to_pcm, so every part of the application sees the same
// samples for the same file. Both routines work on bytes held in memory; no
// path is ever opened here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Decodes the whole file. Whatever the file's channel count, the result is
// stereo: a mono file is doubled, channels beyond the second are dropped.
// Damaged packets are skipped. Errors:
//   "unsupported file: " + decoder text   container not recognised
//   "no audio track"                      no default audio stream
//   "no audio parameters"                 that stream has no codec parameters
//   "unsupported codec: " + decoder text  no decoder for the codec
//   decoder text                          reading or decoding failed
//   "no audio decoded"                    the stream ended with nothing
// [control] Blocking: run it on a worker thread or the runtime's blocking
// pool, never on the main or render thread.
Result<DecodedAudio> decode_file_to_pcm(std::vector<uint8_t> bytes);

struct EmbeddedPicture {
  std::vector<uint8_t> data;  // exactly as stored in the file
  std::string mime_type;      // as the file gives it, "image/jpeg" when it gives none
};

// [control] The first front-cover picture of the file, or its first picture
// when none is marked front cover; nothing when the bytes hold no picture or
// cannot be read. Never fails.
std::optional<EmbeddedPicture> probe_embedded_art(std::vector<uint8_t> bytes);

}  // namespace morvink::audio
