#include "control/deck_track.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "audio/prefault.hpp"
#include "platform/core/threads.hpp"

namespace morvink {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

unsigned deck_quantize_threads() {
  static const unsigned threads = std::clamp(available_processors() / 2, 1u, 4u);
  return threads;
}

namespace {

// The deck track's 16-bit samples, rate, scale and duration from the float
// samples and their peak, into `samples` (made as long as the floats),
// whose whole stretches `done` hold their integers already.
DeckTrack quantized_track(const audio::DecodedAudio& decoded, float peak, std::vector<int16_t> samples, Stretches done,
                          DeckDecodeTimings* timings) {
  auto t0 = std::chrono::steady_clock::now();
  DeckTrack out;
  const size_t n = decoded.samples.size();
  samples.resize(n);
  // The track lives as long as it is loaded: an array that grew with a song
  // of unknown length gives its room back.
  if (samples.capacity() - n > n / 32) samples.shrink_to_fit();
  DitherState dither;
  quantize_except(decoded.samples, peak, dither, samples, done, {deck_quantize_threads()});
  out.track.samples = std::move(samples);
  out.track.rate = decoded.rate;
  out.track.scale = peak / 32768.0f;
  out.duration = decoded.duration_seconds();
  if (timings) {
    timings->quantize_s = seconds_since(t0);
    done.to = std::min(done.to, n / kStretch);
    timings->left = n ? 1.0 - static_cast<double>((done.to - std::min(done.from, done.to)) * kStretch) / n : 0.0;
  }
  return out;
}

// Follows decode_file_to_pcm on a thread of its own, a piece at a time
// while the samples arrive: the peak, the waveform and the 16-bit array's
// pages. It also quantises ahead, whole tasks of stretches in turn, at the
// peak of the samples so far. The peak only ever rises, so what was done
// since its last rise was done at the song's own peak and stands. A rise
// leaves what came before it to be done again: once the song is near enough
// its end, the follower does it again at the new peak while it waits for
// the next piece, a task at a time from the rise back to the start, so that
// the stretches done at the peak as it stands are always one run. Only what is outside that run when decoding
// ends is left for after it (none of it for a song that stays within full
// scale, whose peak is 1 throughout, and little for one whose peak last
// rose well before its end).
//
// The decoding thread publishes each frame under the lock and wakes the
// follower once a piece is ready. Before the samples move (and at the end)
// it waits until the follower has caught up and ended the task it was
// doing again, and the follower then quantises nothing ahead and does
// nothing again, so the wait is short; the views it had are not used after
// that.
class DecodeFollower {
 public:
  // Starts the thread; false when none could be started.
  bool start() {
    auto t = NativeThread::start("morvink-deck-follow", 256u << 10, [this] { run(); });
    if (!t) return false;
    thread_ = std::move(t).value();
    return true;
  }

  audio::DecodeWatch watch() {
    audio::DecodeWatch w;
    w.decoded = [this](std::span<const float> all, uint32_t rate, size_t room) { decoded(all, rate, room); };
    w.releasing = [this] { releasing(); };
    return w;
  }

  // After decode_file_to_pcm has returned: ends the thread.
  void finish() {
    {
      std::lock_guard<std::mutex> l(m_);
      ended_ = true;
    }
    work_.notify_one();
    thread_.join();
  }

  // After finish(). A follower that failed on the way (out of memory) has
  // nothing to give.
  bool failed() const { return failed_; }
  float peak() const { return peak_; }
  std::optional<WaveformBuilder>& waveform() { return waveform_; }
  std::vector<int16_t>& samples() { return samples_; }
  // The whole stretches quantised at the peak the song has.
  Stretches quantized() const { return {valid_from_, quantized_}; }
  double busy_s() const { return busy_s_; }

 private:
  static constexpr size_t kPiece = size_t{1} << 17;  // samples: well inside the cache

  void decoded(std::span<const float> all, uint32_t rate, size_t room) {
    bool wake;
    {
      std::lock_guard<std::mutex> l(m_);
      base_ = all.data();
      published_ = all.size();
      room_ = room;
      if (!rate_) rate_ = rate;
      wake = waiting_ && published_ - done_ >= kPiece;
    }
    if (wake) work_.notify_one();
  }

  void releasing() {
    std::unique_lock<std::mutex> l(m_);
    flush_.store(true, std::memory_order_relaxed);
    work_.notify_one();
    caught_up_.wait(l, [&] { return done_ == published_ && !redoing_; });
    base_ = nullptr;  // the next frame tells where the samples are
    flush_.store(false, std::memory_order_relaxed);
  }

  void run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      waiting_ = true;
      work_.wait(l, [&] {
        return ended_ || published_ - done_ >= kPiece || (flush_ && published_ > done_) || (!flush_ && redo_due());
      });
      waiting_ = false;
      if (published_ - done_ < kPiece && !flush_ && !ended_ && redo_due()) {
        redoing_ = true;
        const float* base = base_;
        l.unlock();
        try {
          redo(base);
        } catch (const std::exception&) {
          failed_ = true;  // out of memory: the rest waits for the end of decoding
        }
        l.lock();
        redoing_ = false;
        if (flush_) caught_up_.notify_all();
        continue;
      }
      if (published_ == done_) {
        if (ended_) return;
        continue;
      }
      const float* base = base_;
      const size_t from = done_, to = published_, room = room_;
      const uint32_t rate = rate_;
      l.unlock();
      if (!failed_) {
        try {
          follow(base, from, to, room, rate);
        } catch (const std::exception&) {
          failed_ = true;  // out of memory: the rest waits for the end of decoding
        }
      }
      l.lock();
      done_ = to;
      if (flush_ && done_ == published_) caught_up_.notify_all();
    }
  }

  // Stretches done ahead at a lower peak are waiting to be done again, the
  // samples are where base_ says, and the song is near enough its end (what
  // the array has room for) that another rise is unlikely to undo the work:
  // twice the stretches waiting cover the samples still to come. The
  // follower needs a fraction of the decoding time for them, so they are
  // done by the end all the same. Under m_, on the follower's thread.
  bool redo_due() const {
    return valid_from_ > 0 && base_ && !failed_ && 2 * valid_from_ * kStretch >= room_ - published_;
  }

  // The task of stretches just before those done at the peak as it stands,
  // at that peak, from the song at `base`.
  void redo(const float* base) {
    auto t0 = std::chrono::steady_clock::now();
    const size_t from = valid_from_ - std::min(valid_from_, kStretchesPerTask);
    quantize_stretches(base + from * kStretch, samples_.data() + from * kStretch, peak_, &starts_[from],
                       valid_from_ - from, kernels());
    valid_from_ = from;
    busy_s_ += seconds_since(t0);
  }

  // The routines for the peak as it stands.
  const std::vector<QuantizeKernel>& kernels() {
    if (kernels_peak_ != peak_) {
      kernels_ = quantize_kernels(peak_, QuantizeWork{}.vector_bits);
      kernels_peak_ = peak_;
    }
    return kernels_;
  }

  // Samples [from, to) of the song, which starts at `base`.
  void follow(const float* base, size_t from, size_t to, size_t room, uint32_t rate) {
    auto t0 = std::chrono::steady_clock::now();
    const std::span<const float> piece(base + from, to - from);
    // The array keeps the room of the samples' own, so that it never grows
    // bit by bit; its pages (2 MiB ones) are mapped in one request, here
    // beside the decoding rather than a fault at a time as they are written.
    if (samples_.capacity() < room) {
      samples_.reserve(room);
      prefault(samples_.data() + samples_.size(), (room - samples_.size()) * sizeof(int16_t));
      starts_.reserve(room / kStretch + kStretchesPerTask);
    }
    samples_.resize(to);
    if (const float p = deck_peak(piece); p > peak_) {
      peak_ = p;
      valid_from_ = quantized_;  // what was done ahead used a lower peak
    }
    if (!waveform_) waveform_.emplace(rate);
    waveform_->add(piece);
    quantize_ahead(base, to);
    busy_s_ += seconds_since(t0);
  }

  void quantize_ahead(const float* base, size_t available) {
    while ((quantized_ + kStretchesPerTask) * kStretch <= available && !flush_.load(std::memory_order_relaxed)) {
      starts_.resize(quantized_ + kStretchesPerTask);
      next_start_ = stretch_starts(next_start_, &starts_[quantized_], kStretchesPerTask);
      const size_t at = quantized_ * kStretch;
      quantize_stretches(base + at, samples_.data() + at, peak_, &starts_[quantized_], kStretchesPerTask, kernels());
      quantized_ += kStretchesPerTask;
    }
  }

  NativeThread thread_;
  std::mutex m_;
  std::condition_variable work_;       // the follower waits for samples
  std::condition_variable caught_up_;  // releasing() waits for the follower
  // Under m_:
  const float* base_ = nullptr;
  size_t published_ = 0;  // samples decoded
  size_t done_ = 0;       // samples followed
  size_t room_ = 0;
  uint32_t rate_ = 0;  // of the first frame
  bool waiting_ = false;
  bool redoing_ = false;  // the follower works on the samples outside follow()
  bool ended_ = false;
  std::atomic<bool> flush_{false};  // set under m_, read by the follower while it works too
  // The follower's own until finish():
  bool failed_ = false;
  float peak_ = 1.0f;
  std::optional<WaveformBuilder> waveform_;
  std::vector<int16_t> samples_;
  std::vector<QuantizeKernel> kernels_;
  float kernels_peak_ = 0;        // the peak kernels_ are for
  size_t quantized_ = 0;          // whole stretches done ahead
  size_t valid_from_ = 0;         // the first of them done at the peak as it stands
  std::vector<uint32_t> starts_;  // the generator at the start of each of them
  uint32_t next_start_ = DitherState::kSeed;
  double busy_s_ = 0;
};

}  // namespace

DeckTrack make_deck_track(audio::DecodedAudio decoded, DeckDecodeTimings* timings) {
  double waveform_s = 0;
  auto bands = [&] {
    auto t0 = std::chrono::steady_clock::now();
    auto b = build_waveform_bands(decoded.samples, decoded.rate);
    waveform_s = seconds_since(t0);
    return b;
  };
  std::future<WaveformBands> waveform;
  try {
    waveform = std::async(std::launch::async, bands);
  } catch (const std::system_error&) {
    // No thread to spare: the waveform follows the samples on this one.
  }
  std::vector<int16_t> samples;
  samples.reserve(decoded.samples.size());
  prefault(samples.data(), decoded.samples.size() * sizeof(int16_t));
  DeckTrack out = quantized_track(decoded, deck_peak(decoded.samples), std::move(samples), {}, timings);
  out.peaks = waveform.valid() ? waveform.get() : bands();
  if (timings) timings->follow_s = waveform_s;
  return out;
}

Result<DeckTrack> decode_for_deck(std::vector<uint8_t> bytes, DeckDecodeTimings* timings) {
  auto t0 = std::chrono::steady_clock::now();
  DecodeFollower follower;
  if (!follower.start()) {  // no thread to spare: everything after decoding
    auto decoded = audio::decode_file_to_pcm(std::move(bytes));
    if (timings) timings->decode_s = seconds_since(t0);
    if (!decoded) return Err(decoded.error());
    return make_deck_track(std::move(decoded).value(), timings);
  }
  const audio::DecodeWatch watch = follower.watch();
  auto decoded = audio::decode_file_to_pcm(std::move(bytes), &watch);
  follower.finish();
  if (timings) {
    timings->decode_s = seconds_since(t0);
    timings->follow_s = follower.busy_s();
  }
  if (!decoded) return Err(decoded.error());
  if (follower.failed()) return make_deck_track(std::move(decoded).value(), timings);

  DeckTrack out =
      quantized_track(*decoded, follower.peak(), std::move(follower.samples()), follower.quantized(), timings);
  // The waveform was built at the first frame's rate; a song whose rate
  // changed on the way is drawn again at the rate it is played at.
  auto& waveform = follower.waveform();
  out.peaks = waveform && waveform->rate() == decoded->rate ? std::move(*waveform).bands()
                                                            : build_waveform_bands(decoded->samples, decoded->rate);
  return out;
}

json::Value deck_load_result_json(double duration, const WaveformBands& peaks) {
  json::Value out = json::Value::object();
  out.set("duration", json::Value(duration));
  out.set("peaks", peaks.to_json());
  return out;
}

}  // namespace morvink
