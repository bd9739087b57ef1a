// The output lead: how it grows on glitches and stalls and steps back after
// a quiet stretch (a table of looks), and the watch that applies it to open
// streams of the scripted host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/io/lead.hpp"
#include "audio/io/output.hpp"
#include "audio/io/testing/fake_rig.hpp"
#include "platform/audio/testing/fake_host.hpp"

using namespace morvink;
using namespace morvink::audio;
using dev::SampleFormat;
using test::device;
using test::FakeRig;

namespace {

using namespace std::chrono_literals;

struct Look {
  double at;                                    // s
  uint64_t glitches;                            // counted so far
  uint64_t stall_us;                            // the longest stall since the previous look
  int lead;                                     // the lead after the look, -1: unchanged
  uint32_t ring_low = EngineStats::kNoRingLow;  // the fewest frames a callback left
};

// Plays `looks` to a fresh governor at 48 kHz with 256-frame callbacks;
// `near_misses`: every raise is a near miss (no glitch is counted).
void play(const std::vector<Look>& looks, bool near_misses) {
  LeadGovernor g(48000);
  EXPECT_EQ(g.lead(), 256u);
  for (const auto& l : looks) {
    SCOPED_TRACE(l.at);
    const uint32_t before = g.lead();
    auto change = g.look(l.at, l.glitches, l.stall_us, 256, l.ring_low);
    if (l.lead < 0) {
      EXPECT_FALSE(change) << "changed to " << change->lead;
      EXPECT_EQ(g.lead(), before);
    } else {
      ASSERT_TRUE(change);
      EXPECT_EQ(change->lead, static_cast<uint32_t>(l.lead));
      EXPECT_EQ(change->raised, change->lead > before);
      EXPECT_EQ(change->near_miss, near_misses && change->raised);
      EXPECT_EQ(g.lead(), change->lead);
    }
  }
}

TEST(LeadGovernor, GrowsOnGlitchesAndStepsBackWhenQuiet) {
  struct Case {
    const char* name;
    std::vector<Look> looks;
  } cases[] = {
      {"a steady machine stays at the floor",
       {{0, 0, 5400, -1}, {30, 0, 5400, -1}, {61, 0, 5400, -1}, {200, 0, 6000, -1}}},
      {"a glitch doubles the lead", {{0, 0, 5400, -1}, {1, 1, 5400, 512}, {1.05, 1, 5400, -1}}},
      {"glitches already counted at the start are not new", {{0, 4, 5400, -1}, {1, 4, 5400, -1}}},
      // 40 ms at 48 kHz drains 1920 frames: 1664 beyond the callback, plus
      // half a block, in whole blocks.
      {"a long stall behind a glitch is covered", {{0, 0, 5400, -1}, {1, 1, 40000, 1792}}},
      {"a stall timed just after the glitch still counts",
       {{0, 0, 5400, -1}, {1, 1, 5400, 512}, {1.5, 1, 60000, 2816}, {2.6, 1, 30000, -1}}},
      {"a stall without a glitch well inside the lead is not answered",
       {{0, 0, 5400, -1}, {1, 0, 7800, -1}, {2, 0, 8400, -1}}},
      {"the ceiling holds", {{0, 0, 5400, -1}, {1, 1, 900000, static_cast<int>(kMaxLead)}}},
      {"a quiet minute halves the lead",
       {{0, 0, 5400, -1},
        {1, 1, 5400, 512},
        {2, 2, 5400, 1024},
        {50, 2, 5400, -1},
        {62.1, 2, 5400, 512},
        {100, 2, 5400, -1},
        {122.2, 2, 5400, 256},
        {300, 2, 5400, -1}}},
      {"but not below what the stalls of the stretch needed",
       {{0, 0, 5400, -1}, {1, 1, 80000, 3840}, {30, 1, 40000, -1}, {62.1, 1, 5400, 3328}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    play(c.looks, false);
  }
}

// Without a glitch: a stall or a ring low within the margin of the lead
// raises it before a gap is heard, and the step back keeps its need.
TEST(LeadGovernor, RisesOnANearMiss) {
  constexpr uint32_t kNone = EngineStats::kNoRingLow;
  struct Case {
    const char* name;
    std::vector<Look> looks;
  } cases[] = {
      // 9 ms drains 432 frames, 176 of the 256-frame lead beyond the
      // callback (69 %): twice that, in whole blocks.
      {"a stall taking most of the lead", {{0, 0, 5400, -1}, {1, 0, 9000, 512}}},
      {"a stall taking half the lead is inside the margin", {{0, 0, 5400, -1}, {1, 0, 8000, -1}}},
      {"the ring falling below a quarter of the lead", {{0, 0, 5400, -1}, {1, 0, 5400, 512, 32}}},
      {"the ring keeping a quarter", {{0, 0, 5400, -1}, {1, 0, 5400, -1, 64}, {2, 0, 5400, -1, 256}}},
      // 30 ms takes 1184 frames of 256: 2368 in whole blocks.
      {"a long stall is covered twice over", {{0, 0, 5400, -1}, {1, 0, 30000, 2560}, {1.05, 0, 30000, -1}}},
      {"a near miss at the raised lead raises it again", {{0, 0, 5400, -1}, {1, 0, 9000, 512}, {2, 0, 5400, 1024, 64}}},
      {"the ceiling holds", {{0, 0, 5400, -1}, {1, 0, 900000, static_cast<int>(kMaxLead)}}},
      // The raise at 1 s starts a quiet stretch; its need holds for two.
      {"the step back keeps what a recent near miss needed",
       {{0, 0, 5400, -1}, {1, 0, 30000, 2560}, {61.1, 0, 5400, -1}, {121.2, 0, 5400, 1280}}},
      // 20 ms took 704 frames: inside 2560's margin, not inside 1280's.
      {"and what the stretch's stalls took, with the margin",
       {{0, 0, 5400, -1}, {1, 0, 30000, 2560}, {61.1, 0, 5400, -1}, {100, 0, 20000, -1}, {121.2, 0, 5400, 1536}}},
      {"an idle machine with an unread ring stays at the floor",
       {{0, 0, 5400, -1, kNone}, {30, 0, 5600, -1, 256}, {90, 0, 5400, -1, kNone}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    play(c.looks, true);
  }
}

TEST(LeadGovernor, SaysWhy) {
  LeadGovernor g(48000);
  g.look(0, 0, 0, 256);
  auto up = g.look(1, 2, 27300, 256);
  ASSERT_TRUE(up);
  EXPECT_EQ(g.describe(*up), "output lead 1280 frames (26.7 ms): 2 glitches, the longest stall 27.3 ms");
  auto after = g.look(1.5, 2, 60000, 256);
  ASSERT_TRUE(after);
  EXPECT_EQ(g.describe(*after), "output lead 2816 frames (58.7 ms): a stall of 60.0 ms just after a glitch");
  auto down = g.look(70.2, 2, 5000, 256);
  ASSERT_TRUE(down);
  EXPECT_EQ(g.describe(*down), "output lead 1536 frames (32.0 ms): no glitch in 69 s, the longest stall 5.0 ms");

  LeadGovernor near(48000);
  near.look(0, 0, 0, 256);
  auto ring = near.look(1, 0, 5400, 256, 32);
  ASSERT_TRUE(ring);
  EXPECT_EQ(near.describe(*ring), "output lead 512 frames (10.7 ms): a near miss, the ring fell to 32 frames");
  auto stall = near.look(2, 0, 13000, 256);
  ASSERT_TRUE(stall);
  EXPECT_EQ(near.describe(*stall), "output lead 768 frames (16.0 ms): a near miss, a stall of 13.0 ms");
}

TEST(LeadWatch, RaisesTheLeadAndTheStreamsCushionOnAStreamError) {
  // Devices that call back only when the test pumps them: no glitch but
  // the one raised.
  FakeRig rig(
      {device("main", 2, 48000, SampleFormat::F32, false), device("phones", 2, 48000, SampleFormat::F32, false)},
      "main");
  auto engine = new_audio_engine();
  ASSERT_TRUE(start_audio(engine, std::string("alsa:main"), std::string("alsa:phones")).ok());
  ASSERT_TRUE(engine.watch);
  auto m = rig.alsa->last_stream("main"), h = rig.alsa->last_stream("phones");
  ASSERT_TRUE(m && h);
  EXPECT_EQ(engine.stats->lead_frames.load(), 256u);
  EXPECT_EQ(m->cushion(), 512u);

  testing::internal::CaptureStderr();
  m->raise_error("output underrun");
  for (int i = 0; i < 200 && engine.stats->lead_frames.load() == 256; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the change reaches the streams
  stop_audio_outputs(engine);
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(engine.stats->glitches(), 1u);
  const uint32_t lead = engine.stats->lead_frames.load();
  EXPECT_GE(lead, 512u) << "at least doubled";
  EXPECT_EQ(lead % kBlockFrames, 0u);
  EXPECT_EQ(m->cushion(), kBlockFrames + lead);
  EXPECT_EQ(h->cushion(), kBlockFrames + lead);
  EXPECT_NE(said.find("[audio] output lead " + std::to_string(lead) + " frames"), std::string::npos) << said;
  EXPECT_NE(said.find("1 glitch, the longest stall"), std::string::npos) << said;
}

TEST(LeadWatch, IsNotStartedWhenTheEngineHoldsTheLead) {
  FakeRig rig({device("main", 2, 48000, SampleFormat::F32, false)}, "main");
  auto engine = new_audio_engine();
  engine.output_lead = 768;
  ASSERT_TRUE(start_audio(engine, std::string("alsa:main"), std::nullopt).ok());
  EXPECT_FALSE(engine.watch);
  auto m = rig.alsa->last_stream("main");
  ASSERT_TRUE(m);
  m->raise_error("output underrun");
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(engine.stats->lead_frames.load(), 768u);
  EXPECT_EQ(m->cushion(), 256u + 768u);
  stop_audio_outputs(engine);
}

}  // namespace
