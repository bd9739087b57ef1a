// The render thread "morvink-audio-render" and the output ring it fills.
//
// The thread keeps the output ring (8192 four-channel frames: master left,
// master right, headset left, headset right) filled a little ahead of what
// the master device consumes: it renders 256-frame blocks with the mixer
// until the ring holds max(master callback frames, 256) + lead frames (the
// lead starts at one block and follows the machine, EngineStats::
// lead_frames), then waits up to 2 ms or until the master callback wakes
// it. It never waits for a lock: a held or poisoned mixer lock gives a
// silent block.
//
// Before every block it tells the mixer the output latency: the time from
// rendering the block's first frame to hearing it, which is what the ring
// holds before the block plus what the master device still holds of the
// frames it took (EngineStats::heard_until_ns, from the device's own
// report of its last callback).
//
// A headset device of its own gets its stereo frames from the thread too,
// through a ring of its own, as each block is rendered: so the headset is
// as far ahead as the master and rides out the same stalls, and the two
// are heard together (push_headset_frames).
//
// The output start (audio/io) creates the ring with `make_output_ring`,
// starts the thread with `spawn_render_thread`, gives the ring's consumer
// and the thread's `RenderSignal` to the master callback (which calls
// `signal->wake.notify()` after every callback), and stops it with
// `stop_render_thread`.
//
// Threads (docs/realtime.md): the loop is [render]; starting and stopping
// the thread is [control], under the engine lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/mixer.hpp"
#include "audio/report.hpp"
#include "audio/spsc_ring.hpp"
#include "audio/wakeup.hpp"
#include "platform/core/result.hpp"
#include "platform/core/threads.hpp"

namespace morvink::audio {

inline constexpr const char* kRenderThreadName = "morvink-audio-render";
inline constexpr size_t kOutputChannels = 4;  // master left, right, headset left, right
// 170 ms at 48 kHz: master callbacks up to 7680 frames keep a block of lead
// (the fill target stops at 7936); larger ones underrun.
inline constexpr size_t kOutputRingFrames = 8192;
inline constexpr size_t kOutputRingFloats = kOutputRingFrames * kOutputChannels;  // 32768
inline constexpr size_t kOutputBlockFloats = kBlockFrames * kOutputChannels;      // 1024
inline constexpr size_t kBlockFloats = kBlockFrames * 2;                          // one stereo block

using OutputRingProducer = SpscProducer<float>;
using OutputRingConsumer = SpscConsumer<float>;

// [control] A new, empty output ring of 32768 floats.
SpscEnds<float> make_output_ring();

// [render] Writes one block of 256 four-channel frames, taken pairwise from
// the master and headset blocks (512 floats each), and publishes it at once.
// Answers false (writing nothing) when fewer than 1024 floats are free.
bool push_output_block(OutputRingProducer& ring, std::span<const float, kBlockFloats> master,
                       std::span<const float, kBlockFloats> headset);

// [render] Writes the block's headset frames (512 floats) into a headset
// ring, as many whole frames as it has room for (a frame is never split, so
// left and right never swap); answers how many frames went in.
size_t push_headset_frames(SpscProducer<float>& ring, std::span<const float, kBlockFloats> headset);

// [any] Shared between the render thread, the master callback and the
// owner.
struct RenderSignal {
  std::atomic<bool> stop{false};
  Wakeup wake;
};

// The render thread's state and one fill pass of its loop; the thread runs
// `fill` between waits. Usable without a thread (tests, benchmarks).
class RenderLoop {
 public:
  // [control] Everything the loop uses is allocated here. `stats` carries
  // the lead (frames kept queued beyond one master callback) and the
  // master callback's size and timing. `headset`: the ring of a headset
  // device of its own (empty: none); each block's headset frames go there
  // as well as into the output ring.
  RenderLoop(SharedMixer mixer, OutputRingProducer ring, uint32_t rate, std::shared_ptr<EngineStats> stats,
             SpscProducer<float> headset = {});

  // [any] Frames to keep queued for a master callback of `callback_frames`:
  // min(max(cb, 256) + max(lead, 256), 8192 - 256).
  static size_t fill_target_for(uint32_t callback_frames, size_t lead = kBlockFrames);
  // [render]
  size_t fill_target() const;
  // [render] Renders blocks until the ring holds the target or has no room
  // for a whole block; answers how many blocks it wrote. It only tries the
  // mixer lock: a held or poisoned lock gives a silent block.
  size_t fill();

 private:
  // Seconds from rendering the next frame to hearing it: `queued` frames in
  // the ring ahead of it, then what the device still holds at `now_ns`.
  double latency_of(size_t queued, int64_t now_ns) const;

  SharedMixer mixer_;
  OutputRingProducer ring_;
  SpscProducer<float> headset_ring_;
  uint32_t rate_;
  std::shared_ptr<EngineStats> stats_;
  int64_t last_pass_ns_ = 0;
  std::array<float, kBlockFloats> master_{};
  std::array<float, kBlockFloats> headset_{};
};

// [render] Runs `loop` until the stop flag is set: fill, then wait up to
// 2 ms or for a wake-up; the flag is checked after each wait. Asks for
// real-time scheduling first (a refusal is ignored).
void render_thread_main(RenderLoop& loop, RenderSignal& signal);

// [control] A running render thread and its signal. Stopping joins it.
class RenderThread {
 public:
  RenderThread() = default;
  RenderThread(std::shared_ptr<RenderSignal> signal, NativeThread thread)
      : signal_(std::move(signal)), thread_(std::move(thread)) {}
  RenderThread(RenderThread&&) noexcept = default;
  RenderThread& operator=(RenderThread&& other) noexcept;  // stops a running one first
  ~RenderThread();

  const std::shared_ptr<RenderSignal>& signal() const { return signal_; }
  bool running() const { return thread_.joinable(); }
  // Sets the stop flag, wakes the thread and waits for it to end.
  void stop();

 private:
  std::shared_ptr<RenderSignal> signal_;
  NativeThread thread_;
};

// [control] Starts "morvink-audio-render" with the mixer, the ring's
// producer end, the engine rate, the statistics and the headset ring
// (RenderLoop). A thread that cannot be created is the error "audio render
// thread".
Result<RenderThread> spawn_render_thread(SharedMixer mixer, OutputRingProducer ring, uint32_t rate,
                                         std::shared_ptr<EngineStats> stats, SpscProducer<float> headset = {});

// [any] Nanoseconds of the steady clock, the clock of
// EngineStats::heard_until_ns.
int64_t steady_now_ns();
// [control] Stop flag, wake, join (nothing when it does not run).
void stop_render_thread(RenderThread& thread);

}  // namespace morvink::audio
