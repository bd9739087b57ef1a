#include "analysis/models_input.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/signal.hpp"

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

}  // namespace

float resample_sinc(std::span<const float> s, double x, double fc) {
  const int64_t k0 = static_cast<int64_t>(std::floor(x));
  const int64_t n = static_cast<int64_t>(s.size());
  double acc = 0;
  for (int64_t k = std::max<int64_t>(k0 - 31, 0); k <= std::min<int64_t>(k0 + 32, n - 1); ++k) {
    const double d = static_cast<double>(k) - x;
    const double h = std::fabs(d) < 1e-9 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * d) / (M_PI * d);
    acc += static_cast<double>(s[static_cast<size_t>(k)]) * h * (0.5 + 0.5 * std::cos(M_PI * d / 32.0));
  }
  return static_cast<float>(acc);
}

std::vector<float> resample_mono(const audio::DecodedAudio& song, uint32_t to) {
  const std::vector<float> m = mono_mix(song.samples, 2);
  if (song.rate == 0 || to == 0) return {};
  const double q = static_cast<double>(song.rate) / static_cast<double>(to);
  const double fc = static_cast<double>(std::min(to, song.rate)) * 0.97 * 0.5 / static_cast<double>(song.rate);
  const size_t count = static_cast<size_t>(static_cast<double>(m.size()) / q);
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = resample_sinc(m, static_cast<double>(i) * q, fc);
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
