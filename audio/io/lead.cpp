#include "audio/io/lead.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/core/log.hpp"

namespace morvink::audio {

namespace {

// How often the watch looks: a raised lead is in place well within the
// time a listener takes to notice a second gap.
constexpr auto kLookEvery = std::chrono::milliseconds(50);
// How long after a glitch a stall still raises the lead.
constexpr double kFollowSeconds = 1.0;
// How long a larger cushion waits for the ring to fill to the new lead.
constexpr double kRingFillSeconds = 0.5;

uint32_t whole_blocks(uint64_t frames) {
  return static_cast<uint32_t>((frames + kBlockFrames - 1) / kBlockFrames * kBlockFrames);
}

}  // namespace

LeadGovernor::LeadGovernor(uint32_t rate, LeadLimits limits)
    : rate_(rate ? rate : 48000), limits_(limits), lead_(limits.floor) {
  limits_.ceiling = std::max(limits_.ceiling, limits_.floor);
}

uint64_t LeadGovernor::taken_by(uint64_t stall_us, uint32_t callback_frames) const {
  const uint64_t drained = stall_us * rate_ / 1000000;
  const uint64_t callback = std::max<uint64_t>(callback_frames, kBlockFrames);
  return drained > callback ? drained - callback : 0;
}

uint32_t LeadGovernor::lead_for(uint64_t stall_us, uint32_t callback_frames) const {
  return whole_blocks(taken_by(stall_us, callback_frames) + kBlockFrames / 2);
}

std::optional<LeadGovernor::Change> LeadGovernor::look(double now, uint64_t glitches, uint64_t stall_us,
                                                       uint32_t callback_frames, uint32_t ring_low) {
  if (!started_) {
    started_ = true;
    glitches_ = glitches;
    quiet_since_ = now;
  }
  worst_stall_us_ = std::max(worst_stall_us_, stall_us);
  const double stall_ms = worst_stall_us_ / 1000.0;
  const uint32_t covering = lead_for(worst_stall_us_, callback_frames);
  // What this look's stall and the ring's low took of the lead.
  const bool ring_near = ring_low != EngineStats::kNoRingLow && uint64_t{ring_low} * 4 < lead_;
  const uint64_t stall_taken = taken_by(stall_us, callback_frames);
  const uint64_t taken = std::max<uint64_t>(stall_taken, ring_low < lead_ ? lead_ - ring_low : 0);
  worst_taken_ = std::max(worst_taken_, taken);

  const bool fresh = glitches > glitches_;
  if (fresh) {
    unanswered_ += glitches - glitches_;
    glitches_ = glitches;
    last_glitch_ = now;
  }
  // The stall behind a glitch may still last, or be timed only once the
  // thread runs again: it is followed for a while after the glitch.
  if (last_glitch_ && now - *last_glitch_ <= kFollowSeconds) {
    quiet_since_ = now;
    const uint32_t wanted = std::clamp(std::max(fresh ? 2 * lead_ : lead_, covering), limits_.floor, limits_.ceiling);
    if (wanted <= lead_) return std::nullopt;
    lead_ = wanted;
    Change c{lead_, true, unanswered_, stall_ms, 0};
    unanswered_ = 0;
    worst_stall_us_ = 0;
    worst_taken_ = 0;
    return c;
  }
  // A near miss: the lead held, but by less than its margin.
  if (ring_near || stall_taken * 10 > uint64_t{lead_} * 6) {
    quiet_since_ = now;
    const uint32_t need = std::clamp(whole_blocks(2 * taken), limits_.floor, limits_.ceiling);
    if (need >= near_need_ || now - near_at_ > 2 * limits_.quiet_seconds) near_need_ = need;
    near_at_ = now;
    if (need <= lead_) return std::nullopt;
    lead_ = need;
    Change c{lead_, true, 0, stall_us / 1000.0, 0, true, ring_low};
    worst_stall_us_ = 0;
    worst_taken_ = 0;
    return c;
  }
  if (now - quiet_since_ < limits_.quiet_seconds) return std::nullopt;
  const double quiet = now - quiet_since_;
  quiet_since_ = now;
  // Not below what the stretch's stalls took with the near miss's margin,
  // nor what a recent near miss needed.
  uint32_t wanted = std::max({whole_blocks(lead_ / 2), covering, whole_blocks(2 * worst_taken_)});
  if (near_need_ && now - near_at_ <= 2 * limits_.quiet_seconds) wanted = std::max(wanted, near_need_);
  wanted = std::clamp(wanted, limits_.floor, limits_.ceiling);
  worst_stall_us_ = 0;
  worst_taken_ = 0;
  if (wanted >= lead_) return std::nullopt;
  lead_ = wanted;
  return Change{lead_, false, 0, stall_ms, quiet};
}

std::string LeadGovernor::describe(const Change& c) const {
  char text[160];
  const double ms = c.lead * 1000.0 / rate_;
  if (c.near_miss && c.ring_low != EngineStats::kNoRingLow)
    std::snprintf(text, sizeof text, "output lead %u frames (%.1f ms): a near miss, the ring fell to %u frames", c.lead,
                  ms, c.ring_low);
  else if (c.near_miss)
    std::snprintf(text, sizeof text, "output lead %u frames (%.1f ms): a near miss, a stall of %.1f ms", c.lead, ms,
                  c.stall_ms);
  else if (c.raised && c.glitches == 0)
    std::snprintf(text, sizeof text, "output lead %u frames (%.1f ms): a stall of %.1f ms just after a glitch", c.lead,
                  ms, c.stall_ms);
  else if (c.raised)
    std::snprintf(text, sizeof text, "output lead %u frames (%.1f ms): %llu glitch%s, the longest stall %.1f ms",
                  c.lead, ms, static_cast<unsigned long long>(c.glitches), c.glitches == 1 ? "" : "es", c.stall_ms);
  else
    std::snprintf(text, sizeof text, "output lead %u frames (%.1f ms): no glitch in %.0f s, the longest stall %.1f ms",
                  c.lead, ms, c.quiet_s, c.stall_ms);
  return text;
}

LeadWatch::LeadWatch(std::shared_ptr<EngineStats> stats, uint32_t rate,
                     std::vector<audio_device::OutputStream*> streams, LeadLimits limits)
    : stats_(std::move(stats)), streams_(std::move(streams)), governor_(rate, limits), rate_(rate) {}

Result<std::unique_ptr<LeadWatch>> LeadWatch::start(std::shared_ptr<EngineStats> stats, uint32_t rate,
                                                    std::vector<audio_device::OutputStream*> streams,
                                                    LeadLimits limits) {
  std::unique_ptr<LeadWatch> w(new LeadWatch(std::move(stats), rate, std::move(streams), limits));
  w->stats_->lead_frames.store(w->governor_.lead());
  // Glitches counted before the outputs opened are not theirs.
  w->started_ = std::chrono::steady_clock::now();
  for (const auto* s : w->streams_) w->cushioned_ = w->cushioned_ || s->sizes_cushion();
  const uint64_t glitches = w->stats_->master_underruns.load() + w->stats_->headset_underruns.load() +
                            (w->cushioned_ ? w->stats_->stream_errors.load() : 0);
  w->governor_.look(0, glitches, 0, w->stats_->master_callback_frames.load());
  auto thread = NativeThread::start("morvink-audio-watch", 0, [self = w.get()] { self->run(); });
  if (!thread) return Err(thread.error());
  w->thread_ = std::move(*thread);
  return w;
}

LeadWatch::~LeadWatch() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LeadWatch::run() {
  std::unique_lock<std::mutex> g(mutex_);
  while (!wake_.wait_for(g, kLookEvery, [&] { return stop_; })) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const uint32_t callback = stats_->master_callback_frames.load();
    uint64_t stall = std::max(stats_->callback_gap_us.exchange(0), stats_->render_gap_us.exchange(0));
    // A thread held back right now has not timed its wait yet.
    const int64_t t = steady_now_ns();
    for (const auto* last : {&stats_->last_callback_ns, &stats_->last_render_ns})
      if (const int64_t at = last->load(); at > 0 && t > at) stall = std::max<uint64_t>(stall, (t - at) / 1000);
    // Underruns are late turns of the engine's own threads; stream errors
    // count when a cushion of the streams' can answer them.
    uint64_t glitches = stats_->master_underruns.load() + stats_->headset_underruns.load();
    if (cushioned_) glitches += stats_->stream_errors.load();
    const uint32_t ring_low = stats_->ring_low_frames.exchange(EngineStats::kNoRingLow);
    auto change = governor_.look(now, glitches, stall, callback, ring_low);
    const uint32_t cb = std::max<uint32_t>(callback, kBlockFrames);
    if (change) {
      stats_->lead_frames.store(change->lead);
      log_line("[audio] ", governor_.describe(*change));
      // A server takes what a larger cushion lacks from the ring at once:
      // the ring fills to the new lead first. A smaller one drains itself.
      cushion_ = cb + change->lead;
      cushion_asked_ = now;
      if (change->raised) continue;
    }
    if (!cushion_) continue;
    const size_t ring_target = RenderLoop::fill_target_for(callback, stats_->lead_frames.load());
    if (change || stats_->ring_frames.load() + cb >= ring_target || now - cushion_asked_ > kRingFillSeconds) {
      for (auto* s : streams_) s->set_cushion_frames(cushion_);
      cushion_ = 0;
    }
  }
}

}  // namespace morvink::audio
