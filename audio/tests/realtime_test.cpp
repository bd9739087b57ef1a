// The render path allocates nothing, frees nothing and never waits for a
// lock. This binary replaces the allocator and pthread_mutex_lock with
// counting wrappers that count only on a thread that armed them, and arms
// them around every fill pass of a render loop that plays two key-locked
// decks with effects, EQ moves and four repeating pads while the main
// thread keeps sending commands, and around every device callback of the
// master and headset outputs, driven through the scripted host from
// threads of their own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "audio/io/output.hpp"
#include "audio/io/testing/fake_rig.hpp"
#include "audio/tests/audio_rig.hpp"

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
thread_local bool t_armed = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
std::atomic<uint64_t> g_blocking_locks{0};

inline void count(std::atomic<uint64_t>& c) {
  if (t_armed) c.fetch_add(1, std::memory_order_relaxed);
}

using LockFn = int (*)(pthread_mutex_t*);
LockFn real_mutex_lock() {
  static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return fn;
}
// Resolve before any thread is armed.
[[maybe_unused]] const LockFn g_resolved = real_mutex_lock();
}  // namespace

extern "C" {
void* malloc(size_t n) {
  count(g_allocations);
  return __libc_malloc(n);
}
void free(void* p) {
  if (p) count(g_frees);
  __libc_free(p);
}
void* calloc(size_t n, size_t s) {
  count(g_allocations);
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  count(g_allocations);
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
  count(g_allocations);
  return __libc_memalign(a, n);
}
void* memalign(size_t a, size_t n) {
  count(g_allocations);
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  count(g_allocations);
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
int pthread_mutex_lock(pthread_mutex_t* m) {
  count(g_blocking_locks);
  return real_mutex_lock()(m);
}
}

void* operator new(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = memalign(static_cast<size_t>(a), n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }

namespace morvink::audio::test {
namespace {

TEST(RealtimeRules, TheHooksSeeWhatTheyShould) {
  t_armed = true;
  uint64_t a0 = g_allocations, l0 = g_blocking_locks;
  {
    auto p = std::make_unique<int>(3);
    std::mutex m;
    std::lock_guard g(m);
  }
  t_armed = false;
  EXPECT_GT(g_allocations - a0, 0u);
  EXPECT_GT(g_blocking_locks - l0, 0u);
}

TEST(RealtimeRules, EveryKeyLockSettingInRangeIsAllocationFree) {
  // Tempo and key settings all over the key-lock range, on tracks at
  // three rates, each rendered for a few blocks with the hooks armed.
  Rig rig;
  for (DeckIndex d = 0; d < 2; ++d) rig.send(cmd::Attach{tone_track(300, d ? 44100 : 32000, 30), d, 1});
  rig.send(cmd::Play{0, 2});
  rig.send(cmd::Play{1, 2});
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  std::vector<float> master(2 * kBlockFrames), headset(2 * kBlockFrames);
  uint64_t allocations = 0, locks = 0;
  size_t engaged = 0;
  for (int i = 0; i < 300; ++i) {
    DeckIndex d = i % 2;
    double rate = 0.5 + 1.5 * next();
    double semitones = std::round(24 * next()) / 2 - 12;
    rig.send(cmd::Rate{d, rate, true});
    rig.send(cmd::Pitch{d, semitones});
    auto m = rig.engine.mixer->lock();
    ASSERT_TRUE(m.ok());
    uint64_t a0 = g_allocations + g_frees, l0 = g_blocking_locks;
    t_armed = true;
    for (int b = 0; b < 3; ++b) mixer_render(m->get(), master, headset);
    t_armed = false;
    allocations += g_allocations + g_frees - a0;
    locks += g_blocking_locks - l0;
    engaged += m->get().decks[d].voice.key_lock_active();
  }
  EXPECT_GT(engaged, 200u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
}

TEST(RealtimeRules, RenderPathNeitherAllocatesNorBlocks) {
  AudioEngine e = new_audio_engine();
  auto send = [&](AudioCommand c) { ASSERT_TRUE(push_audio_command(e, std::move(c)).ok()); };
  for (DeckIndex d = 0; d < 2; ++d) {
    send(cmd::Attach{tone_track(d ? 550 : 440, d ? 44100 : 48000, 20), d, 1});
    send(cmd::Rate{d, d ? 0.97 : 1.05, true});
    send(cmd::Pitch{d, d ? 2.0 : 0.0});
    send(cmd::Mix{d, 1, 3, -2, 4, 12000, 40, 0.9f});
    send(cmd::CueSend{d, 0.5f});
    send(cmd::Play{d, 2});
  }
  send(cmd::SetFx{0, fx::make_effect("reverb", 48000)});
  send(cmd::FxParams{0, 0.6f, 0.4f, 0.5f});
  send(cmd::SetFx{1, fx::make_effect("echo", 48000)});
  send(cmd::FxParams{1, 0.5f, 0.5f, 0.5f});
  for (uint32_t id = 1; id <= 4; ++id) {
    auto pad = std::make_shared<PadSample>();
    pad->rate = 44100;
    pad->samples.assign(2 * 4410, 0.1f);
    send(cmd::SamplerLoad{pad, id});
    send(cmd::SamplerPlay{DeckIndex(id % 2), std::nullopt, 0.25f * id, id, 0.01f * id});
  }

  auto ring = make_output_ring();
  RenderLoop loop(e.mixer, std::move(ring.producer), 48000, e.stats);
  e.stats->master_callback_frames = 256;
  g_allocations = 0;
  g_frees = 0;
  g_blocking_locks = 0;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> blocks{0};
  std::thread render([&] {
    while (!done.load()) {
      t_armed = true;
      blocks += loop.fill();
      t_armed = false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // The control side keeps playing the desk: fader moves, tempo changes,
  // a loop, a seek (which restarts the stretcher on the render thread),
  // effect parameters, a new effect (the old one is retired) and pads.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int step = 0;
  while (std::chrono::steady_clock::now() < until) {
    size_t n = ring.consumer.available();
    ring.consumer.commit_read(n - n % 4);
    DeckIndex d = step % 2;
    {
      // One producer: push while holding nothing else, as under the engine lock.
      // Tempo swept over the whole key-lock range, keys over two octaves.
      send(cmd::Rate{d, d ? 1.0 + 0.002 * (step % 40) : 0.26 + 0.0125 * (step % 300), true});
      if (step % 10 == 5) send(cmd::Pitch{1, double(step / 10 % 25) - 12 + 0.37});
      send(cmd::Mix{d, 1, float(step % 7) - 3, 0, float(step % 5) - 2, 8000.0f + 100 * (step % 50), 30, 0.9f});
      if (step % 25 == 0) send(cmd::Seek{d, 2.0 + step % 7, uint64_t(step)});
      if (step % 40 == 0) send(cmd::Loop{d, cmd::LoopBounds{4.0, 6.0}});
      if (step % 40 == 20) send(cmd::Loop{d, std::nullopt});
      if (step % 30 == 0) send(cmd::FxParams{d, 0.5f, float(step % 10) / 10, 0.5f});
      if (step == 60) send(cmd::SetFx{1, fx::make_effect("pingpong", 48000)});
      if (step % 50 == 10) send(cmd::SamplerPlay{std::nullopt, std::nullopt, std::nullopt, 1, 0.0f});
    }
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  render.join();

  // Enough blocks to have met every command above; a loaded machine may
  // render fewer than real time would in three seconds.
  EXPECT_GT(blocks.load(), 50u);
  EXPECT_EQ(g_allocations.load(), 0u) << "allocations on the render thread";
  EXPECT_EQ(g_frees.load(), 0u) << "frees on the render thread";
  EXPECT_EQ(g_blocking_locks.load(), 0u) << "blocking locks on the render thread";
  auto m = e.mixer->lock();
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->get().decks[0].voice.key_lock_active() || m->get().decks[1].voice.key_lock_active());
}

// The master feed and the headset reader on their device threads: an i16
// master at 48 kHz (scratch and conversion) and an i24 headset at 44.1 kHz
// (the resampler follows the master), each called by a thread of its own
// at its device's pace with the hooks armed around every callback, while
// the render thread fills the output ring with a tone sent to both. Every
// twentieth callback asks twice the stream's largest request: silence and
// an underrun, without allocating either.
TEST(RealtimeRules, DeviceCallbacksNeitherAllocateNorBlock) {
  FakeRig rig({device("main", 2, 48000, dev::SampleFormat::I16, false),
               device("phones", 2, 44100, dev::SampleFormat::I24, false)},
              "main");
  AudioEngine e = new_audio_engine();
  ASSERT_TRUE(start_audio(e, std::string("alsa:main"), std::string("alsa:phones")).ok());
  auto master = rig.alsa->last_stream("main"), phones = rig.alsa->last_stream("phones");
  ASSERT_TRUE(master && phones);
  ASSERT_EQ(master->config.buffer_frames, 256u);
  ASSERT_EQ(phones->config.buffer_frames, 256u);
  auto send = [&](AudioCommand c) { ASSERT_TRUE(push_audio_command(e, std::move(c)).ok()); };
  send(cmd::Attach{tone_track(440, 44100, 20), 0, 1});
  send(cmd::CueSend{0, 1.0f});
  send(cmd::Play{0, 2});

  // What one driving thread saw, read after it ended.
  struct Drive {
    uint64_t callbacks = 0, refused = 0, refused_not_silent = 0;
    bool sound = false;
  };
  std::atomic<bool> done{false};
  auto drive = [&](audio_device::testing::FakeStream& stream, size_t sample_bytes, Drive& seen) {
    const size_t frames = stream.config.buffer_frames, channels = stream.config.channels;
    std::vector<uint8_t> buffer(2 * frames * channels * sample_bytes);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / stream.config.sample_rate));
    auto next = std::chrono::steady_clock::now();
    for (uint64_t i = 0; !done.load(); ++i) {
      const bool refused = i % 20 == 19;
      t_armed = true;
      stream.pump_into(buffer.data(), refused ? 2 * frames : frames);
      t_armed = false;
      ++seen.callbacks;
      const size_t bytes = (refused ? 2 : 1) * frames * channels * sample_bytes;
      const bool silent = std::all_of(buffer.begin(), buffer.begin() + bytes, [](uint8_t b) { return b == 0; });
      if (refused) {
        ++seen.refused;
        seen.refused_not_silent += !silent;
      }
      seen.sound = seen.sound || !silent;
      next += period;
      std::this_thread::sleep_until(next);
    }
  };

  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the render thread fills the ring ahead
  g_allocations = 0;
  g_frees = 0;
  g_blocking_locks = 0;
  Drive master_seen, phones_seen;
  std::thread master_thread([&] { drive(*master, 2, master_seen); });
  std::thread phones_thread([&] { drive(*phones, 4, phones_seen); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  done = true;
  master_thread.join();
  phones_thread.join();

  EXPECT_EQ(g_allocations.load(), 0u) << "allocations in device callbacks";
  EXPECT_EQ(g_frees.load(), 0u) << "frees in device callbacks";
  EXPECT_EQ(g_blocking_locks.load(), 0u) << "blocking locks in device callbacks";
  EXPECT_GT(master_seen.callbacks, 200u);
  EXPECT_GT(phones_seen.callbacks, 200u);
  EXPECT_TRUE(master_seen.sound);
  EXPECT_TRUE(phones_seen.sound);
  EXPECT_EQ(master_seen.refused_not_silent + phones_seen.refused_not_silent, 0u);
  EXPECT_GE(e.stats->master_underruns.load(), master_seen.refused);
  EXPECT_GE(e.stats->headset_underruns.load(), phones_seen.refused);
  stop_audio_outputs(e);
}

}  // namespace
}  // namespace morvink::audio::test
