// Uniformly partitioned FFT convolution of a stereo impulse response:
// 512-frame blocks, 1024-point transforms, one frequency-domain delay line
// slot per partition. Built (and its FFT plans made) on the control side;
// process_frame never allocates or locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct fftwf_plan_s;

namespace morvink::fx {

class ConvolutionReverb {
 public:
  static constexpr std::size_t kBlock = 512;
  static constexpr std::size_t kFft = 1024;
  static constexpr std::size_t kBins = kFft / 2 + 1;  // real transform
  static constexpr std::size_t kStride = 528;         // kBins padded for SIMD

  // `left` and `right` hold `length` samples each. Both responses are scaled
  // together so that their RMS becomes 0.00125 (see the .cpp).
  ConvolutionReverb(const float* left, const float* right, std::size_t length);
  ~ConvolutionReverb();
  ConvolutionReverb(const ConvolutionReverb&) = delete;
  ConvolutionReverb& operator=(const ConvolutionReverb&) = delete;

  std::size_t partitions() const { return parts_; }

  // One frame in, one frame out; the output lags the input by one block.
  void process_frame(float in_l, float in_r, float& out_l, float& out_r) {
    in_[0][pos_] = in_l;
    in_[1][pos_] = in_r;
    out_l = out_[0][pos_];
    out_r = out_[1][pos_];
    if (++pos_ == kBlock) {
      pos_ = 0;
      convolve_block();
    }
  }

  // Convolves the block just gathered; called when the position wraps.
  void convolve_block();

 private:
  float* spectrum(float* base, std::size_t ch, std::size_t k) const {
    return base + (ch * parts_ + k) * 2 * kStride;  // re[kStride], im[kStride]
  }

  std::size_t parts_ = 0;
  std::size_t newest_ = 0;
  std::size_t pos_ = 0;
  float* h_ = nullptr;    // [2][parts][re, im]
  float* fdl_ = nullptr;  // [2][parts][re, im]
  float* in_[2] = {nullptr, nullptr};
  float* out_[2] = {nullptr, nullptr};
  float* tail_[2] = {nullptr, nullptr};
  float* acc_ = nullptr;             // re[kStride], im[kStride]
  float* time_ = nullptr;            // kFft real samples
  void* freq_ = nullptr;             // kBins complex values
  fftwf_plan_s* forward_ = nullptr;  // shared, never destroyed
  fftwf_plan_s* inverse_ = nullptr;
};

}  // namespace morvink::fx
