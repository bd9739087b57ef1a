// The separation engine: one song as planar stereo at 44,100 Hz in, four
// stereo sources (drums, bass, other, vocals) out, through the stem model
// run segment by segment on the waveform and its short-time spectrum, the
// segments blended with triangular cross-fade weights.
//
// Threads: run_htdemucs runs on a separation thread and blocks it for the
// whole song; several may run at once. The session's mutex is held from the
// model run of one segment until its outputs are in the accumulators, so two
// separations on one session interleave segment by segment. The progress
// callback, the cut and the forward transform run without it. The FFT plans
// are made once per process with FFTW's planner made thread-safe (as every
// FFTW user of the program does) and run with the new-array execute; the
// transform routines may be called from any thread.
//
// Failure texts: the runtime's own text of a failed run; "the model output
// `freq` is missing" / "... is not a float tensor" / "the model output `freq`
// holds 1000 values, fewer than the 11010048 it needs" (likewise `time`);
// "not enough memory to separate this song". A failure or a cancel frees
// every accumulator; nothing of the work done is returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "models/onnx_runtime.hpp"
#include "platform/core/result.hpp"

namespace morvink::stems {

inline constexpr size_t kSegment = 343980;
inline constexpr size_t kStride = 257985;
inline constexpr size_t kFft = 4096;
inline constexpr size_t kHop = 1024;
inline constexpr size_t kBins = 2048;
inline constexpr size_t kFrames = 336;                      // ceil(kSegment / kHop)
inline constexpr size_t kSpecValues = 4 * kBins * kFrames;  // "spec": [1, 4, 2048, 336]
inline constexpr size_t kFreqValues = 4 * kSpecValues;      // "freq": [1, 4, 4, 2048, 336]
inline constexpr size_t kTimeValues = 4 * 2 * kSegment;     // "time": [1, 4, 2, 343980]
inline constexpr uint32_t kStemRate = 44100;

// Two planar channels of equal length at 44,100 Hz.
struct StereoInput {
  std::array<std::vector<float>, 2> channels;
  size_t frames() const { return channels[0].size(); }
};

// Sources in the model's order: 0 drums, 1 bass, 2 other, 3 vocals; each
// two planar channels of the input's length.
struct SeparatedSources {
  std::array<std::array<std::vector<float>, 2>, 4> sources;
};

// The stem model as the engine sees it: a run of one segment ("mix", then
// "spec") answering the outputs "freq" and "time" in that order, under the
// session's own mutex. The production session wraps an OnnxSession; tests
// script it.
struct StemSession {
  using Run = std::function<Result<std::vector<models::OutputTensor>>(std::span<const float> mix,
                                                                      std::span<const float> spectrum)>;
  std::mutex lock;
  Run run;
  // True when the model runs on a graphics provider (never in this build).
  bool graphics = false;
};

struct Cancelled {};
using Outcome = std::variant<SeparatedSources, Cancelled, std::string>;  // the string: a failure text

// The fraction done (0 up to but excluding 1) before each segment; false stops.
using ProgressCallback = std::function<bool(float fraction)>;

// The segment starts 0, 257985, ... (ceil(max(n, 1) / 257985) of them) and
// the cross-fade weight (1, 2, ..., 171990, 171990, ..., 1 over 171990).
struct SegmentPlan {
  std::vector<size_t> offsets;
  const std::vector<float>& weight;
};
SegmentPlan plan_segments(size_t n);

// Where the segment at `offset` sits in a song of n frames: the centring pad
// of a short last segment and the number of song frames it yields.
struct SegmentCut {
  size_t pad = 0;
  size_t valid = 0;
};
SegmentCut cut_segment(size_t n, size_t offset);

// The samples a ... b - 1 of `signal` (at least 2 long), a position outside
// it mirrored back without repeating the edge sample.
std::vector<float> reflect_pad(std::span<const float> signal, int64_t a, int64_t b);

// Forward transform of one two-channel segment (kSegment each) into `spectrum`
// (kSpecValues: plane 2c real, 2c + 1 imaginary parts of channel c, index
// (plane x 2048 + bin) x 336 + frame), scaled by 1/64.
void stft_segment(std::span<const float> left, std::span<const float> right, std::span<float> spectrum);

// Inverse transform of one source's four planes (kSpecValues) into two
// channels of kSegment samples each.
void istft_source(std::span<const float> planes, std::span<float> left, std::span<float> right);

// The outputs of one run checked: "freq" and "time" present, float and long
// enough; their values.
struct ModelOutputs {
  std::span<const float> freq;
  std::span<const float> time;
};
Result<ModelOutputs> check_outputs(const std::vector<models::OutputTensor>& outputs);

// The whole separation. `models_dir` (may be empty) is where the marker file
// "intel-gpu-trial" is removed after the first successful run.
Outcome run_htdemucs(StemSession& session, const StereoInput& input, const ProgressCallback& progress,
                     const std::filesystem::path& models_dir = {});

// Where the time of run_htdemucs went outside the model (for the benchmark).
struct EngineTimings {
  double prepare_s = 0;  // reference, spread, normalised channels
  double stft_s = 0;     // cut and forward transform
  double tensors_s = 0;  // the "mix" tensor
  double model_s = 0;    // the session's run
  double outputs_s = 0;  // reading and checking the outputs
  double istft_s = 0;    // inverse transforms
  double overlap_s = 0;  // accumulation and the final normalisation
};
Outcome run_htdemucs_timed(StemSession& session, const StereoInput& input, const ProgressCallback& progress,
                           const std::filesystem::path& models_dir, EngineTimings* timings);

}  // namespace morvink::stems
