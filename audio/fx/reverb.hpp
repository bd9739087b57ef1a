// FFT convolution of a stereo impulse response in two stages. The head,
// the response's first kHeadLength frames, is uniformly partitioned into
// 512-frame blocks (1024-point transforms, one frequency-domain delay line
// slot per partition); it sets the latency: the output lags the input by
// one 512-frame block. The rest, the tail, is partitioned into 4096-frame
// blocks (8192-point transforms): it starts late enough in the response
// that the work for one 4096-frame input block can be done while the next
// one arrives, in 32 steps of 128 frames (two forward transforms, the
// spectral products, two inverse transforms), so that no frame pays for a
// whole large block. For a long response the tail does about a fifth of
// the work the uniform partitioning would, and touches its memory an
// eighth as often.
//
// Threads: built (its FFT plans made, all memory allocated) on the control
// side; process_frame runs on one render thread at a time and never
// allocates, frees or locks. Construction throws std::bad_alloc when FFTW
// cannot allocate or plan.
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
  static constexpr std::size_t kTailBlock = 4096;
  static constexpr std::size_t kTailFft = 2 * kTailBlock;
  static constexpr std::size_t kTailBins = kTailFft / 2 + 1;
  static constexpr std::size_t kTailStride = 4104;
  // The tail's output for an input block is first heard kHeadLength +
  // kBlock frames after the block began: a whole tail block after it ended.
  static constexpr std::size_t kHeadLength = 2 * kTailBlock - kBlock;
  static constexpr std::size_t kTailStep = 128;  // frames between two steps of tail work
  static constexpr std::size_t kTailSteps = kTailBlock / kTailStep;

  // `left` and `right` hold `length` samples each. Both responses are scaled
  // together so that their RMS becomes 0.00125 (see the .cpp).
  ConvolutionReverb(const float* left, const float* right, std::size_t length);
  ~ConvolutionReverb();
  ConvolutionReverb(const ConvolutionReverb&) = delete;
  ConvolutionReverb& operator=(const ConvolutionReverb&) = delete;

  // The response's length in 512-frame blocks (at least 1).
  std::size_t partitions() const { return blocks_; }
  std::size_t head_partitions() const { return head_parts_; }
  std::size_t tail_partitions() const { return tail_parts_; }

  // One frame in, one frame out; the output lags the input by one block.
  void process_frame(float in_l, float in_r, float& out_l, float& out_r) {
    in_[0][pos_] = in_l;
    in_[1][pos_] = in_r;
    out_l = out_[0][pos_];
    out_r = out_[1][pos_];
    if (tail_parts_) {
      float* in = tail_in_[tail_cur_];
      const float* out = tail_out_[tail_cur_];
      in[tail_pos_] = in_l;
      in[kTailBlock + tail_pos_] = in_r;
      out_l += out[tail_pos_];
      out_r += out[kTailBlock + tail_pos_];
      if (++tail_pos_ % kTailStep == 0) tail_step();
    }
    if (++pos_ == kBlock) {
      pos_ = 0;
      convolve_block();
    }
  }

 private:
  // Convolves the head block just gathered; called when the position wraps.
  void convolve_block();
  // One step of tail work for the block before the current one; the last
  // step of a block also moves on to the next one.
  void tail_step();
  void tail_forward(std::size_t ch);
  void tail_multiply(std::size_t from, std::size_t to);
  void tail_inverse(std::size_t ch);

  float* spectrum(float* base, std::size_t ch, std::size_t k) const {
    return base + (ch * head_parts_ + k) * 2 * kStride;  // re[kStride], im[kStride]
  }
  float* tail_spectrum(float* base, std::size_t ch, std::size_t k) const {
    return base + (ch * tail_parts_ + k) * 2 * kTailStride;
  }

  std::size_t blocks_ = 1;
  std::size_t head_parts_ = 0;
  std::size_t newest_ = 0;
  std::size_t pos_ = 0;
  float* h_ = nullptr;    // [2][parts][re, im]
  float* fdl_ = nullptr;  // [2][parts][re, im]
  float* in_[2] = {nullptr, nullptr};
  float* out_[2] = {nullptr, nullptr};
  float* tail_[2] = {nullptr, nullptr};
  float* acc_ = nullptr;   // re[kStride], im[kStride]
  float* time_ = nullptr;  // kTailFft real samples (the head uses kFft of them)
  void* freq_ = nullptr;   // kTailBins complex values (the head uses kBins)

  std::size_t tail_parts_ = 0;
  std::size_t tail_newest_ = 0;
  std::size_t tail_pos_ = 0;   // frames into the current tail block
  std::size_t tail_cur_ = 0;   // which of the two input and output buffers is current
  float* tail_h_ = nullptr;    // [2][tail parts][re, im]
  float* tail_fdl_ = nullptr;  // [2][tail parts][re, im]
  float* tail_acc_ = nullptr;  // [2][re, im]
  // Input being gathered / the previous block, each [left kTailBlock, right
  // kTailBlock]; output being heard / being built, likewise.
  float* tail_in_[2] = {nullptr, nullptr};
  float* tail_out_[2] = {nullptr, nullptr};
  float* tail_overlap_ = nullptr;  // second halves of the last inverse transforms

  fftwf_plan_s* forward_ = nullptr;  // shared, never destroyed
  fftwf_plan_s* inverse_ = nullptr;
  fftwf_plan_s* tail_forward_plan_ = nullptr;
  fftwf_plan_s* tail_inverse_plan_ = nullptr;
};

}  // namespace morvink::fx
