/*
 * Separates a song by normalising both channels with one mean and spread, cutting overlapping
 * segments, and giving the model each segment as samples and as a spectrum. For each source the
 * model's spectrum goes back through the inverse transform and is added to its waveform output;
 * the weighted sums collect in song-length accumulators, which are finally divided by the summed
 * weights and scaled back. The window, envelope, FFT plans and segment weights are built on first
 * use and shared by all calls, while the scratch buffers belong to one call and are reused from
 * segment to segment.
 */
#include "stems/engine.hpp"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>

#include "platform/core/song_memory.hpp"

namespace morvink::stems {

namespace {

constexpr size_t kHalf = kSegment / 2;                // 171,990: the weight's peak
constexpr size_t kPadBefore = 1536;                   // mirrored samples before the segment
constexpr size_t kAccLength = kFrames * kHop + 7168;  // 351,232: the inverse transform's accumulator
// Forward frame t starts at sample 1024t - 1536 and is added back at accumulator position 1024(t +
// 2), so the two positions differ by 1536 + 2048 = 3584.
constexpr size_t kOutShift = kPadBefore + 2048;       // output sample s reads accumulator s + 3584
constexpr size_t kEnvelopeEnd = (kSegment + kHop - 1) / kHop * kHop + 3072 + 2048;
// The spectra of a group of frames, one after the other, each on a 64-byte
// boundary (as the plans' arrays are).
constexpr size_t kBinStride = 2056;
// These keep divisions finite where a weight, the song's spread or the summed window is zero or
// nearly so.
constexpr float kWeightFloor = 1e-8f, kSpreadFloor = 1e-8f, kEnvelopeFloor = 1e-11f;

// The period is 4096, not 4095: v[0] is 0, v[2048] is 1, and the last value does not return to 0.
const std::vector<float>& hann() {
  static const std::vector<float> w = [] {
    std::vector<float> v(kFft);
    for (size_t i = 0; i < kFft; ++i)
      v[i] = 0.5f - 0.5f * std::cos((static_cast<float>(i) * 6.2831855f) * (1.0f / 4096.0f));
    return v;
  }();
  return w;
}

// The squared window summed over the 340 frames of the inverse transform.
const std::vector<float>& envelope() {
  // The four frames beyond kFrames are two on each side that istft_channel never adds, so they
  // count as silent frames. The last one ends at 339 x 1024 + 4096 = 351,232, exactly kAccLength.
  static const std::vector<float> env = [] {
    const auto& w = hann();
    std::vector<float> e(kAccLength, 0.0f);
    for (size_t t = 0; t < kFrames + 4; ++t)
      for (size_t i = 0; i < kFft; ++i) e[t * kHop + i] += w[i] * w[i];
    return e;
  }();
  return env;
}

struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// FFTW_MEASURE overwrites the arrays it plans on, so planning uses throwaway ones. The plans are
// later executed on other arrays, which must be aligned like these; hence the fftwf_alloc buffers
// and the padded kBinStride.
const Plans& plans() {
  static std::once_flag once;
  static Plans p;
  std::call_once(once, [] {
    fftwf_make_planner_thread_safe();
    float* t = fftwf_alloc_real(kFft);
    fftwf_complex* f = fftwf_alloc_complex(kBinStride);
    p.forward = fftwf_plan_dft_r2c_1d(static_cast<int>(kFft), t, f, FFTW_MEASURE);
    p.inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(kFft), f, t, FFTW_MEASURE);
    fftwf_free(t);
    fftwf_free(f);
  });
  return p;
}

template <class T>
struct FftwFree {
  void operator()(T* p) const { fftwf_free(p); }
};
using RealBuffer = std::unique_ptr<float, FftwFree<float>>;
using ComplexBuffer = std::unique_ptr<fftwf_complex, FftwFree<fftwf_complex>>;

RealBuffer real_buffer(size_t n) {
  float* p = fftwf_alloc_real(n);
  // FFTW reports failure with null; throwing lets run_htdemucs_timed turn it into its
  // out-of-memory text.
  if (!p) throw std::bad_alloc();
  return RealBuffer(p);
}
ComplexBuffer complex_buffer(size_t n) {
  fftwf_complex* p = fftwf_alloc_complex(n);
  if (!p) throw std::bad_alloc();
  return ComplexBuffer(p);
}

// For length 5, -1 becomes 1 and 5 becomes 3; -7 first becomes 7, then 10 - 7 - 2 = 1. The loop
// handles positions more than one length outside. The length must be at least 2, or a position
// outside would never come inside.
int64_t reflect(int64_t i, int64_t length) {
  while (i < 0 || i >= length) {
    const int64_t m = i < 0 ? -i : i;
    i = m < length ? m : 2 * length - m - 2;
  }
  return i;
}

// The model's layout holds each plane bin by bin with the frames fastest;
// the transforms work frame by frame. Frames go through in groups of 16, so
// that one group's spectra stay in cache and each bin's 16 values fill one
// cache line of a plane.
constexpr size_t kGroup = 16;
static_assert(kFrames % kGroup == 0);

// Windows and transforms 16 frames at a time, then transposes them into the bin-major planes.
// `frames` must hold kGroup x kBinStride values and `time` kFft; both are overwritten.
void stft_channel(std::span<const float> x, float* re, float* im, fftwf_complex* frames, float* time) {
  const Plans& p = plans();
  const auto& w = hann();
  const auto length = static_cast<int64_t>(x.size());
  for (size_t u0 = 0; u0 < kFrames; u0 += kGroup) {
    for (size_t g = 0; g < kGroup; ++g) {
      const int64_t base = static_cast<int64_t>((u0 + g) * kHop) - static_cast<int64_t>(kPadBefore);
      // Only frames that reach past an end need mirroring. For a full segment these are 0, 1, 334
      // and 335; the others take the direct loop.
      if (base >= 0 && base + static_cast<int64_t>(kFft) <= length) {
        const float* s = x.data() + base;
        for (size_t i = 0; i < kFft; ++i) time[i] = s[i] * w[i];
      } else {
        for (size_t i = 0; i < kFft; ++i)
          time[i] = x[static_cast<size_t>(reflect(base + static_cast<int64_t>(i), length))] * w[i];
      }
      fftwf_execute_dft_r2c(p.forward, time, frames + g * kBinStride);
    }
    // The transform yields 2,049 bins, but the planes hold 2,048, so the topmost one is dropped
    // here.
    for (size_t b = 0; b < kBins; ++b) {
      float* r = re + b * kFrames + u0;
      float* m = im + b * kFrames + u0;
      for (size_t g = 0; g < kGroup; ++g) {
        // FFTW does not normalise, so a round trip multiplies by 4096; dividing by 64 here and
        // again in istft_channel cancels it.
        r[g] = frames[g * kBinStride + b][0] / 64.0f;
        m[g] = frames[g * kBinStride + b][1] / 64.0f;
      }
    }
  }
}

// Overlap-adds the windowed inverse frames into `acc`, then divides by the summed squared window
// to undo both windowings. `acc` must hold kAccLength values and is cleared first, so one scratch
// serves successive channels.
void istft_channel(const float* re, const float* im, std::span<float> out, fftwf_complex* frames, float* time,
                   std::vector<float>& acc) {
  const Plans& p = plans();
  const auto& w = hann();
  const auto& env = envelope();
  std::fill(acc.begin(), acc.end(), 0.0f);
  for (size_t u0 = 0; u0 < kFrames; u0 += kGroup) {
    for (size_t b = 0; b < kBins; ++b) {
      const float* r = re + b * kFrames + u0;
      const float* m = im + b * kFrames + u0;
      for (size_t g = 0; g < kGroup; ++g) {
        frames[g * kBinStride + b][0] = r[g];
        frames[g * kBinStride + b][1] = m[g];
      }
    }
    for (size_t g = 0; g < kGroup; ++g) {
      // The bin that the planes lack must be zeroed for each frame, because the scratch still
      // holds values from earlier transforms.
      frames[g * kBinStride + kBins][0] = 0.0f;
      frames[g * kBinStride + kBins][1] = 0.0f;
      fftwf_execute_dft_c2r(p.inverse, frames + g * kBinStride, time);
      float* a = acc.data() + (u0 + g + 2) * kHop;
      for (size_t i = 0; i < kFft; ++i) a[i] += time[i] * (1.0f / 64.0f) * w[i];
    }
  }
  for (size_t s = 0; s < out.size(); ++s) {
    const size_t q = s + kOutShift;
    out[s] = env[q] > kEnvelopeFloor && q < kEnvelopeEnd ? acc[q] / env[q] : 0.0f;
  }
}

// Scratch of the transforms, made once per call of the engine.
struct TransformScratch {
  ComplexBuffer frames = complex_buffer(kGroup * kBinStride);
  RealBuffer time = real_buffer(kFft);
  std::vector<float> acc = std::vector<float>(kAccLength);
};

// The calling thread's processor time since `t`, which moves on to now.
double since(double& t) {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  const double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  const double s = now - t;
  t = now;
  return s;
}

double wall_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// An empty string means the tensor is usable. One longer than needed passes, since only the
// leading values are read.
std::string output_check(const models::OutputTensor* t, std::string_view name, size_t needed) {
  if (!t) return "the model output `" + std::string(name) + "` is missing";
  if (t->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return "the model output `" + std::string(name) + "` is not a float tensor";
  if (t->elements() < needed)
    return "the model output `" + std::string(name) + "` holds " + std::to_string(t->elements()) +
           " values, fewer than the " + std::to_string(needed) + " it needs";
  return {};
}

}  // namespace

SegmentPlan plan_segments(size_t n) {
  static const std::vector<float> weight = [] {
    std::vector<float> w(kSegment);
    for (size_t j = 0; j < kSegment; ++j)
      w[j] = static_cast<float>(j < kHalf ? j + 1 : kSegment - j) / static_cast<float>(kHalf);
    return w;
  }();
  // Rounds up, with at least one segment even for an empty song: 257,985 frames give 1 segment and
  // 257,986 give 2.
  const size_t count = (std::max<size_t>(n, 1) + kStride - 1) / kStride;
  // The plan refers to the static weight table, so it may be copied or outlive this call without
  // dangling.
  SegmentPlan plan{{}, weight};
  plan.offsets.reserve(count);
  for (size_t i = 0; i < count; ++i) plan.offsets.push_back(i * kStride);
  return plan;
}

// Requires offset <= n, as the subtraction is unsigned. With n = 300,000, offset 257,985 leaves
// 42,015 frames, so pad is 301,965 / 2 = 150,982 and valid is 42,015.
SegmentCut cut_segment(size_t n, size_t offset) {
  const size_t remaining = n - offset;
  return {remaining <= kSegment ? (kSegment - remaining) / 2 : 0, std::min(remaining, kSegment)};
}

std::vector<float> reflect_pad(std::span<const float> signal, int64_t a, int64_t b) {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(b - a, 0)));
  const auto length = static_cast<int64_t>(signal.size());
  for (int64_t i = a; i < b; ++i) out.push_back(signal[static_cast<size_t>(reflect(i, length))]);
  return out;
}

void stft_segment(std::span<const float> left, std::span<const float> right, std::span<float> spectrum) {
  TransformScratch s;
  const size_t plane = kBins * kFrames;
  stft_channel(left, spectrum.data(), spectrum.data() + plane, s.frames.get(), s.time.get());
  stft_channel(right, spectrum.data() + 2 * plane, spectrum.data() + 3 * plane, s.frames.get(), s.time.get());
}

void istft_source(std::span<const float> planes, std::span<float> left, std::span<float> right) {
  TransformScratch s;
  const size_t plane = kBins * kFrames;
  istft_channel(planes.data(), planes.data() + plane, left, s.frames.get(), s.time.get(), s.acc);
  istft_channel(planes.data() + 2 * plane, planes.data() + 3 * plane, right, s.frames.get(), s.time.get(), s.acc);
}

// Tensors are found by name, so their order does not matter. The result holds only spans and must
// not be used after `outputs` is gone.
Result<ModelOutputs> check_outputs(const std::vector<models::OutputTensor>& outputs) {
  auto find = [&](std::string_view name) -> const models::OutputTensor* {
    for (const auto& t : outputs)
      if (t.name == name) return &t;
    return nullptr;
  };
  const models::OutputTensor* freq = find("freq");
  const models::OutputTensor* time = find("time");
  if (auto e = output_check(freq, "freq", kFreqValues); !e.empty()) return Err(e);
  if (auto e = output_check(time, "time", kTimeValues); !e.empty()) return Err(e);
  return ModelOutputs{freq->floats(), time->floats()};
}

Outcome run_htdemucs(StemSession& session, const StereoInput& input, const ProgressCallback& progress,
                     const std::filesystem::path& models_dir) {
  return run_htdemucs_timed(session, input, progress, models_dir, nullptr);
}

Outcome run_htdemucs_timed(StemSession& session, const StereoInput& input, const ProgressCallback& progress,
                           const std::filesystem::path& models_dir, EngineTimings* timings) try {
  EngineTimings local;
  EngineTimings& tm = timings ? *timings : local;
  double clock = 0;
  since(clock);
  const size_t n = input.frames();
  const auto& left = input.channels[0];
  const auto& right = input.channels[1];

  float sum = 0.0f;
  // Both channels share the mean and spread of their mono mix, which preserves the level balance
  // between them.
  for (size_t j = 0; j < n; ++j) sum += (left[j] + right[j]) * 0.5f;
  const float mean = sum / static_cast<float>(std::max<size_t>(n, 1));
  float squares = 0.0f;
  for (size_t j = 0; j < n; ++j) {
    const float d = (left[j] + right[j]) * 0.5f - mean;
    squares += d * d;
  }
  // Divides by n - 1; raising n to at least 2 avoids a division by zero for empty and one-frame
  // songs.
  const float variance = squares / static_cast<float>(std::max<size_t>(n, 2) - 1);
  const float spread = std::max(std::sqrt(variance), kSpreadFloor);
  // The song-length buffers come in prepared memory: faulting in their pages
  // one by one cost more than the arithmetic on them.
  std::array<std::vector<float>, 2> x;
  for (size_t c = 0; c < 2; ++c) {
    x[c] = song_vector<float>(n);
    const auto& ch = input.channels[c];
    for (size_t j = 0; j < n; ++j) x[c][j] = (ch[j] - mean) / spread;
  }

  const SegmentPlan plan = plan_segments(n);
  SeparatedSources acc;
  for (auto& source : acc.sources)
    for (auto& ch : source) ch = song_vector<float>(n);
  std::vector<float> weight_sum = song_vector<float>(n);
  std::vector<float> mix(2 * kSegment), spectrum(kSpecValues), f0(kSegment), f1(kSegment);
  TransformScratch scratch;
  tm.prepare_s += since(clock);

  const size_t count = plan.offsets.size();
  const size_t plane = kBins * kFrames;
  for (size_t i = 0; i < count; ++i) {
    if (!progress(static_cast<float>(i) / static_cast<float>(count))) return Cancelled{};
    // Restarts the clock so that time spent in the progress callback is not charged to a stage.
    since(clock);
    const size_t offset = plan.offsets[i];
    const SegmentCut cut = cut_segment(n, offset);
    for (size_t c = 0; c < 2; ++c) {
      float* seg = mix.data() + c * kSegment;
      // The buffer is reused, so anything the copy does not cover must be reset to silence.
      std::fill(seg, seg + kSegment, 0.0f);
      // Song positions offset - pad + j inside 0 ... n - 1.
      const size_t start = offset >= cut.pad ? 0 : cut.pad - offset;
      // The pad is filled with real neighbouring samples where the song has them. For n = 300,000
      // the second segment starts at 257,985 - 150,982 = 107,003 and copies 192,997 samples; the
      // rest stays zero.
      const size_t from = offset + start - cut.pad;
      const size_t take = std::min(kSegment - start, n - from);
      std::copy_n(x[c].data() + from, take, seg + start);
    }
    tm.tensors_s += since(clock);
    stft_channel({mix.data(), kSegment}, spectrum.data(), spectrum.data() + plane, scratch.frames.get(),
                 scratch.time.get());
    stft_channel({mix.data() + kSegment, kSegment}, spectrum.data() + 2 * plane, spectrum.data() + 3 * plane,
                 scratch.frames.get(), scratch.time.get());
    tm.stft_s += since(clock);

    std::lock_guard<std::mutex> held(session.lock);
    // Started after the lock is taken, so waiting for another separation is not counted. Wall time
    // also covers work done on other threads, which the thread clock used by since() cannot see.
    const double run_start = wall_now();
    auto outputs = session.run(mix, spectrum);
    tm.model_s += wall_now() - run_start;
    since(clock);
    if (!outputs) return outputs.error();
    // Reached only after a successful run, so a failed first run leaves the marker in place; a
    // failed removal does not stop the separation.
    if (i == 0 && !models_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove(models_dir / "intel-gpu-trial", ignored);
    }
    auto read = check_outputs(*outputs);
    if (!read) return read.error();
    tm.outputs_s += since(clock);
    for (size_t k = 0; k < 4; ++k) {
      const float* planes = read->freq.data() + k * kSpecValues;
      istft_channel(planes, planes + plane, f0, scratch.frames.get(), scratch.time.get(), scratch.acc);
      istft_channel(planes + 2 * plane, planes + 3 * plane, f1, scratch.frames.get(), scratch.time.get(), scratch.acc);
      tm.istft_s += since(clock);
      for (size_t c = 0; c < 2; ++c) {
        // Skipping cut.pad lines both model outputs up with the song frame at `offset`.
        const float* f = (c == 0 ? f0 : f1).data() + cut.pad;
        const float* t = read->time.data() + k * 2 * kSegment + c * kSegment + cut.pad;
        float* a = acc.sources[k][c].data() + offset;
        for (size_t j = 0; j < cut.valid; ++j) a[j] += (f[j] + t[j]) * plan.weight[j];
      }
      tm.overlap_s += since(clock);
    }
    float* ws = weight_sum.data() + offset;
    // The weights do not add up to 1 and must be summed: at frame 257,985 the first segment gives
    // 85,995 / 171,990 = 0.5 and the second only 1 / 171,990.
    for (size_t j = 0; j < cut.valid; ++j) ws[j] += plan.weight[j];
    tm.overlap_s += since(clock);
  }

  since(clock);
  // Undoes the normalisation. Each of the four sources gets a quarter of the mean, so that
  // together they restore it once.
  for (auto& source : acc.sources)
    for (auto& ch : source)
      for (size_t j = 0; j < n; ++j) ch[j] = mean * 0.25f + ch[j] / std::max(weight_sum[j], kWeightFloor) * spread;
  tm.overlap_s += since(clock);
  return acc;
} catch (const std::bad_alloc&) { return std::string("not enough memory to separate this song"); }

}  // namespace morvink::stems
