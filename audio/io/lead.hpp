// The output lead: the frames the render thread keeps queued beyond one
// master callback (RenderLoop's fill target) and a sound server beyond one
// period (its cushion). Every output starts at one block, the latency of a
// device's own buffer; a machine that holds a thread back longer than the
// lead covers is heard as a gap, so then the lead grows, and after a
// quiet stretch it steps back toward one block.
//
// The lead covers how long a thread was held back. The master callback and
// the render thread time the waits between their own turns and say when
// they last ran (EngineStats), so a stall is measured whether or not it was
// heard, and while it lasts:
//   * a glitch (an underrun of either output, or a stream error where a
//     stream sizes its cushion: JACK's xruns are the server's, and no
//     lead cures them) raises the lead to at least twice what it was, and
//     for a second after it to
//     what covers the longest stall seen since, up to the ring's room
//     (7680 frames);
//   * a near miss without a glitch (a stall that took more than 60 % of
//     the lead beyond one callback, or a master callback that left the
//     ring less than a quarter of the lead) raises the lead to twice what
//     that stall took of it, so the machine's first long stall is not
//     heard;
//   * after `quiet_seconds` without a glitch or a near miss, the lead
//     halves, but never below what covers the longest stall of that
//     stretch with the same margin, nor below what a near miss of the
//     last two stretches needed, nor below one block.
// Each change is one "[audio]" line on standard error with the new lead
// and why.
//
// Threads: LeadGovernor is plain state, [any]. The watch is a thread of
// its own ("morvink-audio-watch", [control]) that looks 20 times a second;
// it reads and swaps the statistics' atomics and asks the streams for
// their new cushion, and never touches the render path otherwise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine.hpp"
#include "platform/audio/device.hpp"
#include "platform/core/threads.hpp"

namespace morvink::audio {

// The most lead the output ring holds on top of one 256-frame callback with
// a block free: 8192 - 2 x 256.
inline constexpr uint32_t kMaxLead = kOutputRingFrames - 2 * kBlockFrames;

struct LeadLimits {
  uint32_t floor = kBlockFrames;
  uint32_t ceiling = kMaxLead;
  double quiet_seconds = 60;
};

class LeadGovernor {
 public:
  LeadGovernor(uint32_t rate, LeadLimits limits = {});

  struct Change {
    uint32_t lead = 0;  // frames
    bool raised = false;
    uint64_t glitches = 0;                        // new since the previous change (raised)
    double stall_ms = 0;                          // the longest stall the new lead had to cover
    double quiet_s = 0;                           // how long it was quiet (lowered)
    bool near_miss = false;                       // raised without a glitch
    uint32_t ring_low = EngineStats::kNoRingLow;  // the ring's fewest frames (near miss)
  };

  // One look at the outputs at `now` (seconds, any origin): the glitches
  // counted so far, the longest stall since the previous look, the one
  // under way included (µs), the master callback's size and the fewest
  // frames a master callback left in the ring since the previous look. A
  // change of the lead, or nothing.
  std::optional<Change> look(double now, uint64_t glitches, uint64_t stall_us, uint32_t callback_frames,
                             uint32_t ring_low = EngineStats::kNoRingLow);

  uint32_t lead() const { return lead_; }

  // "output lead 1536 frames (32.0 ms): 2 glitches, a stall of 27.3 ms".
  std::string describe(const Change& c) const;

 private:
  // The lead that keeps a stall of `stall_us` from being heard: what the
  // stall drains beyond one callback, plus half a block, in whole blocks.
  uint32_t lead_for(uint64_t stall_us, uint32_t callback_frames) const;
  // The frames of the lead a stall of `stall_us` took: what it drained
  // beyond one callback.
  uint64_t taken_by(uint64_t stall_us, uint32_t callback_frames) const;

  uint32_t rate_;
  LeadLimits limits_;
  uint32_t lead_;
  bool started_ = false;
  uint64_t glitches_ = 0;
  uint64_t unanswered_ = 0;  // glitches since the last raise
  std::optional<double> last_glitch_;
  double quiet_since_ = 0;
  uint64_t worst_stall_us_ = 0;  // since the last change or step
  uint64_t worst_taken_ = 0;     // frames of the lead, likewise
  uint32_t near_need_ = 0;       // the lead the last near miss needed
  double near_at_ = 0;
};

// The thread that runs a LeadGovernor over open outputs: it stores the new
// lead in `stats->lead_frames` and gives each stream its new cushion (one
// callback plus the lead), a larger one once the ring holds the new lead
// (a server fills a larger cushion from the ring at once). The streams
// must outlive it: the engine drops its watch before its streams.
class LeadWatch final : public OutputTask {
 public:
  static Result<std::unique_ptr<LeadWatch>> start(std::shared_ptr<EngineStats> stats, uint32_t rate,
                                                  std::vector<audio_device::OutputStream*> streams,
                                                  LeadLimits limits = {});
  ~LeadWatch() override;

 private:
  LeadWatch(std::shared_ptr<EngineStats> stats, uint32_t rate, std::vector<audio_device::OutputStream*> streams,
            LeadLimits limits);
  void run();

  std::shared_ptr<EngineStats> stats_;
  std::vector<audio_device::OutputStream*> streams_;
  LeadGovernor governor_;
  uint32_t rate_;
  bool cushioned_ = false;  // a stream sizes its cushion: its errors count
  uint32_t cushion_ = 0;    // frames the streams are still to be given; 0: none
  double cushion_asked_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  NativeThread thread_;
};

}  // namespace morvink::audio
