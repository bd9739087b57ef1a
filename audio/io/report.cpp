/*
 * Turns the playback state held in shared atomics into two kinds of record that can be written as
 * JSON. The meter loop periodically takes a MeterReport from the ReportBlock, compares it with the
 * last one sent and passes it to the channel if it differs. The status snapshot reads the same
 * block's positions along with the engine's counters, but leaves the peaks alone, so a status
 * request cannot steal a peak from the meters.
 */
#include "audio/io/report.hpp"

#include <chrono>
#include <thread>

#include "platform/core/threads.hpp"

namespace morvink::audio {

// Exact comparison without a tolerance: the smallest movement of a position counts as a change,
// and a NaN in any compared field makes every pass send.
bool MeterReport::same_as(const MeterReport& o) const {
  for (size_t d = 0; d < kDeckCount; ++d) {
    const auto& a = decks[d];
    const auto& b = o.decks[d];
    if (!(a.position == b.position && a.seq == b.seq && a.ended_seq == b.ended_seq && a.peak == b.peak &&
          a.pre_peak == b.pre_peak))
      return false;
  }
  return master_peak == o.master_peak;
}

json::Value MeterReport::to_json() const {
  json::Array list;
  for (const auto& d : decks)
    list.push_back(json::Value::object({{"position", d.position},
                                        {"seq", d.seq},
                                        {"ended_seq", d.ended_seq},
                                        {"peak", d.peak},
                                        {"pre_peak", d.pre_peak}}));
  return json::Value::object({{"decks", json::Value(std::move(list))}, {"master_peak", master_peak}});
}

// Decks 0 and 1 are written out by index, so a change of kDeckCount needs an edit here too. An
// absent headset rate becomes a default json::Value, which keeps the key present.
json::Value AudioStatus::to_json() const {
  return json::Value::object({
      {"positions", json::Value(json::Array{positions[0], positions[1]})},
      {"playing", json::Value(json::Array{playing[0], playing[1]})},
      {"master_rate", master_rate},
      {"headset_rate", headset_rate ? json::Value(*headset_rate) : json::Value()},
      {"master_reported_ms", master_reported_ms},
      {"headset_reported_ms", headset_reported_ms},
      {"master_callback_frames", master_callback_frames},
      {"headset_callback_frames", headset_callback_frames},
      {"master_callbacks", master_callbacks},
      {"stream_errors", stream_errors},
      {"headset_underruns", headset_underruns},
      {"master_underruns", master_underruns},
      {"rendered_blocks", rendered_blocks},
      {"key_lock_latency_ms", key_lock_latency_ms},
      {"output_latency_ms", output_latency_ms},
      {"glitches", glitches},
  });
}

// Taking a peak resets it, so two concurrent callers would split the peaks between them. The loads
// are relaxed and separate: one report may mix values from neighbouring render updates.
MeterReport take_meter_report(ReportBlock& block) {
  MeterReport r;
  for (size_t d = 0; d < kDeckCount; ++d) {
    auto& s = block.decks[d];
    r.decks[d].position = s.position.load(std::memory_order_relaxed);
    r.decks[d].seq = s.seq.load(std::memory_order_relaxed);
    r.decks[d].ended_seq = s.ended_seq.load(std::memory_order_relaxed);
    r.decks[d].peak = ReportBlock::take(s.peak);
    r.decks[d].pre_peak = ReportBlock::take(s.pre_peak);
  }
  r.master_peak = ReportBlock::take(block.master_peak);
  return r;
}

AudioStatus audio_status_snapshot(AudioEngine& engine) {
  // Only atomics and what the control side owns: the mixer lock stays the
  // render thread's, so a status read never costs a silent block.
  AudioStatus st;
  st.master_rate = engine.sample_rate;
  for (size_t d = 0; d < kDeckCount; ++d) {
    st.positions[d] = engine.report->decks[d].position.load(std::memory_order_relaxed);
    st.playing[d] = engine.report->decks[d].playing.load(std::memory_order_relaxed);
  }
  st.headset_rate = engine.headset_rate;
  const EngineStats& s = *engine.stats;
  // Stored in microseconds: 5400 becomes 5.4 ms.
  st.master_reported_ms = s.master_reported_us.load() / 1000.0;
  st.headset_reported_ms = s.headset_reported_us.load() / 1000.0;
  st.master_callback_frames = s.master_callback_frames.load();
  st.headset_callback_frames = s.headset_callback_frames.load();
  st.master_callbacks = s.master_callbacks.load();
  st.stream_errors = s.stream_errors.load();
  st.headset_underruns = s.headset_underruns.load();
  st.master_underruns = s.master_underruns.load();
  st.rendered_blocks = s.rendered_blocks.load();
  const uint32_t latency = s.key_lock_latency_frames.load(std::memory_order_relaxed);
  // Frames to milliseconds at the master rate: 480 frames at 48000 Hz give 10 ms. A zero rate
  // yields 0 instead of a division by zero.
  st.key_lock_latency_ms = st.master_rate ? latency * 1000.0 / st.master_rate : 0.0;
  const uint32_t ahead = s.output_latency_frames.load(std::memory_order_relaxed);
  st.output_latency_ms = st.master_rate ? ahead * 1000.0 / st.master_rate : 0.0;
  st.glitches = s.glitches();
  return st;
}

void meter_thread_main(std::shared_ptr<std::atomic<uint64_t>> generation, std::shared_ptr<ReportBlock> block,
                       ChannelPtr channel, uint64_t own) {
  // Empty until the first successful send, so the first report goes out even if all its values are
  // zero.
  std::optional<MeterReport> last;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    // Tested after the sleep and before the peaks are taken, so a thread that finds itself retired
    // leaves them for its successor.
    if (generation->load() != own) return;
    MeterReport r = take_meter_report(*block);
    // The peaks are already reset here, but they equal those last sent, so skipping loses nothing.
    if (last && r.same_as(*last)) continue;
    if (!channel->send(r.to_json())) return;
    last = r;
  }
}

}  // namespace morvink::audio
