/*
 * Checks where hot cues land and how a finished record is written, with songs simple enough to
 * work out by hand. The cue cases pass an even row of downbeats and a low band built sample by
 * sample, then compare labels and times in order. The record case fills a few values and compares
 * the complete JSON text.
 */
#include "analysis/record.hpp"

#include <gtest/gtest.h>

using namespace morvink::analysis;

namespace {

// `last` is included when a step lands on it: downbeats(2000, 78000) gives 40 entries, 0 to 78000.
// `step` must be above zero or the loop never ends.
std::vector<int64_t> downbeats(int64_t step, int64_t last) {
  std::vector<int64_t> d;
  for (int64_t t = 0; t <= last; t += step) d.push_back(t);
  return d;
}

std::vector<HotCue> cues(std::initializer_list<std::pair<const char*, int64_t>> l) {
  std::vector<HotCue> out;
  for (auto [label, ms] : l) out.push_back({label, ms});
  return out;
}

}  // namespace

TEST(HotCues, FlatBandAndAVocalRegion) {
  const uint32_t rate = 100;
  const std::vector<float> flat(8000, 0.3f);
  const auto d = downbeats(2000, 78000);
  struct Case {
    const char* name;
    std::vector<VocalRegion> vocals;
    std::vector<HotCue> want;
  } cases[] = {
      {"no vocals", {}, cues({{"Start", 0}, {"Outro", 16000}, {"Mix in", 32000}, {"Mix out", 48000}})},
      {"a vocal region",
       {{10100, 13200}},
       cues({{"Start", 0}, {"Vocal", 10000}, {"Mix in", 32000}, {"Mix out", 48000}})},
      {"exactly 2000 ms is too short",
       {{10100, 12100}},
       cues({{"Start", 0}, {"Outro", 16000}, {"Mix in", 32000}, {"Mix out", 48000}})},
  };
  // The region from 10100 to 13200 lasts 3100 ms and gets its cue at 10000, on the downbeat before
  // it. The one from 10100 to 12100 lasts exactly 2000 ms, so the list is the same as without
  // vocals.
  for (const Case& c : cases) EXPECT_EQ(place_hot_cues(d, c.vocals, flat, rate, 80000), c.want) << c.name;
}

TEST(HotCues, FifteenDownbeatsGiveNone) {
  // 0 to 28000 in steps of 2000 makes 15 downbeats.
  EXPECT_TRUE(place_hot_cues(downbeats(2000, 28000), {}, std::vector<float>(3000, 0.3f), 100, 30000).empty());
}

TEST(HotCues, ADropAndABreakdownInTheLowBand) {
  // 64 bars of 2 s at 100 Hz: quiet, loud from bar 16, quiet from bar 32,
  // loud again (a little less) from bar 40. The drop at bar 16 shares its
  // place with "Mix in", which was added first and stays; the outro falls
  // on the breakdown and goes the same way.
  const uint32_t rate = 100;
  std::vector<float> low(128 * 100, 0.1f);
  // Sample 3200 at 100 Hz is 32 s, the start of bar 16; the loud part ends at 64 s, and the next
  // begins at sample 8000, or 80 s.
  for (size_t i = 3200; i < 6400; ++i) low[i] = 1.0f;
  for (size_t i = 8000; i < low.size(); ++i) low[i] = 0.8f;
  const auto got = place_hot_cues(downbeats(2000, 126000), {}, low, rate, 128000);
  std::vector<std::string> labels;
  for (const auto& c : got) labels.push_back(c.label + "@" + std::to_string(c.ms));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Start@0", "Mix in@32000", "Breakdown@64000", "Drop 2@80000", "Mix out@96000"}));
}

TEST(Record, MembersInByteOrder) {
  AnalysisValues v;
  v.id = "local:7";
  v.duration_ms = 10000;
  v.audio_end_ms = 9950;
  v.beats_ms = {0, 500};
  v.vocal_regions = {{100, 2500}};
  v.hot_cues = cues({{"Start", 0}});
  v.bpm = 128.0;
  // Members left unset show up as null, 0 or an empty list, and the id comes out as audioHash. A
  // renamed, added or reordered key breaks this match.
  EXPECT_EQ(build_record(v).dump(),
            R"({"audioEndMs":9950,"audioStartMs":0,"beatsMs":[0,500],"downbeatsMs":[],"durationMs":10000,)"
            R"("features":{"analysisVersion":2,"audioHash":"local:7","bpm":128.0,"energy":null,)"
            R"("integratedLufs":null,"keyMode":null,"keyPitchClass":null,"sourceGeneration":0,"truePeakDbtp":null},)"
            R"("hotCues":[{"label":"Start","ms":0}],"tempoRegions":null,"transitionWindows":null,)"
            R"("vocalRegions":[{"endMs":2500,"startMs":100}]})");
}
