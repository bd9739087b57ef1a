// The queue rules between the control side and the render thread, and the
// render thread's fill loop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/tests/audio_rig.hpp"

namespace morvink::audio::test {
namespace {

TrackRef small_track() { return tone_track(440, 48000, 0.01); }

TEST(CommandQueue, The257thPushFailsAndReleasesWhatItCarries) {
  AudioEngine e = new_audio_engine();
  for (uint64_t i = 1; i <= 256; ++i) ASSERT_TRUE(push_audio_command(e, cmd::Play{0, i}).ok()) << i;
  TrackRef track = small_track();
  Status s = push_audio_command(e, cmd::Attach{track, 0, 999});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "audio command queue full");
  EXPECT_EQ(track.use_count(), 1) << "the refused command's track is released at once";

  // The 256 wait for a render thread and then apply in order.
  auto m = e.mixer->lock();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(apply_audio_commands(m->get()), 256u);
  EXPECT_EQ(m->get().decks[0].voice.seq(), 256u);
  EXPECT_TRUE(push_audio_command(e, cmd::Play{0, 1}).ok());
}

TEST(CommandQueue, ReplacedObjectsComeBackInOrderAndAreFreedOnTheControlSide) {
  AudioEngine e = new_audio_engine();
  std::vector<TrackRef> tracks;
  for (int i = 0; i < 66; ++i) tracks.push_back(small_track());
  for (int i = 0; i < 66; ++i) ASSERT_TRUE(push_audio_command(e, cmd::Attach{tracks[i], 0, uint64_t(i)}).ok());
  {
    auto m = e.mixer->lock();
    ASSERT_TRUE(m.ok());
    apply_audio_commands(m->get());
  }
  // 65 tracks were replaced: the first 64 wait on the retire queue, in the
  // order their commands applied; the 65th found it full and was released
  // on the spot; the 66th plays.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tracks[i].use_count(), 2) << i;
  EXPECT_EQ(tracks[64].use_count(), 1);
  EXPECT_EQ(tracks[65].use_count(), 2);
  for (int i = 0; i < 64; ++i) {
    auto r = e.retired.try_pop();
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<TrackRef>(*r));
    EXPECT_EQ(std::get<TrackRef>(*r), tracks[i]);
  }
  EXPECT_FALSE(e.retired.try_pop());

  // Every push first frees what came back.
  ASSERT_TRUE(push_audio_command(e, cmd::Attach{small_track(), 0, 100}).ok());
  {
    auto m = e.mixer->lock();
    apply_audio_commands(m->get());
  }
  EXPECT_EQ(tracks[65].use_count(), 2) << "waiting on the retire queue";
  ASSERT_TRUE(push_audio_command(e, cmd::Volume{0.5f}).ok());
  EXPECT_EQ(tracks[65].use_count(), 1) << "freed by the next push";
}

TEST(CommandQueue, EffectsStemsAndPadsComeBackToo) {
  AudioEngine e = new_audio_engine();
  auto echo = fx::make_effect("echo", 48000);
  ASSERT_TRUE(echo);
  fx::Effect* first = echo.get();
  auto stems = std::make_unique<StemSet>();
  stems->stems = {small_track(), small_track(), small_track(), small_track()};
  TrackRef vocals = stems->stems[0];
  PadRef pad = std::make_shared<PadSample>(PadSample{{0.1f, 0.1f}, 48000});
  ASSERT_TRUE(push_audio_command(e, cmd::SetFx{0, std::move(echo)}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::SetFx{0, fx::make_effect("reverb", 48000)}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::SetFx{0, nullptr}).ok());  // the echo was fading: retired
  ASSERT_TRUE(push_audio_command(e, cmd::UseStems{small_track(), std::move(stems), 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::UseMix{small_track(), 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::SamplerLoad{pad, 1}).ok());
  ASSERT_TRUE(
      push_audio_command(e, cmd::SamplerLoad{std::make_shared<PadSample>(PadSample{{0.2f, 0.2f}, 48000}), 1}).ok());
  {
    auto m = e.mixer->lock();
    apply_audio_commands(m->get());
  }
  bool saw_echo = false, saw_stems = false, saw_pad = false;
  while (auto r = e.retired.try_pop()) {
    if (auto* f = std::get_if<EffectBox>(&*r)) saw_echo |= f->get() == first;
    if (auto* s = std::get_if<std::unique_ptr<StemSet>>(&*r)) saw_stems |= (*s) && (*s)->stems[0] == vocals;
    if (auto* p = std::get_if<PadRef>(&*r)) saw_pad |= *p == pad;
  }
  EXPECT_TRUE(saw_echo);
  EXPECT_TRUE(saw_stems);
  EXPECT_TRUE(saw_pad);
  EXPECT_EQ(pad.use_count(), 1);
  EXPECT_EQ(vocals.use_count(), 1);
}

TEST(RenderLoop, KeepsTheRingTheCallbackSizePlusTheLeadAhead) {
  struct Case {
    uint32_t callback;
    size_t lead;
    size_t target;
  };
  for (const Case& c :
       {Case{0, 256, 512}, Case{128, 256, 512}, Case{256, 256, 512}, Case{480, 256, 736}, Case{1024, 256, 1280},
        Case{256, 1024, 1280}, Case{256, 0, 512}, Case{100000, 256, 7936}, Case{256, 100000, 7936}}) {
    EXPECT_EQ(RenderLoop::fill_target_for(c.callback, c.lead), c.target) << c.callback << " + " << c.lead;
  }

  AudioEngine e = new_audio_engine();
  auto ring = make_output_ring();
  RenderLoop loop(e.mixer, std::move(ring.producer), 48000, e.stats);
  e.stats->master_callback_frames = 480;
  EXPECT_EQ(loop.fill(), 3u);  // 768 frames >= 736
  EXPECT_EQ(ring.consumer.available(), 768u * 4);
  EXPECT_EQ(loop.fill(), 0u) << "full enough";
  EXPECT_EQ(e.stats->rendered_blocks.load(), 3u);
  // A lead raised while it runs: the next pass fills to the new target.
  e.stats->lead_frames = 1024;
  EXPECT_EQ(loop.fill(), 3u);  // 1536 frames >= 480 + 1024
  ring.consumer.commit_read(ring.consumer.available());
  // The largest target leaves a block of the ring free.
  e.stats->lead_frames = 256;
  e.stats->master_callback_frames = 100000;
  EXPECT_EQ(loop.fill(), 31u);  // 7936 frames
  EXPECT_EQ(loop.fill(), 0u);
}

// The latency the render thread tells the mixer before a block is what the
// ring holds ahead of it plus what the device still holds of the frames it
// took; the status gets the same for the renderer's place after the block.
TEST(RenderLoop, OutputLatencyIsTheRingAndWhatTheDeviceHolds) {
  struct Case {
    const char* name;
    double device_ms;  // what the master device holds when the block is rendered
  };
  for (const Case& c : {Case{"no callback yet", 0}, Case{"a device with 20 ms queued", 20}}) {
    SCOPED_TRACE(c.name);
    AudioEngine e = new_audio_engine();
    auto ring = make_output_ring();
    RenderLoop loop(e.mixer, std::move(ring.producer), 48000, e.stats);
    e.stats->master_callback_frames = 256;
    if (c.device_ms > 0) e.stats->heard_until_ns = steady_now_ns() + static_cast<int64_t>(c.device_ms * 1e6);
    ASSERT_EQ(loop.fill(), 2u);  // 512 frames
    const double device_frames = c.device_ms * 48;
    {
      auto m = e.mixer->lock();
      // The second block had the first ahead of it in the ring.
      EXPECT_NEAR(m->get().output_latency * 48000, 256 + device_frames, 10);
    }
    EXPECT_NEAR(e.stats->output_latency_frames.load(), 512 + device_frames, 10);
  }
}

// A deck's reported position is where it is heard: the renderer's place
// after the block less the output latency of that place.
TEST(RenderLoop, ReportedPositionsLagTheRendererByTheOutputLatency) {
  AudioEngine e = new_audio_engine();
  auto ring = make_output_ring();
  RenderLoop loop(e.mixer, std::move(ring.producer), 48000, e.stats);
  e.stats->master_callback_frames = 256;
  ASSERT_TRUE(push_audio_command(e, cmd::Attach{test::tone_track(440, 48000, 10), 0, 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::Seek{0, 5.0, 2}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::Play{0, 3}).ok());
  e.stats->heard_until_ns = steady_now_ns() + 40'000'000;  // 40 ms still queued in the device
  ASSERT_EQ(loop.fill(), 2u);
  const double rendered = 5.0 + 512.0 / 48000;  // two blocks at speed 1 (the start needs no spin-up)
  const double heard_in = e.stats->output_latency_frames.load() / 48000.0;
  // The device's part shrinks while the blocks render (and the machine may
  // hold the test back meanwhile).
  EXPECT_GT(heard_in, 512 / 48000.0);
  EXPECT_LE(heard_in, (512 + 40 * 48) / 48000.0 + 0.0001);
  EXPECT_NEAR(e.report->decks[0].position.load(), rendered - heard_in, 0.0005);
}

TEST(RenderLoop, HeldOrPoisonedMixerGivesSilenceAndKeepsCommands) {
  AudioEngine e = new_audio_engine();
  ASSERT_TRUE(push_audio_command(e, cmd::Mix{0, 1, 0, 0, 0, 20000, 10, 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::Attach{tone_track(1000, 48000, 2), 0, 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::Play{0, 2}).ok());
  auto ring = make_output_ring();
  RenderLoop loop(e.mixer, std::move(ring.producer), 48000, e.stats);

  auto drain_peak = [&] {
    size_t n = ring.consumer.available();
    auto r = ring.consumer.prepare_read(n);
    float p = 0;
    for (size_t i = 0; i < r.size(); ++i) p = std::max(p, std::abs(r[i]));
    ring.consumer.commit_read(n);
    return p;
  };

  {
    auto held = e.mixer->lock();  // the control side holds the lock
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(loop.fill(), 2u);
    EXPECT_EQ(drain_peak(), 0.0f);
  }
  EXPECT_EQ(loop.fill(), 2u);
  EXPECT_GT(drain_peak(), 0.1f) << "the commands waited in the queue and now play";

  e.mixer->set_poisoned(true);
  EXPECT_EQ(loop.fill(), 2u);
  EXPECT_EQ(drain_peak(), 0.0f);
  EXPECT_FALSE(e.mixer->lock().ok());
  EXPECT_EQ(e.mixer->lock().error(), kPoisonedLock);
}

std::string thread_names() {
  std::string all;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "comm");
    std::string name;
    std::getline(f, name);
    all += name + "\n";
  }
  return all;
}

TEST(RenderThread, RunsNamedFillsTheRingOnWakeAndStops) {
  AudioEngine e = new_audio_engine();
  ASSERT_TRUE(push_audio_command(e, cmd::Mix{0, 1, 0, 0, 0, 20000, 10, 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::Attach{tone_track(1000, 48000, 5), 0, 1}).ok());
  ASSERT_TRUE(push_audio_command(e, cmd::Play{0, 2}).ok());
  auto ring = make_output_ring();
  auto started = spawn_render_thread(e.mixer, std::move(ring.producer), 48000, e.stats);
  ASSERT_TRUE(started.ok()) << started.error();
  RenderThread thread = std::move(*started);
  EXPECT_TRUE(thread.running());
  // The kernel keeps 15 bytes of the name; the thread sets it as it starts.
  auto named = [] { return thread_names().find("morvink-audio-r\n") != std::string::npos; };
  for (int i = 0; i < 200 && !named(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(named()) << thread_names();

  // Play the part of a device: take 256 frames every ~5 ms and wake the
  // thread, as the master callback does.
  e.stats->master_callback_frames = 256;
  std::vector<float> heard;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (heard.size() < 48000 && std::chrono::steady_clock::now() < deadline) {
    auto r = ring.consumer.prepare_read(1024);
    if (r.size() == 1024) {
      for (size_t i = 0; i < 1024; i += 4) heard.push_back(r[i]);
      ring.consumer.commit_read(1024);
      thread.signal()->wake.notify();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    EXPECT_LE(ring.consumer.available(), (512u + 256u) * 4) << "never more than the target plus a block";
  }
  ASSERT_GE(heard.size(), 48000u);
  EXPECT_NEAR(tone_level(std::span<const float>(heard).subspan(24000, 24000), 1000, 48000), 0.5 * 0.81, 0.02);
  stop_render_thread(thread);
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(named());
  stop_render_thread(thread);  // harmless twice
}

TEST(EngineState, RateChangeAndResetKeepWhatTheyShould) {
  Rig rig;
  rig.unity();
  rig.send(cmd::Attach{tone_track(1000, 44100, 5), 0, 1});
  rig.send(cmd::Seek{0, 2.0, 2});
  rig.send(cmd::Rate{0, 1.1, true});
  rig.send(cmd::Reverse{0, true});
  rig.send(cmd::Play{0, 3});
  rig.send(cmd::SetFx{0, fx::make_effect("echo", 48000)});
  rig.send(cmd::SamplerLoad{std::make_shared<PadSample>(PadSample{{0.1f, 0.1f}, 48000}), 2});
  rig.render(256);
  rig.with_mixer([](Mixer& m) {
    set_mixer_rate(m, 44100);
    const Voice& v = m.decks[0].voice;
    EXPECT_EQ(m.sample_rate, 44100u);
    EXPECT_EQ(v.engine_rate(), 44100u);
    EXPECT_TRUE(v.playing());
    EXPECT_TRUE(v.has_track());
    EXPECT_DOUBLE_EQ(v.rate(), 1.1);
    EXPECT_FALSE(v.reverse()) << "reverse returns to its start value";
    EXPECT_DOUBLE_EQ(v.velocity(), 1.1);
    EXPECT_EQ(m.decks[0].strip.effects().current(), nullptr);
    EXPECT_EQ(v.seq(), 3u);

    reset_mixer(m);
    EXPECT_FALSE(m.decks[0].voice.playing());
    EXPECT_FALSE(m.decks[0].voice.has_track());
    EXPECT_GT(m.decks[0].voice.position(), 0.0) << "positions stay";
    EXPECT_TRUE(m.sampler.pads()[0].samples) << "pads stay";
  });
}

}  // namespace
}  // namespace morvink::audio::test
