#include "analysis/models_input.hpp"

#include <fftw3.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "analysis/signal.hpp"
#include "platform/core/runtime.hpp"

namespace morvink::analysis {

namespace {

constexpr size_t kFrame = 400, kHop = 160, kFft = 512, kBins = 256, kMels = 80;
constexpr float kLogFloor = 1.1920929e-7f;

double mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }

const std::vector<float>& frame_window() {
  static const std::vector<float> w = [] {
    std::vector<float> v(kFrame);
    for (size_t i = 0; i < kFrame; ++i)
      v[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 399.0), 0.85));
    return v;
  }();
  return w;
}

struct Plan {
  fftwf_plan forward = nullptr;
};

const Plan& fft_plan() {
  static std::once_flag once;
  static Plan plan;
  std::call_once(once, [] {
    fftwf_make_planner_thread_safe();
    float* t = fftwf_alloc_real(kFft);
    fftwf_complex* f = fftwf_alloc_complex(kFft / 2 + 1);
    plan.forward = fftwf_plan_dft_r2c_1d(static_cast<int>(kFft), t, f, FFTW_ESTIMATE);
    fftwf_free(t);
    fftwf_free(f);
  });
  return plan;
}

// The kernel at d = k − x: the band-limited sinc and its raised-cosine
// window, kept apart since each sample is multiplied by one, then the other.
void kernel_at(double d, double fc, double& h, double& w) {
  h = std::fabs(d) < 1e-9 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * d) / (M_PI * d);
  w = 0.5 + 0.5 * std::cos(M_PI * d / 32.0);
}

constexpr size_t kTaps = 64;  // k = ⌊x⌋ − 31 … ⌊x⌋ + 32
// From x = 64 on, every k of the kernel lies within a factor two of x, so
// k − x is exact: it is (k − ⌊x⌋) − (x − ⌊x⌋), and positions with the same
// fraction x − ⌊x⌋ have the same taps to the last bit.
constexpr double kSharedFrom = 64.0;

// The taps of each fraction met, made on first use. Outputs one period of
// the rate ratio apart (to / gcd(rate, to) outputs) mostly share a fraction,
// so the one last seen at the same place in the period is tried before the
// table's index. The table stops growing at kMaxPhases; past that an
// output gets no shared taps and is computed on its own.
class PhaseTaps {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kMaxPhases = 4096, kMaxSlots = 4096;

  // The table is reserved whole (only what is filled is touched), so the
  // taps of a phase never move while outputs wait on them.
  PhaseTaps(double fc, size_t period) : fc_(fc), recent_(std::clamp<size_t>(period, 1, kMaxSlots), kNone) {
    taps_.reserve(kMaxPhases * 2 * kTaps);
  }

  // The phase of output i at x >= kSharedFrom, whose kernel starts at k0 − 31.
  uint32_t find(double x, int64_t k0, size_t i) {
    const uint64_t key = std::bit_cast<uint64_t>(x - static_cast<double>(k0));
    uint32_t& recent = recent_[i % recent_.size()];
    if (recent != kNone && keys_[recent] == key) return recent;
    auto [it, fresh] = index_.try_emplace(key, static_cast<uint32_t>(keys_.size()));
    if (fresh) {
      if (keys_.size() == kMaxPhases) {
        index_.erase(it);
        return kNone;
      }
      keys_.push_back(key);
      taps_.resize(taps_.size() + 2 * kTaps);
      double* t = taps_.data() + (taps_.size() - 2 * kTaps);
      for (size_t j = 0; j < kTaps; ++j)
        kernel_at(static_cast<double>(k0 - 31 + static_cast<int64_t>(j)) - x, fc_, t[j], t[kTaps + j]);
    }
    recent = it->second;
    return recent;
  }

  // The sinc taps, then the window's, for k = k0 − 31 … k0 + 32.
  const double* taps(uint32_t phase) const { return taps_.data() + static_cast<size_t>(phase) * 2 * kTaps; }

 private:
  double fc_;
  std::vector<uint32_t> recent_;
  std::vector<uint64_t> keys_;
  std::vector<double> taps_;
  std::unordered_map<uint64_t, uint32_t> index_;
};

// resample_sinc on the samples s[lo …] of a song of n samples, s[k] at base[k − lo].
double direct_sum(const float* base, int64_t lo, int64_t n, double x, double fc) {
  const int64_t k0 = static_cast<int64_t>(std::floor(x));
  double acc = 0;
  for (int64_t k = std::max<int64_t>(k0 - 31, 0); k <= std::min<int64_t>(k0 + 32, n - 1); ++k) {
    double h, w;
    kernel_at(static_cast<double>(k) - x, fc, h, w);
    acc += static_cast<double>(base[k - lo]) * h * w;
  }
  return acc;
}

// The same sum with the shared taps t of the kernel starting at k0 − 31.
double tapped_sum(const float* base, int64_t lo, int64_t n, int64_t k0, const double* t) {
  double acc = 0;
  for (int64_t k = std::max<int64_t>(k0 - 31, 0); k <= std::min<int64_t>(k0 + 32, n - 1); ++k) {
    const size_t j = static_cast<size_t>(k - (k0 - 31));
    acc += static_cast<double>(base[k - lo]) * t[j] * t[kTaps + j];
  }
  return acc;
}

// Outputs per pass at least; the mono mix is made a pass at a time, so that
// it stays in the cache and the whole song's mix is never held.
constexpr size_t kPass = 8192;
// The fewest passes worth a piece of work on another thread: a piece makes
// its own taps, a few thousand sines and cosines at most.
constexpr size_t kPassesPerPiece = 16;

// Four outputs whose kernels lie inside the song, each with its samples
// s[k0 − 31 …] and its phase's taps; `same` when the four share the phase.
struct Lanes {
  size_t at[4];
  const float* s[4];
  const double* t[4];
  bool same;
};

// The four sums side by side, each added up in k order as resample_sinc does.
void four_sums(const Lanes& l, float* out) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (size_t j = 0; j < kTaps; ++j) {
    a0 += static_cast<double>(l.s[0][j]) * l.t[0][j] * l.t[0][kTaps + j];
    a1 += static_cast<double>(l.s[1][j]) * l.t[1][j] * l.t[1][kTaps + j];
    a2 += static_cast<double>(l.s[2][j]) * l.t[2][j] * l.t[2][kTaps + j];
    a3 += static_cast<double>(l.s[3][j]) * l.t[3][j] * l.t[3][kTaps + j];
  }
  out[l.at[0]] = static_cast<float>(a0);
  out[l.at[1]] = static_cast<float>(a1);
  out[l.at[2]] = static_cast<float>(a2);
  out[l.at[3]] = static_cast<float>(a3);
}

#if defined(__x86_64__)
// sum + (s · h) · w per lane, h and w the taps at t.
__attribute__((target("avx"), always_inline)) inline __m256d add(__m256d sum, __m128 s, const double* t) {
  const __m256d v =
      _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(s), _mm256_broadcast_sd(t)), _mm256_broadcast_sd(t + kTaps));
  return _mm256_add_pd(sum, v);
}

// Two sets of four outputs, each set sharing its phase: one output per AVX
// lane, with the same multiplications and additions in the same order as
// four_sums; two sets so that two chains of additions are under way.
__attribute__((target("avx"))) void shared_phase_sums(const Lanes& a, const Lanes& b, float* out) {
  const double* ta = a.t[0];
  const double* tb = b.t[0];
  __m256d sum_a = _mm256_setzero_pd(), sum_b = _mm256_setzero_pd();
  for (size_t j = 0; j < kTaps; j += 4) {
    __m128 a0 = _mm_loadu_ps(a.s[0] + j), a1 = _mm_loadu_ps(a.s[1] + j), a2 = _mm_loadu_ps(a.s[2] + j),
           a3 = _mm_loadu_ps(a.s[3] + j);
    __m128 b0 = _mm_loadu_ps(b.s[0] + j), b1 = _mm_loadu_ps(b.s[1] + j), b2 = _mm_loadu_ps(b.s[2] + j),
           b3 = _mm_loadu_ps(b.s[3] + j);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);  // a0 = tap j of the four outputs, a1 = tap j + 1, …
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    sum_a = add(sum_a, a0, ta + j);
    sum_b = add(sum_b, b0, tb + j);
    sum_a = add(sum_a, a1, ta + j + 1);
    sum_b = add(sum_b, b1, tb + j + 1);
    sum_a = add(sum_a, a2, ta + j + 2);
    sum_b = add(sum_b, b2, tb + j + 2);
    sum_a = add(sum_a, a3, ta + j + 3);
    sum_b = add(sum_b, b3, tb + j + 3);
  }
  double ra[4], rb[4];
  _mm256_storeu_pd(ra, sum_a);
  _mm256_storeu_pd(rb, sum_b);
  for (size_t l = 0; l < 4; ++l) {
    out[a.at[l]] = static_cast<float>(ra[l]);
    out[b.at[l]] = static_cast<float>(rb[l]);
  }
}

bool has_avx() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return yes;
}
#endif

// Sets of four outputs as they come: those sharing a phase are held until a
// second one comes, to go through the vector unit in pairs.
class SumQueue {
 public:
  explicit SumQueue(float* out) : out_(out) {}
  ~SumQueue() { flush(); }
  void add(const Lanes& l) {
#if defined(__x86_64__)
    if (l.same && has_avx()) {
      if (!held_) {
        pending_ = l;
        held_ = true;
        return;
      }
      shared_phase_sums(pending_, l, out_);
      held_ = false;
      return;
    }
#endif
    four_sums(l, out_);
  }
  void flush() {
    if (held_) four_sums(pending_, out_);
    held_ = false;
  }

 private:
  float* out_;
  Lanes pending_{};
  bool held_ = false;
};

}  // namespace

float resample_sinc(std::span<const float> s, double x, double fc) {
  return static_cast<float>(direct_sum(s.data(), 0, static_cast<int64_t>(s.size()), x, fc));
}

std::vector<float> resample_mono(const audio::DecodedAudio& song, uint32_t to) {
  if (song.rate == 0 || to == 0) return {};
  const int64_t n = static_cast<int64_t>(song.samples.size() / 2);
  const double q = static_cast<double>(song.rate) / static_cast<double>(to);
  const double fc = static_cast<double>(std::min(to, song.rate)) * 0.97 * 0.5 / static_cast<double>(song.rate);
  const size_t count = static_cast<size_t>(static_cast<double>(n) / q);
  std::vector<float> out = song_buffer(count);
  auto at = [&](size_t i) { return static_cast<double>(i) * q; };
  auto first_tap = [&](size_t i) { return static_cast<int64_t>(std::floor(at(i))) - 31; };
  const size_t period = to / std::gcd(song.rate, to);
  // Outputs a period apart mostly share a phase, and with an integer ratio
  // (a period of 1) all do; a set of four lanes takes outputs this far apart.
  const size_t stride = period <= PhaseTaps::kMaxSlots ? period : 1;
  const size_t pass = 4 * stride * std::max<size_t>(1, kPass / (4 * stride));
  const size_t passes = (count + pass - 1) / pass;
  // Passes [first, last), each piece of work with its own taps and mix.
  auto run = [&](size_t first, size_t last) {
    PhaseTaps taps(fc, period);
    std::vector<float> mono;
    for (size_t p = first; p < last; ++p) {
      const size_t from = p * pass;
      const size_t end = std::min(count, from + pass);
      // The mono mix of the samples this pass's kernels reach, s[k] at m[k − lo].
      const int64_t lo = std::clamp<int64_t>(first_tap(from), 0, n);
      const int64_t hi = std::clamp<int64_t>(first_tap(end - 1) + 63, lo - 1, n - 1);
      mono.resize(static_cast<size_t>(hi - lo + 1));
      const float* x = song.samples.data() + 2 * lo;
      for (size_t k = 0; k < mono.size(); ++k) mono[k] = (x[2 * k] + x[2 * k + 1]) * 0.5f;
      const float* m = mono.data();

      // One output alone, with shared taps where it has them.
      auto single = [&](size_t i) {
        const double xi = at(i);
        const int64_t k0 = static_cast<int64_t>(std::floor(xi));
        const uint32_t phase = xi < kSharedFrom ? PhaseTaps::kNone : taps.find(xi, k0, i);
        out[i] = static_cast<float>(phase == PhaseTaps::kNone ? direct_sum(m, lo, n, xi, fc)
                                                              : tapped_sum(m, lo, n, k0, taps.taps(phase)));
      };
      // The outputs i, i + step, i + 2 step, i + 3 step as a set, when all four
      // kernels lie inside the song and have shared taps.
      auto lanes = [&](size_t i, size_t step, Lanes& l) {
        uint32_t phase[4];
        for (size_t k = 0; k < 4; ++k) {
          l.at[k] = i + k * step;
          const double xi = at(l.at[k]);
          const int64_t k0 = static_cast<int64_t>(std::floor(xi));
          phase[k] = taps.find(xi, k0, l.at[k]);
          if (k0 + 32 > n - 1 || phase[k] == PhaseTaps::kNone) return false;
          l.s[k] = m + (k0 - 31 - lo);
          l.t[k] = taps.taps(phase[k]);
        }
        l.same = phase[0] == phase[1] && phase[0] == phase[2] && phase[0] == phase[3];
        return true;
      };

      size_t i = from;
      // Near the start k − x may round, so there the taps are not shared.
      for (; i < end && at(i) < kSharedFrom; ++i) out[i] = static_cast<float>(direct_sum(m, lo, n, at(i), fc));
      SumQueue sums(out.data());
      Lanes l;
      if (stride > 1)
        for (; i + 4 * stride <= end; i += 4 * stride)
          for (size_t r = 0; r < stride; ++r) {
            if (lanes(i + r, stride, l))
              sums.add(l);
            else
              for (size_t k = 0; k < 4; ++k) single(i + r + k * stride);
          }
      for (; i + 4 <= end && lanes(i, 1, l); i += 4) sums.add(l);
      sums.flush();
      // The rest one at a time: the song's end, where the kernel runs past the
      // last sample, and positions the table has no room for.
      for (; i < end; ++i) single(i);
    }
  };
  // On the analysis workers when the program has them, in a few pieces per
  // worker; each output is computed the same way wherever it is.
  WorkerPool* pool = WorkerPool::global();
  const size_t pieces =
      pool && passes >= kPassesPerPiece * 2 ? std::min<size_t>(passes / kPassesPerPiece, 4 * (pool->threads() + 1)) : 1;
  if (pieces == 1) {
    run(0, passes);
  } else {
    pool->parallel_for(pieces, [&](size_t k) { run(passes * k / pieces, passes * (k + 1) / pieces); });
  }
  return out;
}

std::vector<float> vocal_input(const audio::DecodedAudio& song) {
  std::vector<float> x = resample_mono(song, 16000);
  for (float& v : x)
    v = static_cast<float>(std::clamp<int64_t>(round_to_i64(static_cast<double>(v * 32768.0f)), -32768, 32767));
  return x;
}

const std::vector<std::vector<std::pair<size_t, float>>>& mel_filterbank() {
  static const auto bank = [] {
    const double low = 31.748578341466644, step = 34.67023621477668;
    std::vector<std::vector<std::pair<size_t, float>>> f(kMels);
    for (size_t m = 0; m < kMels; ++m) {
      const double left = low + static_cast<double>(m) * step, centre = left + step, right = centre + step;
      for (size_t b = 0; b < kBins; ++b) {
        const double v = mel(static_cast<double>(b) * 31.25);
        if (!(left < v && v < right)) continue;
        const double w = v <= centre ? (v - left) / (centre - left) : (right - v) / (right - centre);
        f[m].emplace_back(b, static_cast<float>(w));
      }
    }
    return f;
  }();
  return bank;
}

std::vector<float> log_mel_fbank(std::span<const float> samples) {
  if (samples.size() < kFrame) return {};
  const size_t frames = (samples.size() - kFrame) / kHop + 1;
  std::vector<float> out(frames * kMels);
  const auto& window = frame_window();
  const auto& bank = mel_filterbank();
  const Plan& plan = fft_plan();
  float* time = fftwf_alloc_real(kFft);
  fftwf_complex* freq = fftwf_alloc_complex(kFft / 2 + 1);
  float power[kBins];
  for (size_t f = 0; f < frames; ++f) {
    const float* x = samples.data() + f * kHop;
    float sum = 0;
    for (size_t i = 0; i < kFrame; ++i) sum += x[i];
    const float mean = sum / 400.0f;
    for (size_t i = 0; i < kFrame; ++i) time[i] = x[i] - mean;
    for (size_t j = kFrame - 1; j >= 1; --j) time[j] = time[j] - 0.97f * time[j - 1];
    time[0] = time[0] - 0.97f * time[0];
    for (size_t i = 0; i < kFrame; ++i) time[i] *= window[i];
    std::fill(time + kFrame, time + kFft, 0.0f);
    fftwf_execute_dft_r2c(plan.forward, time, freq);
    for (size_t b = 0; b < kBins; ++b) power[b] = freq[b][0] * freq[b][0] + freq[b][1] * freq[b][1];
    for (size_t m = 0; m < kMels; ++m) {
      float e = 0;
      for (const auto& [b, w] : bank[m]) e += power[b] * w;
      out[f * kMels + m] = std::log(std::max(e, kLogFloor));
    }
  }
  fftwf_free(time);
  fftwf_free(freq);
  return out;
}

}  // namespace morvink::analysis
