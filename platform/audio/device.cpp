/*
 * Keeps one process-wide host set behind a lock, beside lookups of a sample format's name and
 * size. What install_hosts stores, hosts() hands out; an empty slot falls through to PortAudio's
 * set.
 */
#include "platform/audio/device.hpp"

#include "platform/audio/portaudio_hosts.hpp"
#include "platform/core/sync.hpp"
#include "platform/core/threads.hpp"

namespace morvink::audio_device {

const char* sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::U24:
      return "u24";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::F64:
      return "f64";
  }
  return "?";
}

size_t sample_format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    // A 24-bit sample fills a 32-bit word, so a stereo I24 frame takes 2 x 4 = 8 bytes, not 6.
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  return 4;
}

namespace {
Guarded<std::shared_ptr<HostSet>>& installed() {
  static Guarded<std::shared_ptr<HostSet>> g;
  return g;
}
}  // namespace

std::shared_ptr<HostSet> hosts() {
  // Callers get their own shared_ptr, so a set in use survives a later install_hosts; a failed
  // lock also ends in PortAudio's set.
  if (auto g = installed().lock(); g.ok() && **g) return **g;
  return portaudio_hosts();
}

void install_hosts(std::shared_ptr<HostSet> set) {
  if (auto g = installed().lock(); g.ok()) **g = std::move(set);
}

// Both arguments are ignored, so the JACK stream callback can pass a rate of 0.
bool request_realtime_priority(uint32_t, uint32_t) { return set_current_thread_realtime(); }

}  // namespace morvink::audio_device
