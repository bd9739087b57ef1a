// The beat tracker: the song resampled to 22,050 Hz (libsoxr), a mel
// spectrogram from the mel model, beat and downbeat logits from the beat
// model, and peak picking at 50 frames per second.
//
// A beat is a frame whose "beat_logits" value is above 0 and not below any
// value within 3 frames on either side; downbeats alike from
// "downbeat_logits". The models' inputs are given the rank their files
// declare ([N] or [1, N] for the samples, [T, 128] or [1, T, 128] for the
// spectrogram).
//
// Threads: one caller at a time (the analysis worker, under the tracker
// slot's lock); the sessions themselves may run from any thread.
// Failure texts: "invalid sample rate: 0 Hz", "cannot compute a mel
// spectrogram of empty input", "Model missing 'mel_spectrogram' output",
// "Expected mel shape [1, T, 128], got [1, 10, 64]", and the runtime's own.
#pragma once

#include <span>
#include <vector>

#include "models/onnx_runtime.hpp"
#include "platform/core/result.hpp"

namespace morvink::analysis {

inline constexpr double kBeatFrameRate = 50.0;
inline constexpr uint32_t kBeatSampleRate = 22050;

struct BeatTimes {
  std::vector<float> beats;      // seconds
  std::vector<float> downbeats;  // seconds
};

// The frames (in order) where `logits` has a peak: above 0 and no value
// within ±3 frames is larger.
std::vector<size_t> pick_peaks(std::span<const float> logits);

class BeatTracker {
 public:
  BeatTracker(const models::OnnxRuntime& runtime, models::OnnxSession mel, models::OnnxSession beat);
  // Beat and downbeat times of a mono song at `rate`.
  Result<BeatTimes> detect(std::span<const float> mono, uint32_t rate) const;

 private:
  const models::OnnxRuntime* runtime_;
  models::OnnxSession mel_;
  models::OnnxSession beat_;
};

// The declared rank of the session's input `name`; nothing when it is not
// a tensor input of the model.
std::optional<size_t> declared_rank(const models::OnnxRuntime& runtime, const models::OnnxSession& session,
                                    std::string_view name);

// The mono song resampled to `to` (libsoxr, high quality); a copy when the
// rates agree.
std::vector<float> resample_soxr(std::span<const float> mono, uint32_t from, uint32_t to);

}  // namespace morvink::analysis
