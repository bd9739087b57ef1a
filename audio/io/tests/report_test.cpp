// The status snapshot on a real engine (no outputs needed).
#include <gtest/gtest.h>

#include "audio/io/report.hpp"

using namespace morvink;
using namespace morvink::audio;

namespace {

TEST(Status, SnapshotBeforeAnyOutput) {
  auto engine = new_audio_engine();
  auto st = audio_status_snapshot(engine);
  auto j = st.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.members()) keys.push_back(k);
  // Comparing vectors checks the order as well as the names, so a key that is added, dropped or
  // moved fails here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"positions", "playing", "master_rate", "headset_rate", "master_reported_ms",
                                      "headset_reported_ms", "master_callback_frames", "headset_callback_frames",
                                      "master_callbacks", "stream_errors", "headset_underruns", "master_underruns",
                                      "rendered_blocks", "key_lock_latency_ms", "output_latency_ms", "glitches"}));
  EXPECT_EQ(st.output_latency_ms, 0.0) << "nothing rendered yet";
  EXPECT_EQ(st.master_rate, 48000u);
  // Without a headset output the key is still present and holds null.
  EXPECT_TRUE(j.find("headset_rate")->is_null());
  // The counters are unsigned, so one comparison of their sum stands in for three.
  EXPECT_EQ(st.master_callbacks + st.rendered_blocks + st.stream_errors, 0u);
  EXPECT_GE(st.key_lock_latency_ms, 0.0);
  // A poisoned mixer lock still answers, with the start values.
  engine.mixer->set_poisoned(true);
  auto p = audio_status_snapshot(engine);
  EXPECT_EQ(p.master_rate, 48000u);
  // The key-lock latency falls back to 0 while the lock is poisoned, although the engine itself is
  // unchanged; the master rate still reads 48000.
  EXPECT_EQ(p.key_lock_latency_ms, 0.0);
  engine.mixer->set_poisoned(false);
}

}  // namespace
