// The separation engine with scripted sessions: the segment plan, the
// transforms against their definitions, the blend, progress, cancel and
// failures.
#include "stems/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::stems;

namespace {

// Builds an output as the engine receives it: raw bytes under a name and a type. The shape is one
// flat dimension, and the bytes are always floats, so passing DOUBLE changes only the label.
models::OutputTensor tensor(std::string name, std::vector<float> values,
                            ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
  models::OutputTensor t;
  t.name = std::move(name);
  t.type = type;
  t.shape = {static_cast<int64_t>(values.size())};
  t.bytes.resize(values.size() * sizeof(float));
  std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
  return t;
}

// A session whose time branch gives source k the mix times 0.1 (k + 1) and
// whose frequency branch is silent; it counts its runs.
struct ScriptedSession {
  StemSession session;
  int runs = 0;
  ScriptedSession() {
    // The lambda holds this, so a ScriptedSession must stay at the address where it was built.
    session.run = [this](std::span<const float> mix,
                         std::span<const float>) -> Result<std::vector<models::OutputTensor>> {
      ++runs;
      // Sources lie one after another, each with kSegment samples of channel 0, then kSegment of
      // channel 1, the same order as in mix. The factors 0.1, 0.2, 0.3 and 0.4 add up to 1, so the
      // four sources sum to the mix.
      std::vector<float> time(kTimeValues);
      for (size_t k = 0; k < 4; ++k)
        for (size_t j = 0; j < 2 * kSegment; ++j)
          time[k * 2 * kSegment + j] = 0.1f * static_cast<float>(k + 1) * mix[j];
      std::vector<models::OutputTensor> out;
      out.push_back(tensor("freq", std::vector<float>(kFreqValues, 0.0f)));
      out.push_back(tensor("time", std::move(time)));
      return out;
    };
  }
};

// The fixed seed repeats the same samples, between -0.4 and 0.6, in every run. Both channels draw
// from one generator in turn, so they differ.
StereoInput noise(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  StereoInput in;
  for (auto& ch : in.channels) {
    ch.resize(n);
    for (float& v : ch) v = d(rng) + 0.1f;
  }
  return in;
}

}  // namespace

TEST(SegmentPlan, RunsPadsAndWeights) {
  // With a stride of 257985 and a segment of 343980, n samples take n / stride runs rounded up, at
  // least one. The pad is half the unfilled room, rounded down: for n = 257986 the second segment
  // holds 1 sample, so its pad is (343980 - 1) / 2 = 171989.
  struct Case {
    size_t n;
    size_t runs;
    std::vector<size_t> pads;
  } cases[] = {
      {0, 1, {171990}}, {1, 1, {171989}}, {257985, 1, {42997}}, {257986, 2, {42997, 171989}}, {343980, 2, {0, 128992}},
  };
  for (const Case& c : cases) {
    const SegmentPlan plan = plan_segments(c.n);
    ASSERT_EQ(plan.offsets.size(), c.runs) << c.n;
    size_t covered = 0;
    for (size_t i = 0; i < c.runs; ++i) {
      EXPECT_EQ(plan.offsets[i], i * kStride);
      const SegmentCut cut = cut_segment(c.n, plan.offsets[i]);
      EXPECT_EQ(cut.pad, c.pads[i]) << c.n << " segment " << i;
      // Segments overlap, so coverage is the furthest end reached, not a sum of lengths.
      covered = std::max(covered, plan.offsets[i] + cut.valid);
    }
    EXPECT_EQ(covered, c.n);
  }
  const auto& w = plan_segments(1).weight;
  ASSERT_EQ(w.size(), kSegment);
  // The weight is a triangle: it climbs in steps of 1/171990 to 1 at the two middle samples and
  // falls the same way, so it is above zero even at both ends.
  EXPECT_FLOAT_EQ(w[0], 1.0f / 171990.0f);
  EXPECT_EQ(w[171989], 1.0f);
  EXPECT_EQ(w[171990], 1.0f);
  EXPECT_FLOAT_EQ(w[kSegment - 1], 1.0f / 171990.0f);
}

TEST(Transforms, ReflectAndTheSpectrumFollowTheirDefinitions) {
  const std::vector<float> s{10, 11, 12, 13};
  // Positions -3 up to but not including 7 are read from a mirror that does not repeat the edge
  // sample: -1 gives s[1] = 11, 4 gives s[2] = 12 and 6 gives s[0] = 10.
  EXPECT_EQ(reflect_pad(s, -3, 7), (std::vector<float>{13, 12, 11, 10, 11, 12, 13, 12, 11, 10}));

  StereoInput seg = noise(kSegment, 3);
  std::vector<float> spectrum(kSpecValues);
  stft_segment(seg.channels[0], seg.channels[1], spectrum);
  // One frame of each channel against the unnormalised DFT of the
  // reflect-padded, windowed samples (frame 0 reaches into the mirror).
  for (size_t c : {0u, 1u})
    for (size_t u : {0u, 100u, 335u}) {
      std::vector<double> frame(kFft);
      for (size_t i = 0; i < kFft; ++i) {
        // Asks for one padded sample at a time; frame u starts 1536 samples before u * kHop.
        const auto p = reflect_pad(seg.channels[c], static_cast<int64_t>(u * kHop + i) - 1536,
                                   static_cast<int64_t>(u * kHop + i) - 1535)[0];
        const float w = 0.5f - 0.5f * std::cos((static_cast<float>(i) * 6.2831855f) * (1.0f / 4096.0f));
        frame[i] = static_cast<double>(p * w);
      }
      for (size_t b : {0u, 37u, 2047u}) {
        std::complex<double> x = 0;
        // The product b * t is reduced modulo kFft first, which keeps the angle within one turn
        // and its sine and cosine accurate.
        for (size_t t = 0; t < kFft; ++t) x += frame[t] * std::polar(1.0, -2.0 * M_PI * double(b * t % kFft) / kFft);
        // Each channel has a real plane, then an imaginary one, with the frame index running
        // fastest; the factor 1/64 is 1/sqrt(4096).
        EXPECT_NEAR(spectrum[((2 * c) * kBins + b) * kFrames + u], x.real() / 64, 2e-3) << c << " " << u << " " << b;
        EXPECT_NEAR(spectrum[((2 * c + 1) * kBins + b) * kFrames + u], x.imag() / 64, 2e-3)
            << c << " " << u << " " << b;
      }
    }
  // The inverse gives a band-limited segment back, away from the first and
  // last 1,536 samples, where the all-zero frames around the data frames
  // count in the window envelope.
  StereoInput tones;
  for (size_t c = 0; c < 2; ++c) {
    tones.channels[c].resize(kSegment);
    for (size_t j = 0; j < kSegment; ++j)
      tones.channels[c][j] = 0.3f * std::sin(0.01f * j * (c + 1)) + 0.2f * std::sin(0.37f * j + c);
  }
  stft_segment(tones.channels[0], tones.channels[1], spectrum);
  std::vector<float> left(kSegment), right(kSegment);
  istft_source(spectrum, left, right);
  double worst = 0;
  for (size_t j = 1536; j < kSegment - 1536; ++j)
    worst = std::max(
        {worst, std::fabs(double(left[j]) - tones.channels[0][j]), std::fabs(double(right[j]) - tones.channels[1][j])});
  EXPECT_LT(worst, 1e-5);
}

TEST(Engine, SourcesSumToTheSongAtEveryLength) {
  // An empty song, one sample, the longest song that takes one run, the shortest that takes two,
  // and one exactly a segment long, which still takes two.
  for (size_t n : {size_t{0}, size_t{1}, size_t{257985}, size_t{257986}, size_t{343980}}) {
    ScriptedSession s;
    const StereoInput in = noise(n);
    std::vector<float> seen;
    Outcome out = run_htdemucs(s.session, in, [&](float f) {
      seen.push_back(f);
      return true;
    });
    ASSERT_TRUE(std::holds_alternative<SeparatedSources>(out)) << n;
    const auto& src = std::get<SeparatedSources>(out).sources;
    const size_t runs = plan_segments(n).offsets.size();
    EXPECT_EQ(s.runs, static_cast<int>(runs));
    ASSERT_EQ(seen.size(), runs);
    // Progress is i / runs, so two runs report 0 and 0.5 and the callback never sees 1. An empty
    // song still gets one run and one report of 0.
    for (size_t i = 0; i < runs; ++i) EXPECT_EQ(seen[i], static_cast<float>(i) / static_cast<float>(runs));
    for (size_t c = 0; c < 2; ++c) {
      for (const auto& source : src) ASSERT_EQ(source[c].size(), n);
      for (size_t j = 0; j < n; ++j) {
        const float sum = src[0][c][j] + src[1][c][j] + src[2][c][j] + src[3][c][j];
        ASSERT_NEAR(sum, in.channels[c][j], 1e-5) << n << " " << c << " " << j;
      }
    }
  }
}

TEST(Engine, CancelStopsBeforeTheNextRunAndTheMarkerGoesAfterTheFirst) {
  morvink::testing::TempDir dir;
  std::ofstream(dir / "intel-gpu-trial") << "x";
  ScriptedSession s;
  int calls = 0;
  // 600000 samples need three segments. The first callback returns true and lets one run happen;
  // the second returns false, which ends the job with two segments left.
  Outcome out = run_htdemucs(
      s.session, noise(600000), [&](float) { return ++calls < 2; }, dir.path());
  EXPECT_TRUE(std::holds_alternative<Cancelled>(out));
  EXPECT_EQ(s.runs, 1);
  // The marker is gone although the job was cancelled, so its removal cannot wait for the last
  // segment.
  EXPECT_FALSE(std::filesystem::exists(dir / "intel-gpu-trial"));
}

TEST(Engine, ScriptedFailuresEndTheRunWithTheirText) {
  struct Case {
    const char* what;
    std::function<std::vector<models::OutputTensor>()> outputs;  // empty: the run fails
    std::string error;
  } cases[] = {
      {"run fails", nullptr, "boom"},
      {"freq missing",
       [] { return std::vector<models::OutputTensor>{tensor("time", std::vector<float>(kTimeValues))}; },
       "the model output `freq` is missing"},
      {"freq short",
       [] {
         return std::vector<models::OutputTensor>{tensor("freq", std::vector<float>(1000)),
                                                  tensor("time", std::vector<float>(kTimeValues))};
       },
       "the model output `freq` holds 1000 values, fewer than the 11010048 it needs"},
      {"time short",
       [] {
         // One value short of 4 sources x 2 channels x 343980 samples = 2751840.
         return std::vector<models::OutputTensor>{tensor("freq", std::vector<float>(kFreqValues)),
                                                  tensor("time", std::vector<float>(kTimeValues - 1))};
       },
       "the model output `time` holds 2751839 values, fewer than the 2751840 it needs"},
      {"time not float",
       [] {
         return std::vector<models::OutputTensor>{
             tensor("freq", std::vector<float>(kFreqValues)),
             tensor("time", std::vector<float>(kTimeValues), ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE)};
       },
       "the model output `time` is not a float tensor"},
  };
  for (const Case& c : cases) {
    StemSession session;
    session.run = [&](std::span<const float>, std::span<const float>) -> Result<std::vector<models::OutputTensor>> {
      // An empty std::function tests false, and calling it would throw, so the failing run is told
      // apart first.
      if (!c.outputs) return Err("boom");
      return c.outputs();
    };
    Outcome out = run_htdemucs(session, noise(1000), [](float) { return true; });
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.what;
    EXPECT_EQ(std::get<std::string>(out), c.error) << c.what;
    EXPECT_TRUE(session.lock.try_lock()) << c.what << ": the session's lock is released";
    // The successful try_lock now owns the mutex, which must be released before session is
    // destroyed at the end of this turn.
    session.lock.unlock();
  }
}
