// The inputs of the vocal and key models: the mono mix resampled with a
// windowed sinc, and the vocal model's log-mel filterbank features.
//
// Threads: [any]; pure functions. The FFT plan of the filterbank is made
// once per process with FFTW's planner made thread-safe (as every FFTW
// user of the program does) and run with the new-array execute.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "audio/decode/decode.hpp"

namespace morvink::analysis {

// Σ over k = ⌊x⌋ − 31 … ⌊x⌋ + 32 inside the signal of s[k] · h(k − x) ·
// (0.5 + 0.5 cos(π (k − x) / 32)), h(d) = sin(2π fc d) / (π d) (2 fc at
// d = 0), in 64-bit floats; `fc` in cycles per input sample.
float resample_sinc(std::span<const float> s, double x, double fc);

// The song's mono mix at `to` Hz: ⌊len / q⌋ samples, q = rate / to; output
// i is resample_sinc at x = i · q, fc = 0.97 · min(rate, to) / 2 / rate, to
// the bit (the taps are shared between outputs of the same phase).
std::vector<float> resample_mono(const audio::DecodedAudio& song, uint32_t to);

// The vocal model's samples: resample_mono to 16,000 Hz, scaled to the
// 16-bit range and rounded.
std::vector<float> vocal_input(const audio::DecodedAudio& song);

// The 80 triangular filters over the 256 bins of a 512-point transform at
// 16,000 Hz: per filter, its (bin, weight) pairs in bin order.
const std::vector<std::vector<std::pair<size_t, float>>>& mel_filterbank();

// ⌊(n − 400) / 160⌋ + 1 frames of 80 log-mel energies (frame-major; none
// when n < 400).
std::vector<float> log_mel_fbank(std::span<const float> samples);

}  // namespace morvink::analysis
