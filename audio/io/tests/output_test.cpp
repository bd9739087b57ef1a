// Output streams, the rings between the render thread and the devices, and
// the device list: against a scripted host for formats, failures and drift,
// and against PulseAudio null sinks for what actually comes out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/io/output.hpp"
#include "audio/io/testing/fake_rig.hpp"
#include "audio/tests/audio_rig.hpp"
#include "platform/audio/testing/fake_host.hpp"
#include "platform/audio/testing/sound_servers.hpp"

using namespace morvink;
using namespace morvink::audio;
using namespace morvink::audio_device::testing;
using dev::SampleFormat;
using test::device;
using test::FakeRig;

namespace {

using namespace std::chrono_literals;

// ---- scripted host ----

TEST(SampleFormats, ConversionTable) {
  const float in[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, NAN, 0.0f};
  struct Case {
    SampleFormat f;
    std::vector<double> expected;
  } cases[] = {
      {SampleFormat::I16, {32767, -32768, 16384, 32767, -32768, 0, 0}},
      {SampleFormat::I24, {8388607, -8388608, 4194304, 8388607, -8388608, 0, 0}},
      {SampleFormat::I32, {2147483647, -2147483648.0, 1073741824, 2147483647, -2147483648.0, 0, 0}},
      {SampleFormat::F64, {1.0, -1.0, 0.5, 1.0, -1.0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dev::sample_format_name(c.f));
    EXPECT_TRUE(check_output_format(c.f).ok());
    std::vector<uint8_t> out(7 * dev::sample_format_bytes(c.f));
    convert_to_device(in, out.data(), 7, c.f);
    for (size_t i = 0; i < 7; ++i) {
      double v = 0;
      if (c.f == SampleFormat::I16)
        v = reinterpret_cast<int16_t*>(out.data())[i];
      else if (c.f == SampleFormat::F64)
        v = reinterpret_cast<double*>(out.data())[i];
      else
        v = reinterpret_cast<int32_t*>(out.data())[i];
      EXPECT_EQ(v, c.expected[i]) << "sample " << i;
    }
  }
  // f32 passes through unlimited.
  float f32[7];
  convert_to_device(in, f32, 7, SampleFormat::F32);
  EXPECT_EQ(f32[3], 2.0f);
  EXPECT_TRUE(check_output_format(SampleFormat::F32).ok());
  for (SampleFormat f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U8, SampleFormat::U16, SampleFormat::U24,
                         SampleFormat::U32, SampleFormat::U64}) {
    auto s = check_output_format(f);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("unsupported sample format ") + dev::sample_format_name(f));
  }
}

TEST(StartAudio, RefusesUnsupportedFormatsOnEitherOutput) {
  struct Case {
    const char* master;
    const char* headset;
    const char* error;
  } cases[] = {
      {"alsa:u16", "alsa:ok", "unsupported sample format u16"},
      {"alsa:ok", "alsa:u8", "unsupported sample format u8"},
  };
  for (const auto& c : cases) {
    FakeRig rig(
        {device("ok", 2, 48000), device("u16", 2, 48000, SampleFormat::U16), device("u8", 2, 48000, SampleFormat::U8)},
        "ok");
    auto engine = new_audio_engine();
    auto s = start_audio(engine, std::string(c.master), std::string(c.headset));
    ASSERT_FALSE(s.ok()) << c.master;
    EXPECT_EQ(s.error(), c.error);
    EXPECT_FALSE(engine.master_stream);
    EXPECT_FALSE(engine.render_thread && engine.render_thread->running());
    stop_audio_outputs(engine);
  }
}

TEST(StartAudio, PlacesTheHeadset) {
  struct Case {
    const char* name;
    std::optional<std::string> master, headset;
    size_t streams;              // device streams opened
    std::string headset_device;  // where the headset stream went ("" for channels 3 and 4)
    uint32_t headset_rate;
  } cases[] = {
      {"neither named", std::nullopt, std::nullopt, 2, "stereo", 48000},
      {"same 4-channel device", "alsa:quad", "alsa:quad", 1, "", 48000},
      {"same 2-channel device", "alsa:stereo", "alsa:stereo", 2, "stereo", 48000},
      {"missing and unparsable names", "alsa:gone", "nonsense", 2, "stereo", 48000},
      {"other device at 44.1 kHz", "alsa:quad", "ALSA:slow", 2, "slow", 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig rig({device("stereo", 2, 48000), device("quad", 4, 48000), device("slow", 2, 44100)}, "stereo");
    auto engine = new_audio_engine();
    auto s = start_audio(engine, c.master, c.headset);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(rig.alsa->open_streams(), c.streams);
    ASSERT_TRUE(engine.headset_rate);
    EXPECT_EQ(*engine.headset_rate, c.headset_rate);
    EXPECT_EQ(engine.headset_stream != nullptr, !c.headset_device.empty());
    if (!c.headset_device.empty()) { EXPECT_TRUE(rig.alsa->last_stream(c.headset_device)); }
    stop_audio_outputs(engine);
    EXPECT_EQ(rig.alsa->open_streams(), 0u);
  }
}

TEST(StartAudio, FailuresAreAnsweredAndCleanedUp) {
  auto broken = [](std::string id, std::string build, std::string play, bool config) {
    auto d = device(id, 2, 48000);
    d.build_error = build;
    d.play_error = play;
    if (!config) d.config.reset();
    return d;
  };
  struct Case {
    const char* master;
    const char* error;
    size_t open_after;  // streams still open (a started headset stream stays)
  } cases[] = {
      {"alsa:nobuild", "cannot build", 1},
      {"alsa:noplay", "cannot play", 1},
      {"alsa:noconfig", "fake: configuration of noconfig unreadable", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.master);
    FakeRig rig({device("ok", 2, 48000), broken("nobuild", "cannot build", "", true),
                 broken("noplay", "", "cannot play", true), broken("noconfig", "", "", false)},
                "ok");
    auto engine = new_audio_engine();
    auto s = start_audio(engine, std::string(c.master), std::string("alsa:ok"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_FALSE(engine.render_thread);
    EXPECT_EQ(rig.alsa->open_streams(), c.open_after);
    stop_audio_outputs(engine);
  }
  // No device at all.
  FakeRig none({}, std::nullopt);
  auto engine = new_audio_engine();
  auto s = start_audio(engine, std::nullopt, std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no output device");
}

// Plays through unpaced fake devices callback by callback: the ring, the
// four-channel placement, the counters.
TEST(MasterFeed, HeadsetOnChannelsThreeAndFourAndCounters) {
  FakeRig rig({device("quad", 4, 48000, SampleFormat::I16, false)}, "quad");
  auto engine = new_audio_engine();
  // A deck is not needed: the headset mix of the master (HeadsetMix master
  // 1, cue 0) puts a known signal on channels 3 and 4 once the master has
  // sound; here silence suffices to see the layout and the counters.
  ASSERT_TRUE(start_audio(engine, std::string("alsa:quad"), std::string("alsa:quad")).ok());
  auto stream = rig.alsa->last_stream("quad");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->config.channels, 4);
  EXPECT_EQ(stream->format, SampleFormat::I16);
  std::this_thread::sleep_for(20ms);  // the render thread fills the ring ahead
  for (int i = 0; i < 10; ++i) {
    stream->pump(256);
    std::this_thread::sleep_for(3ms);
  }
  EXPECT_EQ(engine.stats->master_callbacks.load(), 10u);
  EXPECT_EQ(engine.stats->master_callback_frames.load(), 256u);
  EXPECT_GE(engine.stats->rendered_blocks.load(), 10u);
  // Every sample written (no junk left), silence everywhere.
  for (int16_t v : stream->captured_as<int16_t>()) ASSERT_EQ(v, 0);
  // A callback beyond the stream's largest request (and the whole ring):
  // silence and an underrun.
  stream->pump(9000);
  EXPECT_GE(engine.stats->master_underruns.load(), 1u);
  // A new start restarts the counters.
  ASSERT_TRUE(start_audio(engine, std::string("alsa:quad"), std::string("alsa:quad")).ok());
  EXPECT_EQ(engine.stats->master_callbacks.load(), 0u);
  stop_audio_outputs(engine);
}

// A device asking one callback for more than its stream's largest request
// (the 256-frame buffer) gets silence in place of the sound and one
// underrun of that output; the callbacks around it play as before. On
// either output, straight into an f32 buffer and through the i16 scratch.
TEST(DeviceCallbacks, RequestsBeyondTheLargestAreSilentUnderruns) {
  struct Case {
    const char* name;
    bool headset;  // the output under test
    SampleFormat format;
  } cases[] = {
      {"master f32", false, SampleFormat::F32},
      {"master i16", false, SampleFormat::I16},
      {"headset f32", true, SampleFormat::F32},
      {"headset i16", true, SampleFormat::I16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig rig({device("main", 2, 48000, c.headset ? SampleFormat::F32 : c.format, false),
                 device("phones", 2, 48000, c.headset ? c.format : SampleFormat::F32, false)},
                "main");
    auto engine = new_audio_engine();
    ASSERT_TRUE(start_audio(engine, std::string("alsa:main"), std::string("alsa:phones")).ok());
    auto master = rig.alsa->last_stream("main"), phones = rig.alsa->last_stream("phones");
    ASSERT_TRUE(master && phones);
    // A tone on deck 0, and the master mixed into the headset.
    ASSERT_TRUE(push_audio_command(engine, cmd::Attach{test::tone_track(1000, 48000, 10), 0, 1}).ok());
    ASSERT_TRUE(push_audio_command(engine, cmd::Play{0, 2}).ok());
    ASSERT_TRUE(push_audio_command(engine, cmd::HeadsetMix{0, 1}).ok());
    auto& tested = c.headset ? *phones : *master;
    const std::atomic<uint64_t>& underruns =
        c.headset ? engine.stats->headset_underruns : engine.stats->master_underruns;
    // One callback of `frames` on each output, as the devices would; the
    // tested output's samples.
    auto play = [&](size_t frames) {
      std::this_thread::sleep_for(3ms);  // the render thread fills the ring ahead
      tested.clear_capture();
      master->pump(c.headset ? 256 : frames);
      if (c.headset) phones->pump(frames);
      return tested.captured();
    };
    bool sound = false;
    for (int i = 0; i < 400 && !sound; ++i) sound = test::peak(play(256)) > 0.05f;
    ASSERT_TRUE(sound);

    const uint64_t before = underruns.load(), served = engine.stats->master_callbacks.load();
    auto refused = play(257);
    ASSERT_EQ(refused.size(), 2u * 257);
    for (float v : refused) ASSERT_EQ(v, 0.0f);  // every sample written: no junk left either
    EXPECT_EQ(underruns.load(), before + 1);
    if (!c.headset) {
      EXPECT_EQ(engine.stats->master_callbacks.load(), served);  // not served
    }
    EXPECT_GT(test::peak(play(256)), 0.05f);
    stop_audio_outputs(engine);
  }
}

TEST(HeadsetReader, FollowsDriftWithoutUnderruns) {
  // The master device runs 0.1 % fast against a 44.1 kHz headset: the
  // reader's step settles so that its ring stays near 768 frames.
  struct Case {
    double master_rate, headset_rate, drift;
  } cases[] = {{48000, 44100, 1.001}, {48000, 44100, 0.999}, {44100, 48000, 1.0015}, {48000, 48000, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drift);
    auto ends = make_spsc_ring<float>(kHeadsetRingFloats);
    HeadsetReader r;
    r.stats = std::make_shared<EngineStats>();
    r.ring = std::move(ends.consumer);
    r.ratio = c.master_rate / c.headset_rate;
    double produced = 0, consumed = 0;
    size_t min_fill = SIZE_MAX, max_fill = 0;
    const int seconds = 60;
    for (int block = 0; block < seconds * 1000; ++block) {  // 1 ms steps
      // The master callback pushes what its clock produced in 1 ms.
      produced += c.master_rate * c.drift / 1000.0;
      while (produced >= 1.0) {
        auto w = ends.producer.prepare_write(2);
        if (w.size() == 2) {
          w[0] = 0.25f;
          w[1] = -0.25f;
          ends.producer.commit_write(2);
        }
        produced -= 1.0;
      }
      consumed += c.headset_rate / 1000.0;
      for (; consumed >= 1.0; consumed -= 1.0) {
        float l, rr;
        r.read_headset_frame(l, rr);
      }
      if (block > 20 * 1000) {
        size_t fill = r.ring.available() / 2;
        min_fill = std::min(min_fill, fill);
        max_fill = std::max(max_fill, fill);
      }
    }
    EXPECT_EQ(r.stats->headset_underruns.load(), 0u);
    EXPECT_TRUE(r.primed);
    // Proportional control: the ring settles where the correction equals
    // the drift, 768 x (1 + drift / 0.2 %), well inside its 16384 frames.
    const double settle = 768.0 * (1.0 + (c.drift - 1.0) / 0.002);
    EXPECT_GT(static_cast<double>(min_fill), settle - 120);
    EXPECT_LT(static_cast<double>(max_fill), settle + 120);
  }
}

// Every output starts one block beyond a callback, the ring and what a
// sound server holds for the master and the headset alike (one callback
// plus the lead), and the lead watch runs unless the engine holds a lead.
// The headset is fed as the render thread renders, so with both outputs
// played in step a sound reaches them at the same frame.
TEST(StartAudio, StartsOneBlockAheadAndKeepsTheHeadsetInStep) {
  struct Case {
    const char* name;
    std::optional<uint32_t> set;
    uint32_t lead;
  } cases[] = {
      {"the floor", std::nullopt, 256},
      {"held by the engine", 1024, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig rig(
        {device("main", 2, 48000, SampleFormat::F32, false), device("phones", 2, 48000, SampleFormat::F32, false)},
        "main");
    auto engine = new_audio_engine();
    engine.output_lead = c.set;
    ASSERT_TRUE(start_audio(engine, std::string("alsa:main"), std::string("alsa:phones")).ok());
    auto m = rig.alsa->last_stream("main"), h = rig.alsa->last_stream("phones");
    ASSERT_TRUE(m && h);
    EXPECT_EQ(m->config.cushion_frames, kBlockFrames + c.lead);
    EXPECT_EQ(h->config.cushion_frames, kBlockFrames + c.lead);
    EXPECT_EQ(engine.stats->lead_frames.load(), c.lead);
    EXPECT_EQ(engine.watch != nullptr, !c.set) << "the lead follows the machine unless held";
    const uint64_t ahead = (kBlockFrames + c.lead) / kBlockFrames;
    for (int i = 0; i < 200 && engine.stats->rendered_blocks.load() < ahead; ++i) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(engine.stats->rendered_blocks.load(), ahead) << "the ring is filled one callback plus the lead ahead";

    // The headset mix glides to the master first; then the tone starts.
    ASSERT_TRUE(push_audio_command(engine, cmd::HeadsetMix{0, 1}).ok());
    auto step = [&, rendered = ahead]() mutable {
      m->pump(256);
      h->pump(256);
      ++rendered;
      for (int i = 0; i < 100 && engine.stats->rendered_blocks.load() < rendered; ++i) std::this_thread::sleep_for(1ms);
    };
    for (int i = 0; i < 8; ++i) step();
    ASSERT_TRUE(push_audio_command(engine, cmd::Attach{test::tone_track(1000, 48000, 10), 0, 1}).ok());
    ASSERT_TRUE(push_audio_command(engine, cmd::Play{0, 2}).ok());
    // The first frame at a quarter of the output's own peak (the two
    // outputs play the tone at their own volumes).
    auto first_sound = [](const std::vector<float>& v) {
      const float peak = test::peak(v);
      if (peak < 0.05f) return -1L;
      for (size_t i = 0; i < v.size(); i += 2)
        if (std::fabs(v[i]) > 0.25f * peak) return static_cast<long>(i / 2);
      return -1L;
    };
    for (int i = 0; i < 200 && (first_sound(m->captured()) < 0 || first_sound(h->captured()) < 0); ++i) step();
    for (int i = 0; i < 8; ++i) step();  // the tone at its full volume on both
    const long on_master = first_sound(m->captured()), on_phones = first_sound(h->captured());
    ASSERT_GE(on_master, 0);
    ASSERT_GE(on_phones, 0);
    EXPECT_NEAR(static_cast<double>(on_phones), static_cast<double>(on_master), 4.0);
    EXPECT_EQ(engine.stats->headset_underruns.load(), 0u);
    stop_audio_outputs(engine);
  }
}

TEST(HeadsetRing, FullRingDropsWholeFrames) {
  // A headset ring with room for an odd number of samples never takes half
  // a frame, so left and right never swap.
  auto hs = make_spsc_ring<float>(5);
  std::array<float, kBlockFloats> h{};
  for (size_t k = 0; k < kBlockFrames; ++k) {
    h[2 * k] = 1.0f;       // left
    h[2 * k + 1] = -1.0f;  // right
  }
  auto check = [&] {
    ASSERT_EQ(hs.consumer.available(), 4u);
    auto r = hs.consumer.prepare_read(4);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r[i], i % 2 ? -1.0f : 1.0f) << i;
  };
  EXPECT_EQ(push_headset_frames(hs.producer, h), 2u);
  check();
  hs.consumer.commit_read(2);  // the headset took one frame
  EXPECT_EQ(push_headset_frames(hs.producer, h), 1u);
  check();
}

TEST(DeviceList, OrderFallbacksAndTheCachedOtherHost) {
  auto unnamed = device("unnamed", 2, 48000);
  unnamed.name.reset();
  auto noconfig = device("noconfig", 2, 48000);
  noconfig.config.reset();
  auto noid = device("noid", 2, 48000);
  noid.id_readable = false;
  auto input = device("input", 2, 48000);
  input.can_output = false;
  auto jack_noconfig = device("sys2", 2, 48000);
  jack_noconfig.config.reset();
  FakeRig rig({device("default", 2, 48000), unnamed, noconfig, noid, input, device("quad", 4, 44100)}, "default",
              {device("system", 8, 96000), jack_noconfig});
  auto list = list_output_devices();
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<OutputDevice> expected = {
      {"alsa:default", "Fake default", true, 2, 48000}, {"alsa:unnamed", "alsa:unnamed", false, 2, 48000},
      {"alsa:quad", "Fake quad", false, 4, 44100},      {"jack:system", "JACK: Fake system", false, 8, 96000},
      {"jack:sys2", "JACK: Fake sys2", false, 0, 0},
  };
  EXPECT_EQ(*list, expected);
  EXPECT_EQ(list->front().to_json().dump(),
            R"({"id":"alsa:default","name":"Fake default","is_default":true,"channels":2,"sample_rate":48000})");
  // The default host is read again, the other host is not.
  rig.alsa->set_devices({device("usb", 2, 44100)}, std::nullopt);
  rig.jack->set_devices({}, std::nullopt);
  auto again = list_output_devices();
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ((*again)[0].id, "alsa:usb");
  EXPECT_FALSE((*again)[0].is_default);
  EXPECT_EQ((*again)[1].id, "jack:system");
  EXPECT_EQ(rig.set->opens("jack"), 1);
  // Enumeration failure of the default host is the call's error.
  rig.alsa->fail_enumeration("fake: no devices today");
  auto failed = list_output_devices();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "fake: no devices today");
}

TEST(DeviceList, UnopenableOtherHostIsNotRetried) {
  FakeRig rig({device("default", 2, 48000)}, "default", {device("system", 2, 48000)});
  rig.set->refuse_host("jack");
  for (int i = 0; i < 3; ++i) {
    auto list = list_output_devices();
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), 1u);
  }
  EXPECT_EQ(rig.set->opens("jack"), 1);
}

}  // namespace
