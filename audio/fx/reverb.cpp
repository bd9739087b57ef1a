#include "audio/fx/reverb.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace morvink::fx {

namespace {

// The plans for the whole process. FFTW's planner is not re-entrant, so
// the plans are made once, under a lock, on the first reverb's
// construction (control side); every reverb then runs them on its own
// arrays with the new-array execute calls, which are thread-safe. The
// arrays all come from fftwf_malloc, so they share the plans' alignment.
struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  fftwf_plan tail_forward = nullptr;
  fftwf_plan tail_inverse = nullptr;
};

const Plans& plans() {
  static std::mutex mu;
  static Plans p;
  std::lock_guard<std::mutex> lock(mu);
  if (!p.forward) {
#ifdef MORVINK_FFTWF_THREADS
    // Lets other modules plan single-precision transforms concurrently.
    fftwf_make_planner_thread_safe();
#endif
    float* t = fftwf_alloc_real(ConvolutionReverb::kTailFft);
    fftwf_complex* f = fftwf_alloc_complex(ConvolutionReverb::kTailBins);
    if (!t || !f) throw std::bad_alloc();
    Plans made;
    made.forward = fftwf_plan_dft_r2c_1d(static_cast<int>(ConvolutionReverb::kFft), t, f, FFTW_ESTIMATE);
    made.inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(ConvolutionReverb::kFft), f, t, FFTW_ESTIMATE);
    made.tail_forward = fftwf_plan_dft_r2c_1d(static_cast<int>(ConvolutionReverb::kTailFft), t, f, FFTW_ESTIMATE);
    made.tail_inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(ConvolutionReverb::kTailFft), f, t, FFTW_ESTIMATE);
    fftwf_free(t);
    fftwf_free(f);
    if (!made.forward || !made.inverse || !made.tail_forward || !made.tail_inverse) throw std::bad_alloc();
    p = made;
  }
  return p;
}

float* alloc_zeroed(std::size_t n) {
  float* p = fftwf_alloc_real(n);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, n * sizeof(float));
  return p;
}

// The spectrum of `n` response samples from `ir` (scaled by `g`), zero-padded
// to `fft` points, as split re[stride], im[stride] at `re`.
void response_spectrum(fftwf_plan plan, const float* ir, std::size_t n, float g, std::size_t fft, std::size_t bins,
                       std::size_t stride, float* time, fftwf_complex* freq, float* re) {
  std::fill(time, time + fft, 0.0f);
  for (std::size_t i = 0; i < n; ++i) time[i] = g * ir[i];
  fftwf_execute_dft_r2c(plan, time, freq);
  float* im = re + stride;
  for (std::size_t b = 0; b < bins; ++b) {
    re[b] = freq[b][0];
    im[b] = freq[b][1];
  }
}

}  // namespace

ConvolutionReverb::ConvolutionReverb(const float* left, const float* right, std::size_t length) {
  const Plans& pl = plans();
  forward_ = pl.forward;
  inverse_ = pl.inverse;
  tail_forward_plan_ = pl.tail_forward;
  tail_inverse_plan_ = pl.tail_inverse;
  blocks_ = std::max<std::size_t>(1, (length + kBlock - 1) / kBlock);
  const std::size_t head_length = std::min(length, kHeadLength);
  head_parts_ = std::max<std::size_t>(1, (head_length + kBlock - 1) / kBlock);
  tail_parts_ = length > kHeadLength ? (length - kHeadLength + kTailBlock - 1) / kTailBlock : 0;
  try {
    const std::size_t spectra = 2 * head_parts_ * 2 * kStride;
    h_ = alloc_zeroed(spectra);
    fdl_ = alloc_zeroed(spectra);
    for (int ch = 0; ch < 2; ++ch) {
      in_[ch] = alloc_zeroed(kBlock);
      out_[ch] = alloc_zeroed(kBlock);
      tail_[ch] = alloc_zeroed(kBlock);
    }
    acc_ = alloc_zeroed(2 * kStride);
    time_ = alloc_zeroed(kTailFft);
    freq_ = fftwf_alloc_complex(kTailBins);
    if (!freq_) throw std::bad_alloc();
    if (tail_parts_) {
      const std::size_t tail_spectra = 2 * tail_parts_ * 2 * kTailStride;
      tail_h_ = alloc_zeroed(tail_spectra);
      tail_fdl_ = alloc_zeroed(tail_spectra);
      tail_acc_ = alloc_zeroed(2 * 2 * kTailStride);
      for (int i = 0; i < 2; ++i) {
        tail_in_[i] = alloc_zeroed(2 * kTailBlock);
        tail_out_[i] = alloc_zeroed(2 * kTailBlock);
      }
      tail_overlap_ = alloc_zeroed(2 * kTailBlock);
    }
  } catch (...) {
    this->~ConvolutionReverb();
    throw;
  }

  // Common gain: RMS over both channels brought to 0.00125 (the floor keeps
  // a near-silent response from being blown up).
  double energy = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
  }
  const double rms = length ? std::sqrt(energy / (2.0 * static_cast<double>(length))) : 0.0;
  const float g = static_cast<float>(0.00125 / std::max(rms, 0.000125));

  auto* freq = static_cast<fftwf_complex*>(freq_);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const float* ir = ch == 0 ? left : right;
    for (std::size_t k = 0; k < head_parts_; ++k) {
      const std::size_t begin = std::min(k * kBlock, head_length);
      const std::size_t end = std::min(begin + kBlock, head_length);
      response_spectrum(pl.forward, ir + begin, end - begin, g, kFft, kBins, kStride, time_, freq, spectrum(h_, ch, k));
    }
    for (std::size_t k = 0; k < tail_parts_; ++k) {
      const std::size_t begin = kHeadLength + k * kTailBlock;
      const std::size_t end = std::min(begin + kTailBlock, length);
      response_spectrum(pl.tail_forward, ir + begin, end - begin, g, kTailFft, kTailBins, kTailStride, time_, freq,
                        tail_spectrum(tail_h_, ch, k));
    }
  }
  std::fill(time_, time_ + kTailFft, 0.0f);
}

ConvolutionReverb::~ConvolutionReverb() {
  for (float** p : {&h_, &fdl_, &acc_, &time_, &in_[0], &in_[1], &out_[0], &out_[1], &tail_[0], &tail_[1], &tail_h_,
                    &tail_fdl_, &tail_acc_, &tail_in_[0], &tail_in_[1], &tail_out_[0], &tail_out_[1], &tail_overlap_}) {
    fftwf_free(*p);
    *p = nullptr;
  }
  fftwf_free(freq_);
  freq_ = nullptr;
}

namespace {
// acc += x * h over `n` split-complex bins, n a multiple of 8, eight bins
// at a time: in one AVX2 register where the processor has AVX2, in two SSE
// registers otherwise. The same operations lane by lane either way (no
// fused multiply-add), so the same results.
using Bins = float __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Bins) / sizeof(float);
static_assert(ConvolutionReverb::kStride % kLanes == 0 && ConvolutionReverb::kTailStride % kLanes == 0);

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void cmac(std::size_t n, float* acc_re, float* acc_im, const float* x_re, const float* x_im, const float* h_re,
          const float* h_im) {
  for (std::size_t b = 0; b < n; b += kLanes) {
    Bins xr, xi, hr, hi, re, im;
    std::memcpy(&xr, x_re + b, sizeof xr);
    std::memcpy(&xi, x_im + b, sizeof xi);
    std::memcpy(&hr, h_re + b, sizeof hr);
    std::memcpy(&hi, h_im + b, sizeof hi);
    std::memcpy(&re, acc_re + b, sizeof re);
    std::memcpy(&im, acc_im + b, sizeof im);
    re += xr * hr - xi * hi;
    im += xr * hi + xi * hr;
    std::memcpy(acc_re + b, &re, sizeof re);
    std::memcpy(acc_im + b, &im, sizeof im);
  }
}

void to_split(const fftwf_complex* freq, std::size_t bins, float* re, float* im) {
  for (std::size_t b = 0; b < bins; ++b) {
    re[b] = freq[b][0];
    im[b] = freq[b][1];
  }
}

void from_split(const float* re, const float* im, std::size_t bins, fftwf_complex* freq) {
  for (std::size_t b = 0; b < bins; ++b) {
    freq[b][0] = re[b];
    freq[b][1] = im[b];
  }
}
}  // namespace

void ConvolutionReverb::convolve_block() {
  newest_ = (newest_ + head_parts_ - 1) % head_parts_;
  auto* freq = static_cast<fftwf_complex*>(freq_);
  constexpr float kScale = 1.0f / static_cast<float>(kFft);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // Newest input spectrum into the delay line.
    std::memcpy(time_, in_[ch], kBlock * sizeof(float));
    std::memset(time_ + kBlock, 0, (kFft - kBlock) * sizeof(float));
    fftwf_execute_dft_r2c(forward_, time_, freq);
    float* x_re = spectrum(fdl_, ch, newest_);
    to_split(freq, kBins, x_re, x_re + kStride);

    // Y = sum over partitions of the k-th newest input times H[k].
    float* acc_re = acc_;
    float* acc_im = acc_ + kStride;
    std::memset(acc_, 0, 2 * kStride * sizeof(float));
    std::size_t slot = newest_;
    for (std::size_t k = 0; k < head_parts_; ++k) {
      const float* s_re = spectrum(fdl_, ch, slot);
      const float* h_re = spectrum(h_, ch, k);
      cmac(kStride, acc_re, acc_im, s_re, s_re + kStride, h_re, h_re + kStride);
      if (++slot == head_parts_) slot = 0;
    }

    from_split(acc_re, acc_im, kBins, freq);
    fftwf_execute_dft_c2r(inverse_, freq, time_);  // unnormalised
    float* out = out_[ch];
    float* tail = tail_[ch];
    for (std::size_t j = 0; j < kBlock; ++j) {
      out[j] = time_[j] * kScale + tail[j];
      tail[j] = time_[kBlock + j] * kScale;
    }
  }
}

// The steps of one tail block, for the input block gathered before it:
// 0 and 1 transform its left and right channel into the delay line, the
// middle ones multiply and add the spectra a share at a time, and the last
// two transform the sums back into the output heard during the next block.
void ConvolutionReverb::tail_step() {
  constexpr std::size_t kMultiplySteps = kTailSteps - 4;
  const std::size_t step = tail_pos_ / kTailStep - 1;
  if (step < 2) {
    tail_forward(step);
  } else if (step < kTailSteps - 2) {
    const std::size_t units = 2 * tail_parts_;  // (channel, partition) products
    const std::size_t k = step - 2;
    tail_multiply(units * k / kMultiplySteps, units * (k + 1) / kMultiplySteps);
  } else {
    tail_inverse(step - (kTailSteps - 2));
  }
  if (tail_pos_ == kTailBlock) {
    tail_pos_ = 0;
    tail_cur_ ^= 1;
  }
}

void ConvolutionReverb::tail_forward(std::size_t ch) {
  if (ch == 0) tail_newest_ = (tail_newest_ + tail_parts_ - 1) % tail_parts_;
  auto* freq = static_cast<fftwf_complex*>(freq_);
  std::memcpy(time_, tail_in_[tail_cur_ ^ 1] + ch * kTailBlock, kTailBlock * sizeof(float));
  std::memset(time_ + kTailBlock, 0, (kTailFft - kTailBlock) * sizeof(float));
  fftwf_execute_dft_r2c(tail_forward_plan_, time_, freq);
  float* x_re = tail_spectrum(tail_fdl_, ch, tail_newest_);
  to_split(freq, kTailBins, x_re, x_re + kTailStride);
  std::memset(tail_acc_ + ch * 2 * kTailStride, 0, 2 * kTailStride * sizeof(float));
}

void ConvolutionReverb::tail_multiply(std::size_t from, std::size_t to) {
  for (std::size_t u = from; u < to; ++u) {
    const std::size_t ch = u / tail_parts_, k = u % tail_parts_;
    const std::size_t slot = (tail_newest_ + k) % tail_parts_;
    float* acc_re = tail_acc_ + ch * 2 * kTailStride;
    const float* s_re = tail_spectrum(tail_fdl_, ch, slot);
    const float* h_re = tail_spectrum(tail_h_, ch, k);
    cmac(kTailStride, acc_re, acc_re + kTailStride, s_re, s_re + kTailStride, h_re, h_re + kTailStride);
  }
}

void ConvolutionReverb::tail_inverse(std::size_t ch) {
  auto* freq = static_cast<fftwf_complex*>(freq_);
  constexpr float kScale = 1.0f / static_cast<float>(kTailFft);
  const float* acc_re = tail_acc_ + ch * 2 * kTailStride;
  from_split(acc_re, acc_re + kTailStride, kTailBins, freq);
  fftwf_execute_dft_c2r(tail_inverse_plan_, freq, time_);  // unnormalised
  float* out = tail_out_[tail_cur_ ^ 1] + ch * kTailBlock;
  float* overlap = tail_overlap_ + ch * kTailBlock;
  for (std::size_t j = 0; j < kTailBlock; ++j) {
    out[j] = time_[j] * kScale + overlap[j];
    overlap[j] = time_[kTailBlock + j] * kScale;
  }
}

}  // namespace morvink::fx
