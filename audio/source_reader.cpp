/*
 * Turns a deck's stored 16-bit samples into float frames, with gains and buffers held apart from
 * the reading. The owner changes them through commands, then begin_sub_block() advances the gain
 * glide and copies raw pointers, gains and a length limit into a view. That view reads by
 * interpolation at fractional positions or in whole-frame runs. Its pointers own nothing, so a
 * command that replaces the track or stems ends its use.
 */
#include "audio/source_reader.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/sanitize.hpp"

namespace morvink::audio {

namespace {

constexpr double kCatmullMaxSpeed = 1.02;
// Above speed 8 the kernel stops widening, which caps one read at 128 source frames.
constexpr double kMaxSincSpan = 8.0;

// Passes through the middle points: t = 0 gives p1 and t = 1 gives p2, while p0 and p3 only shape
// the slopes.
double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

std::array<float, kSincTableSize> build_sinc_kernel() {
  std::array<float, kSincTableSize> table{};
  for (size_t j = 0; j < kSincTableSize; ++j) {
    double x = static_cast<double>(j) / 512.0;
    double sinc = j == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    double window =
        0.42 + 0.5 * std::cos(std::numbers::pi * x / 8.0) + 0.08 * std::cos(2.0 * std::numbers::pi * x / 8.0);
    // The window falls to zero at x = 8, where rounding could leave it slightly negative, hence
    // the floor at 0.
    table[j] = static_cast<float>(sinc * std::max(0.0, window));
  }
  return table;
}

}  // namespace

const std::array<float, kSincTableSize>& sinc_kernel() {
  static const std::array<float, kSincTableSize> table = build_sinc_kernel();
  return table;
}

// ---------------------------------------------------------------------------
// SourceView

namespace {

// Frame `k` of a plain track known to hold it, as frame() reads it.
inline StereoFrame plain_frame(const TrackBuffer& b, int64_t k) {
  const int16_t* s = b.samples.data() + 2 * k;
  // Adding to 0.0f mirrors the sum in frame(), so a negative zero comes out positive in both.
  return {0.0f + b.scale * s[0], 0.0f + b.scale * s[1]};
}

}  // namespace

StereoFrame SourceView::frame(int64_t k) const {
  StereoFrame f;
  if (k < 0) return f;
  auto add = [&](const TrackBuffer& b, float gain) {
    // Each buffer is checked against its own length, so a shorter stem just drops out of the sum.
    // The cast relies on k being non-negative here.
    if (static_cast<uint64_t>(k) >= b.frames()) return;
    const int16_t* s = b.samples.data() + 2 * k;
    float g = gain * b.scale;
    f.left += g * s[0];
    f.right += g * s[1];
  };
  if (!use_stems) {
    if (track) add(*track, 1.0f);
    return f;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (stems[i]) add(*stems[i], gains[i]);
  }
  return f;
}

StereoFrame SourceView::read(double position, double speed) const {
  // The comparison also keeps a huge position away from the integer cast.
  if (!(position >= 1.0) || !(position < limit)) return {};
  int64_t i = static_cast<int64_t>(position);
  // The last sample needed is the right one of frame i + 2, at index 2i + 5. With 100 frames (200
  // samples), i = 97 needs index 199 and is read, while i = 98 gives silence.
  if (!stems_loaded && track && 2 * i + 5 >= static_cast<int64_t>(track->samples.size())) return {};

  speed = std::abs(speed);
  double l = 0, r = 0;
  if (speed <= kCatmullMaxSpeed) {
    StereoFrame p0, p1, p2, p3;
    if (!stems_loaded && track) {  // frames i - 1 ... i + 2 lie inside the track (checked above)
      p0 = plain_frame(*track, i - 1), p1 = plain_frame(*track, i), p2 = plain_frame(*track, i + 1),
      p3 = plain_frame(*track, i + 2);
    } else {
      p0 = frame(i - 1), p1 = frame(i), p2 = frame(i + 1), p3 = frame(i + 2);
    }
    double t = position - static_cast<double>(i);
    l = catmull_rom(p0.left, p1.left, p2.left, p3.left, t);
    r = catmull_rom(p0.right, p1.right, p2.right, p3.right, t);
  } else {
    const auto& table = sinc_kernel();
    double c = std::min(speed, kMaxSincSpan);
    int64_t m = static_cast<int64_t>(std::ceil(8.0 * c));
    // Table entries per source frame. At speed 2 this is 256, so the kernel spans 16 frames on
    // each side and its cutoff halves.
    double scale = 512.0 / c;
    double wsum = 0;
    for (int64_t k = std::max<int64_t>(i - m + 1, 0); k <= i + m; ++k) {
      double u = std::abs(static_cast<double>(k) - position) * scale;
      size_t idx = static_cast<size_t>(u);
      // Interpolation below also reads idx + 1, so that entry must exist.
      if (idx + 1 >= kSincTableSize) continue;
      double frac = u - static_cast<double>(idx);
      double w = table[idx] + frac * (table[idx + 1] - table[idx]);
      StereoFrame s = frame(k);
      l += w * s.left;
      r += w * s.right;
      // Frames past the end still add their weight, so the sound fades out there instead of being
      // scaled up.
      wsum += w;
    }
    if (std::abs(wsum) < 1e-6) return {};
    l /= wsum;
    r /= wsum;
  }
  return {static_cast<float>(l), static_cast<float>(r)};
}

void SourceView::read_run(double& cursor, const std::optional<FrameLoop>& loop, float* left, float* right,
                          size_t n) const {
  for (size_t j = 0; j < n;) {
    if (loop && cursor >= loop->end) cursor = loop->start;
    double k = std::floor(cursor);
    if (!use_stems && track && k >= 0.0 && k < static_cast<double>(track->frames())) {
      // A run of the plain track: up to its end, the loop end or `n`.
      const auto first = static_cast<int64_t>(k);
      const size_t run = std::min(n - j, static_cast<size_t>(static_cast<int64_t>(track->frames()) - first));
      size_t m = 0;
      for (; m < run; ++m) {
        // Skipping the test for the first frame guarantees progress on every pass. With the end at
        // 100 and the cursor at 98.5, frames 98 and 99 are read, the cursor becomes 100, and the
        // next pass or call jumps to the start.
        if (m > 0 && loop && k + static_cast<double>(m) >= loop->end) break;
        StereoFrame x = plain_frame(*track, first + static_cast<int64_t>(m));
        left[j + m] = x.left;
        right[j + m] = x.right;
      }
      cursor = k + static_cast<double>(m);
      j += m;
      continue;
    }
    StereoFrame x = (k >= 0.0 && k < limit) ? frame(static_cast<int64_t>(k)) : StereoFrame{};
    left[j] = x.left;
    right[j] = x.right;
    cursor = k + 1.0;
    ++j;
  }
}

// ---------------------------------------------------------------------------
// SourceReader

SourceReader::SourceReader() {
  (void)sinc_kernel();  // built here, on the control side, never on first render
}

// Stem gains and targets are untouched, so they carry over to the next track.
void SourceReader::attach(TrackRef track, RetireProducer& retire) {
  retire_object(retire, std::move(track_));
  retire_object(retire, std::move(stems_));
  track_ = std::move(track);
}

void SourceReader::use_stems(TrackRef track, std::unique_ptr<StemSet>& stems, RetireProducer& retire) {
  retire_object(retire, std::move(track_));
  track_ = std::move(track);
  std::swap(stems_, stems);
}

void SourceReader::unload(RetireProducer& retire) {
  retire_object(retire, std::move(track_));
  retire_object(retire, std::move(stems_));
}

void SourceReader::drop() {
  track_.reset();
  stems_.reset();
}

void SourceReader::settle_gains() { stem_gains_ = stem_targets_; }

void SourceReader::set_stem_gains(const std::array<float, 4>& gains) {
  for (size_t i = 0; i < 4; ++i) stem_targets_[i] = sane_gain(gains[i], stem_targets_[i]);
}

SourceView SourceReader::begin_sub_block() {
  // Covers 35% of the remaining distance per call: from 1 to 0 it goes 0.65, 0.4225 and so on.
  // Calling this more than once per sub-block would speed up the glide.
  for (size_t i = 0; i < 4; ++i) stem_gains_[i] += 0.35f * (stem_targets_[i] - stem_gains_[i]);
  SourceView v;
  v.track = track_.get();
  v.limit = frames();
  if (stems_) {
    v.stems_loaded = true;
    for (size_t i = 0; i < 4; ++i) {
      const TrackBuffer* s = stems_->stems[i].get();
      v.stems[i] = s;
      v.gains[i] = stem_gains_[i];
      // The glide only approaches 1, so a tolerance decides when the mix itself can be read again;
      // from 0 that takes 22 calls.
      if (std::abs(stem_gains_[i] - 1.0f) >= 1e-4f) v.use_stems = true;
      if (s) v.limit = std::max(v.limit, static_cast<double>(s->frames()));
    }
  }
  return v;
}

}  // namespace morvink::audio
