/*
 * Keeps a four-channel ring topped up for the master device by rendering fixed blocks on a thread
 * of its own. A fill pass works out a target depth, asks the mixer for one stereo master and one
 * stereo headset block at a time, and interleaves both into the ring. Timing and queue depths
 * cross to other threads as relaxed atomics in the shared statistics, while only the stop flag
 * uses acquire and release. Shutdown depends on its order: set the flag, wake the thread, then
 * join it.
 */
#include "audio/render_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/core/verify.hpp"

namespace morvink::audio {

namespace {
// A master callback that does not wake the thread costs at most this much
// of the lead, well inside one 256-frame block (5.3 ms at 48 kHz).
constexpr auto kFillWait = std::chrono::milliseconds(2);
}  // namespace

SpscEnds<float> make_output_ring() { return make_spsc_ring<float>(kOutputRingFloats); }

bool push_output_block(OutputRingProducer& ring, std::span<const float, kBlockFloats> master,
                       std::span<const float, kBlockFloats> headset) {
  // The request is all or nothing: a shorter grant is refused before anything is written or
  // committed, so the ring holds whole blocks only.
  RingRegions<float> out = ring.prepare_write(kOutputBlockFloats);
  if (out.size() != kOutputBlockFloats) return false;
  // Whole frames never straddle the wrap: both region lengths are
  // multiples of four because the ring and every block are.
  size_t frame = 0;
  // `i` restarts in each region while `frame` carries on. With 512 floats left before the wrap,
  // the first call writes frames 0 to 127 and the second 128 to 255.
  auto write = [&](float* region, size_t len) {
    for (size_t i = 0; i < len; i += kOutputChannels, ++frame) {
      region[i] = master[2 * frame];
      region[i + 1] = master[2 * frame + 1];
      region[i + 2] = headset[2 * frame];
      region[i + 3] = headset[2 * frame + 1];
    }
  };
  write(out.first, out.first_len);
  write(out.second, out.second_len);
  // Committing comes last, so the consumer cannot see samples that are not yet written.
  ring.commit_write(kOutputBlockFloats);
  return true;
}

size_t push_headset_frames(SpscProducer<float>& ring, std::span<const float, kBlockFloats> headset) {
  // Halving rounds down to whole stereo frames: 301 free floats take 150 frames. Frames that do
  // not fit are not kept for later.
  const size_t frames = std::min(kBlockFrames, ring.free_space() / 2);
  if (frames == 0) return 0;
  RingRegions<float> out = ring.prepare_write(frames * 2);
  for (size_t i = 0; i < frames * 2; ++i) out[i] = headset[i];
  ring.commit_write(frames * 2);
  return frames;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A rate of 0 becomes 48000, which keeps the division in latency_of defined.
RenderLoop::RenderLoop(SharedMixer mixer, OutputRingProducer ring, uint32_t rate, std::shared_ptr<EngineStats> stats,
                       SpscProducer<float> headset)
    : mixer_(std::move(mixer)),
      ring_(std::move(ring)),
      headset_ring_(std::move(headset)),
      rate_(rate ? rate : 48000),
      stats_(std::move(stats)) {
  if (!stats_) stats_ = std::make_shared<EngineStats>();
}

// From an empty ring, a 480-frame callback with a 256-frame lead gives 736, so fill writes three
// blocks and stops at 768. A callback size of 0, before any is reported, counts as one block and
// gives 512.
size_t RenderLoop::fill_target_for(uint32_t callback_frames, size_t lead) {
  size_t cb = std::max<size_t>(callback_frames, kBlockFrames);
  return std::min(cb + std::max(lead, kBlockFrames), kOutputRingFrames - kBlockFrames);
}

size_t RenderLoop::fill_target() const {
  return fill_target_for(stats_->master_callback_frames.load(std::memory_order_relaxed),
                         stats_->lead_frames.load(std::memory_order_relaxed));
}

double RenderLoop::latency_of(size_t queued, int64_t now_ns) const {
  const int64_t until = stats_->heard_until_ns.load(std::memory_order_relaxed);
  // A time already past, or the initial 0, adds nothing. At 48 kHz, 480 queued frames and 5 ms in
  // the device make 15 ms.
  const double device = until > now_ns ? static_cast<double>(until - now_ns) * 1e-9 : 0.0;
  return static_cast<double>(queued) / static_cast<double>(rate_) + device;
}

size_t RenderLoop::fill() {
  const int64_t pass = steady_now_ns();
  // Zero marks the first pass, which has no earlier one to measure a gap from.
  if (last_pass_ns_) EngineStats::stretch(stats_->render_gap_us, static_cast<uint64_t>(pass - last_pass_ns_) / 1000);
  last_pass_ns_ = pass;
  stats_->last_render_ns.store(pass, std::memory_order_relaxed);
  size_t target = fill_target();
  size_t blocks = 0;
  while (ring_.size() / kOutputChannels < target && ring_.free_space() >= kOutputBlockFloats) {
    bool rendered = false;
    try {
      if (auto guard = mixer_->try_lock()) {
        Mixer& m = guard->get();
        // Read again for each block, because the consumer may have drained the ring while the
        // previous one was rendered.
        const size_t queued = ring_.size() / kOutputChannels;
        const int64_t now = steady_now_ns();
        m.output_latency = latency_of(queued, now);
        mixer_render(m, master_, headset_);
        stats_->key_lock_latency_frames.store(key_lock_latency_frames(m), std::memory_order_relaxed);
        // After this block the renderer stands one block further on.
        const double next = latency_of(queued + kBlockFrames, now);
        // With 480 frames queued and 240 still in the device, this stores 480 + 256 + 240 = 976,
        // one block more than the mixer was given.
        stats_->output_latency_frames.store(static_cast<uint32_t>(std::lround(next * rate_)),
                                            std::memory_order_relaxed);
        rendered = true;
      }
    } catch (...) {
      // The guard poisoned the lock on the way out; every later block is
      // silent and the control side reports the poisoned lock.
    }
    // Also clears whatever a throwing render left half written in the buffers.
    if (!rendered) {
      master_.fill(0.0f);
      headset_.fill(0.0f);
    }
    // The loop condition saw room for the block.
    if (!MORVINK_VERIFY(push_output_block(ring_, master_, headset_))) break;
    if (headset_ring_) push_headset_frames(headset_ring_, headset_);
    stats_->rendered_blocks.fetch_add(1, std::memory_order_relaxed);
    ++blocks;
  }
  stats_->ring_frames.store(static_cast<uint32_t>(ring_.size() / kOutputChannels), std::memory_order_relaxed);
  return blocks;
}

void render_thread_main(RenderLoop& loop, RenderSignal& signal) {
  (void)set_current_thread_realtime();
  while (!signal.stop.load(std::memory_order_acquire)) {
    loop.fill();
    // The time limit means a missed wake-up delays the next fill or the stop check by about 2 ms
    // at most.
    signal.wake.wait_for(kFillWait);
  }
}

RenderThread::~RenderThread() { stop(); }

RenderThread& RenderThread::operator=(RenderThread&& other) noexcept {
  if (this != &other) {
    // The old thread must end before its signal is replaced, since this handle needs that signal
    // to stop it.
    stop();
    signal_ = std::move(other.signal_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void RenderThread::stop() {
  // This test must come first: a default-constructed handle has a null signal_.
  if (!thread_.joinable()) return;
  signal_->stop.store(true, std::memory_order_release);
  signal_->wake.notify();
  thread_.join();
}

Result<RenderThread> spawn_render_thread(SharedMixer mixer, OutputRingProducer ring, uint32_t rate,
                                         std::shared_ptr<EngineStats> stats, SpscProducer<float> headset) {
  auto signal = std::make_shared<RenderSignal>();
  // The loop's buffers are allocated here, before the thread starts.
  auto loop =
      std::make_shared<RenderLoop>(std::move(mixer), std::move(ring), rate, std::move(stats), std::move(headset));
  // The closure holds its own references to the loop and the signal, so both live as long as the
  // thread needs them.
  auto thread = NativeThread::start(kRenderThreadName, 0, [loop, signal] { render_thread_main(*loop, *signal); });
  if (!thread) return Err("audio render thread");
  return RenderThread(std::move(signal), std::move(*thread));
}

void stop_render_thread(RenderThread& thread) { thread.stop(); }

}  // namespace morvink::audio
