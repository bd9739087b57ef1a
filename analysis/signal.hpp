// The model-free measures of a decoded song: the mono mix, loudness and
// true peak, the audible range, the energy feature, the low band, the tempo
// fit of the beat times and the phrase signals of the hot cues.
//
// Threads: [any]; pure functions of their arguments, no state. Floats are
// 32-bit where the analysis record's rules say so and sums run in index
// order (the module is built with -ffp-contract=off, never -ffast-math).
// Nothing here fails: a measure that does not exist is nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace morvink::analysis {

// Round half away from zero, then to int64 saturating at its limits; NaN
// gives 0. The one conversion of every millisecond value.
int64_t round_to_i64(double v);

// m[i] = (x[i·stride] + x[i·stride + 1]) × 0.5 for i < ⌊len / stride⌋.
std::vector<float> mono_mix(std::span<const float> interleaved, size_t stride);

// n zero samples, in memory the kernel may back with huge pages where it
// lets a program ask: a song's worth is faulted in in 2 MiB pieces instead
// of 4 KiB ones.
std::vector<float> song_buffer(size_t n);

// round(t × 1000) with the product in 32-bit floats (round_to_i64).
int64_t seconds_to_ms(float t);

// Integrated loudness (LUFS) and true peak (dBTP) of an interleaved stereo
// song; each absent when the meter cannot give a finite value (a silent
// song has neither).
struct Loudness {
  std::optional<double> integrated_lufs;
  std::optional<double> true_peak_dbtp;
};
Loudness measure_loudness(std::span<const float> interleaved, uint32_t rate);

// √(Σx² / count) per consecutive window of `w` samples (the last may be
// shorter), in 32-bit floats.
std::vector<float> window_rms(std::span<const float> x, size_t w);

// (audioStartMs, audioEndMs): the first and last window of ⌊rate / 10⌋
// samples whose RMS is above 0.001, 100 ms each, the end at most
// `duration_ms`; the whole song when nothing is audible.
std::pair<int64_t, int64_t> audible_range(std::span<const float> interleaved, uint32_t rate, int64_t duration_ms);

// The energy feature (0 to 1, three decimals); absent for an empty song.
std::optional<double> energy_feature(std::span<const float> interleaved, uint32_t rate,
                                     std::optional<double> integrated_lufs, size_t beat_count);

// The mono mix through a one-pole low-pass at 150 Hz, one value per frame.
std::vector<float> low_band(std::span<const float> interleaved, uint32_t rate);

// Bar indices 0, 8, 16, …: ⌈n / 8⌉ values.
std::vector<size_t> phrase_starts(size_t n);
// The p of `phrases` with p ≥ 8 and downbeats[p] < downbeats[last], in order.
std::vector<size_t> phrase_candidates(const std::vector<size_t>& phrases, const std::vector<int64_t>& downbeats,
                                      size_t last);

// The tempo fitted to the beat times (seconds): two decimals, folded into
// 70 to 180 BPM; absent with fewer than 8 usable intervals or a
// degenerate fit.
std::optional<double> estimate_bpm(std::span<const float> beats);

// seconds_to_ms of each downbeat, keeping start − 200 ≤ ms < end.
std::vector<int64_t> downbeats_in_range(std::span<const float> downbeats, int64_t start_ms, int64_t end_ms);

}  // namespace morvink::analysis
