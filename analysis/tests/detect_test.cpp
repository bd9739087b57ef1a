/*
 * Checks the arithmetic around the models on inputs made in place: peak picking, activity regions,
 * the mel filterbank, resampling and the choice of a key class. No model is run. The last test
 * calls the whole key detector with a null runtime and a path that should not exist, which works
 * because short and silent songs are turned away before either is used.
 */
#include "analysis/detect.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/beats.hpp"
#include "analysis/models_input.hpp"
#include "analysis/signal.hpp"

using namespace morvink;
using namespace morvink::analysis;

// Peaks stand at frames 10, 35, … 985, which makes 40, and both neighbours of each stay inside the
// 1000 frames.
TEST(PickPeaks, LogitsEvery25FramesGive120Bpm) {
  std::vector<float> logits(1000, -1.0f);
  for (size_t f = 10; f < logits.size(); f += 25) {
    logits[f] = 4.0f;
    logits[f - 1] = logits[f + 1] = 2.0f;  // a shoulder is no peak
  }
  const auto frames = pick_peaks(logits);
  ASSERT_EQ(frames.size(), 40u);
  std::vector<float> t;
  for (size_t f : frames) t.push_back(static_cast<float>(f / kBeatFrameRate));
  EXPECT_EQ(estimate_bpm(t), 120.0);
  EXPECT_TRUE(pick_peaks(std::vector<float>(50, -0.5f)).empty());
}

// Frames are 10 ms. 24 ones leave 20 active frames, one too few; 25 leave 21. The mean also widens
// gaps by 4, so 16 zeros between runs count as 20 inactive frames and are bridged, while 26 count
// as 30 and split. In the last two cases the voice is still on at the end: 1.9 + 0.025 = 1.925 s,
// and 2.025 s is cut to 2.0.
TEST(ActivityRegions, ConfirmHoldAndPreRoll) {
  auto column = [](std::initializer_list<std::pair<size_t, size_t>> on, size_t n) {
    std::vector<float> c(n, 0.0f);
    for (auto [a, b] : on)
      for (size_t i = a; i < b; ++i) c[i] = 1.0f;
    return c;
  };
  using R = std::vector<std::pair<double, double>>;
  // With the 5-frame mean at threshold 1.0, a run of k ones is active for k − 4 frames.
  struct Case {
    const char* name;
    std::vector<float> col;
    R want;
  } cases[] = {
      {"20 active frames are not a voice", column({{100, 124}}, 300), {}},
      {"21 active frames are, with 20 frames of hold", column({{100, 125}}, 300), {{0.99, 1.45}}},
      {"a gap of 20 inactive frames is bridged", column({{100, 130}, {146, 190}}, 400), {{0.99, 2.1}}},
      {"a longer gap splits", column({{100, 130}, {156, 190}}, 400), {{0.99, 1.5}, {1.55, 2.1}}},
      {"a pre-roll stops at frame 0", column({{0, 40}}, 200), {{0.0, 0.6}}},
      {"a voice up to the last frame gets its 25 ms", column({{100, 190}}, 190), {{0.99, 1.925}}},
      {"but never past the slice", column({{100, 200}}, 200), {{0.99, 2.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(activity_regions(c.col, 1.0f, 2.0), c.want) << c.name;
}

TEST(MelFilterbank, EightyFiltersInBinOrder) {
  const auto& bank = mel_filterbank();
  ASSERT_EQ(bank.size(), 80u);
  for (const auto& f : bank)
    for (size_t i = 1; i < f.size(); ++i) EXPECT_LT(f[i - 1].first, f[i].first);
  // 399 samples are one short of a 400-sample window. With a step of 160, 16000 samples give 1 +
  // ⌊15600 / 160⌋ = 98 frames.
  EXPECT_EQ(log_mel_fbank(std::vector<float>(399, 1.0f)).size(), 0u);
  const auto frames = log_mel_fbank(std::vector<float>(16000, 0.0f));
  ASSERT_EQ(frames.size(), 98u * 80u);
  // Silence gives the logarithm of the floor, ln(2^-23), rather than minus infinity.
  EXPECT_FLOAT_EQ(frames[0], -15.942385f);
}

TEST(Resample, SameRateKeepsATone) {
  audio::DecodedAudio song;
  song.rate = 16000;
  for (int i = 0; i < 16000; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
    song.samples.push_back(v);
    song.samples.push_back(v);
  }
  const auto same = resample_mono(song, 16000);
  ASSERT_EQ(same.size(), 16000u);
  // Equal rates still pass through the low-pass, hence a tolerance. Mono sample 8000 is the pair
  // that starts at interleaved index 16000.
  EXPECT_NEAR(same[8000], song.samples[16000], 0.02);
  EXPECT_EQ(resample_mono(song, 8000).size(), 8000u);
  EXPECT_EQ(vocal_input(song)[4000], std::round(same[4000] * 32768.0f));
}

TEST(Key, ClassesAndTheBestScore) {
  EXPECT_EQ(key_of_class(13).pitch_class, 0);
  EXPECT_EQ(key_of_class(13).mode, "minor");
  EXPECT_EQ(key_of_class(0).pitch_class, 9);
  EXPECT_EQ(key_of_class(0).mode, "major");
  std::vector<float> tie(24, 0.0f);
  tie[3] = tie[15] = 2.0f;
  // Of two equal scores the later class wins.
  EXPECT_EQ(best_key_class(tie), 15u);
  // Scores past the table's 24 classes never win.
  std::vector<float> longer(30, 0.0f);
  longer[5] = 1.0f;
  longer[27] = 9.0f;
  EXPECT_EQ(best_key_class(longer), 5u);
  EXPECT_EQ(best_key_class({}), std::nullopt);
}

TEST(Key, ShortOrSilentSongsLoadNoModel) {
  audio::DecodedAudio short_song;
  short_song.rate = 22050;
  short_song.samples.assign(2 * 220279, 0.3f);  // 9.99 s
  audio::DecodedAudio silent;
  silent.rate = 22050;
  silent.samples.assign(2 * 300000, 0.0f);
  for (const auto* song : {&short_song, &silent}) {
    // The 9.99 s song is too short and the 13.6 s one is long enough but silent, so each is
    // refused for its own reason.
    auto key = detect_key(nullptr, "/nonexistent/skey-v1.onnx", *song);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_FALSE(*key);
  }
}
