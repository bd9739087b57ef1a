#include "audio/fx/reverb.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace morvink::fx {

namespace {

// One pair of plans for the whole process. FFTW's planner is not
// re-entrant, so the plans are made once, under a lock, on the first
// reverb's construction (control side); every reverb then runs them on its
// own arrays with the new-array execute calls, which are thread-safe.
// The arrays all come from fftwf_malloc, so they share the plans' alignment.
struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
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
    float* t = fftwf_alloc_real(ConvolutionReverb::kFft);
    fftwf_complex* f = fftwf_alloc_complex(ConvolutionReverb::kBins);
    if (!t || !f) throw std::bad_alloc();
    p.forward = fftwf_plan_dft_r2c_1d(static_cast<int>(ConvolutionReverb::kFft), t, f, FFTW_ESTIMATE);
    p.inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(ConvolutionReverb::kFft), f, t, FFTW_ESTIMATE);
    fftwf_free(t);
    fftwf_free(f);
    if (!p.forward || !p.inverse) throw std::bad_alloc();
  }
  return p;
}

float* alloc_zeroed(std::size_t n) {
  float* p = fftwf_alloc_real(n);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, n * sizeof(float));
  return p;
}

}  // namespace

ConvolutionReverb::ConvolutionReverb(const float* left, const float* right, std::size_t length) {
  const Plans& pl = plans();
  forward_ = pl.forward;
  inverse_ = pl.inverse;
  parts_ = std::max<std::size_t>(1, (length + kBlock - 1) / kBlock);
  const std::size_t spectra = 2 * parts_ * 2 * kStride;
  try {
    h_ = alloc_zeroed(spectra);
    fdl_ = alloc_zeroed(spectra);
    for (int ch = 0; ch < 2; ++ch) {
      in_[ch] = alloc_zeroed(kBlock);
      out_[ch] = alloc_zeroed(kBlock);
      tail_[ch] = alloc_zeroed(kBlock);
    }
    acc_ = alloc_zeroed(2 * kStride);
    time_ = alloc_zeroed(kFft);
    freq_ = fftwf_alloc_complex(kBins);
    if (!freq_) throw std::bad_alloc();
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
    for (std::size_t k = 0; k < parts_; ++k) {
      std::fill(time_, time_ + kFft, 0.0f);
      const std::size_t begin = k * kBlock;
      const std::size_t end = std::min(begin + kBlock, length);
      for (std::size_t i = begin; i < end; ++i) time_[i - begin] = g * ir[i];
      fftwf_execute_dft_r2c(pl.forward, time_, freq);
      float* re = spectrum(h_, ch, k);
      float* im = re + kStride;
      for (std::size_t b = 0; b < kBins; ++b) {
        re[b] = freq[b][0];
        im[b] = freq[b][1];
      }
    }
  }
}

ConvolutionReverb::~ConvolutionReverb() {
  fftwf_free(h_);
  fftwf_free(fdl_);
  for (int ch = 0; ch < 2; ++ch) {
    fftwf_free(in_[ch]);
    fftwf_free(out_[ch]);
    fftwf_free(tail_[ch]);
  }
  fftwf_free(acc_);
  fftwf_free(time_);
  fftwf_free(freq_);
  h_ = fdl_ = acc_ = time_ = nullptr;
  freq_ = nullptr;
  for (int ch = 0; ch < 2; ++ch) in_[ch] = out_[ch] = tail_[ch] = nullptr;
}

namespace {
// acc += x * h over the padded bins (split complex, vectorisable).
inline void cmac(float* __restrict acc_re, float* __restrict acc_im, const float* __restrict x_re,
                 const float* __restrict x_im, const float* __restrict h_re, const float* __restrict h_im) {
  for (std::size_t b = 0; b < ConvolutionReverb::kStride; ++b) {
    acc_re[b] += x_re[b] * h_re[b] - x_im[b] * h_im[b];
    acc_im[b] += x_re[b] * h_im[b] + x_im[b] * h_re[b];
  }
}
}  // namespace

void ConvolutionReverb::convolve_block() {
  newest_ = (newest_ + parts_ - 1) % parts_;
  auto* freq = static_cast<fftwf_complex*>(freq_);
  constexpr float kScale = 1.0f / static_cast<float>(kFft);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // Newest input spectrum into the delay line.
    std::memcpy(time_, in_[ch], kBlock * sizeof(float));
    std::memset(time_ + kBlock, 0, (kFft - kBlock) * sizeof(float));
    fftwf_execute_dft_r2c(forward_, time_, freq);
    float* x_re = spectrum(fdl_, ch, newest_);
    float* x_im = x_re + kStride;
    for (std::size_t b = 0; b < kBins; ++b) {
      x_re[b] = freq[b][0];
      x_im[b] = freq[b][1];
    }

    // Y = sum over partitions of the k-th newest input times H[k].
    float* acc_re = acc_;
    float* acc_im = acc_ + kStride;
    std::memset(acc_, 0, 2 * kStride * sizeof(float));
    std::size_t slot = newest_;
    for (std::size_t k = 0; k < parts_; ++k) {
      const float* s_re = spectrum(fdl_, ch, slot);
      const float* h_re = spectrum(h_, ch, k);
      cmac(acc_re, acc_im, s_re, s_re + kStride, h_re, h_re + kStride);
      if (++slot == parts_) slot = 0;
    }

    for (std::size_t b = 0; b < kBins; ++b) {
      freq[b][0] = acc_re[b];
      freq[b][1] = acc_im[b];
    }
    fftwf_execute_dft_c2r(inverse_, freq, time_);  // unnormalised
    float* out = out_[ch];
    float* tail = tail_[ch];
    for (std::size_t j = 0; j < kBlock; ++j) {
      out[j] = time_[j] * kScale + tail[j];
      tail[j] = time_[kBlock + j] * kScale;
    }
  }
}

}  // namespace morvink::fx
