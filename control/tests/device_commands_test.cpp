#include "control/device_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/io/output.hpp"
#include "platform/audio/testing/fake_host.hpp"

using namespace morvink;
using namespace morvink::audio_device::testing;
namespace dev = morvink::audio_device;

namespace {

FakeDeviceSetup device(std::string id, uint16_t channels, uint32_t rate) {
  FakeDeviceSetup d;
  d.id = id;
  d.name = "Fake " + id;
  d.config = dev::OutputConfig{channels, rate, dev::SampleFormat::F32, std::nullopt};
  return d;
}

struct Rig {
  std::shared_ptr<FakeHost> alsa, jack;
  std::shared_ptr<FakeHostSet> set;
  Rig(std::vector<FakeDeviceSetup> devices, std::optional<std::string> def, std::vector<FakeDeviceSetup> other = {}) {
    alsa = std::make_shared<FakeHost>("alsa", std::move(devices), std::move(def));
    jack = std::make_shared<FakeHost>("jack", std::move(other), std::nullopt);
    set = std::make_shared<FakeHostSet>(alsa, std::vector<std::shared_ptr<FakeHost>>{jack});
    dev::install_hosts(set);
    audio::forget_other_host_devices();
  }
  ~Rig() {
    dev::install_hosts(nullptr);
    audio::forget_other_host_devices();
  }
};

std::string text(const Result<json::Value>& r) { return r ? r->dump() : r.error(); }

// Applies what the engine queued, as the render thread would (none runs).
void apply_queued(AudioState& s) {
  auto e = s.engine->lock();
  auto m = (*e)->mixer->lock();
  audio::apply_audio_commands(**m);
}

std::vector<uint32_t> pad_ids(AudioState& s) {
  auto e = s.engine->lock();
  auto m = (*e)->mixer->lock();
  std::vector<uint32_t> ids;
  for (const auto& p : (*m)->sampler.pads())
    if (p.samples) ids.push_back(p.id);
  return ids;
}

}  // namespace

TEST(DeviceCommands, ListsSetsAndReleases) {
  Rig rig({device("default", 2, 48000), device("usb", 2, 44100)}, "default", {device("system", 8, 96000)});
  EXPECT_EQ(text(audio_list_outputs()),
            R"([{"id":"alsa:default","name":"Fake default","is_default":true,"channels":2,"sample_rate":48000},)"
            R"({"id":"alsa:usb","name":"Fake usb","is_default":false,"channels":2,"sample_rate":44100},)"
            R"({"id":"jack:system","name":"JACK: Fake system","is_default":false,"channels":8,"sample_rate":96000}])");
  auto state = new_audio_state(audio::new_audio_engine());

  // Both empty: the default device for the master and, in a stream of its
  // own, for the headset.
  EXPECT_EQ(text(audio_set_devices(*state, "", "")), "null");
  EXPECT_EQ(rig.alsa->streams("default").size(), 2u);
  EXPECT_EQ(rig.alsa->open_streams(), 2u);
  EXPECT_EQ((*state->engine->lock())->sample_rate, 48000u);

  // Named devices; a device that is gone falls back to the default. The
  // streams of the previous call are stopped first.
  EXPECT_EQ(text(audio_set_devices(*state, "alsa:usb", "alsa:gone")), "null");
  EXPECT_EQ(rig.alsa->streams("usb").size(), 1u);
  EXPECT_EQ(rig.alsa->streams("default").size(), 3u);
  EXPECT_EQ(rig.alsa->open_streams(), 2u);
  EXPECT_EQ((*state->engine->lock())->sample_rate, 44100u);

  // The device layer's failure comes back unchanged.
  rig.alsa->set_devices({}, std::nullopt);
  EXPECT_EQ(text(audio_set_devices(*state, "", "")), "no output device");
  EXPECT_EQ(rig.alsa->open_streams(), 0u);
  rig.alsa->fail_enumeration("fake: no devices today");
  EXPECT_EQ(text(audio_list_outputs()), "fake: no devices today");
  rig.alsa->fail_enumeration(std::nullopt);
  rig.alsa->set_devices({device("default", 2, 48000)}, "default");

  state->engine->set_poisoned(true);
  EXPECT_EQ(text(audio_set_devices(*state, "", "")), "poisoned lock: another task failed inside");
  EXPECT_EQ(rig.alsa->open_streams(), 0u);
  EXPECT_EQ(text(audio_list_outputs()).substr(0, 2), "[{");  // takes no lock of the state
  state->engine->set_poisoned(false);

  // Release: outputs stop, loads are abandoned, nothing waits; twice is harmless.
  ASSERT_EQ(text(audio_set_devices(*state, "", "")), "null");
  auto track = std::make_shared<audio::TrackBuffer>();
  (*state->engine->lock())->pending[1] = track;
  state->loaded_tracks.lock()->get()[1] = track;
  for (uint64_t round = 1; round <= 2; ++round) {
    EXPECT_EQ(audio_release(*state).dump(), "null");
    EXPECT_EQ(rig.alsa->open_streams(), 0u);
    EXPECT_EQ(state->load_generation[0].load(), round);
    EXPECT_EQ(state->load_generation[1].load(), round);
    EXPECT_FALSE((*state->engine->lock())->pending[1]);
    EXPECT_FALSE(state->loaded_tracks.lock()->get()[1]);
  }
  EXPECT_EQ(track.use_count(), 1);
}

TEST(SamplerLoad, PadsAreStoredByIdAndNeverDroppedSilently) {
  auto state = new_audio_state(audio::new_audio_engine());
  auto sound = [](float v, size_t n = 4) { return std::vector<float>(n, v); };

  // Loading an id again replaces its sound.
  ASSERT_EQ(text(sampler_load(*state, 7, 44100, sound(0.25f))), "null");
  ASSERT_EQ(text(sampler_load(*state, 7, 48000, sound(0.5f, 6))), "null");
  apply_queued(*state);
  {
    auto e = state->engine->lock();
    auto m = (*e)->mixer->lock();
    const auto& pads = (*m)->sampler.pads();
    auto it = std::find_if(pads.begin(), pads.end(), [](const auto& p) { return p.samples && p.id == 7; });
    ASSERT_NE(it, pads.end());
    EXPECT_EQ(it->samples->rate, 48000u);
    EXPECT_EQ(it->samples->samples, sound(0.5f, 6));
  }
  // Odd counts, empty sounds and id 0 are the interface's business.
  EXPECT_EQ(text(sampler_load(*state, 0, 22050, {})), "null");
  EXPECT_EQ(text(sampler_load(*state, 8, 22050, sound(0.1f, 3))), "null");

  // What the engine could not play is refused before it gets there.
  EXPECT_EQ(text(sampler_load(*state, 9, 0, sound(0.1f))), kSamplerRateZero);
  EXPECT_EQ(text(sampler_load(*state, 9, 44100, {0.1f, std::numeric_limits<float>::infinity()})),
            "sample 1 of the sound is not a finite number");
  EXPECT_EQ(text(sampler_load(*state, 9, 44100, {std::nanf("")})), "sample 0 of the sound is not a finite number");

  // 64 distinct ids fit; a 65th is refused, a known one still replaces.
  for (uint32_t id = 100; id < 161; ++id) ASSERT_EQ(text(sampler_load(*state, id, 44100, sound(0.1f))), "null") << id;
  apply_queued(*state);
  EXPECT_EQ(pad_ids(*state).size(), 64u);
  EXPECT_EQ(text(sampler_load(*state, 161, 44100, sound(0.1f))), kSamplerFull);
  EXPECT_EQ(text(sampler_load(*state, 150, 44100, sound(0.9f))), "null");
  apply_queued(*state);
  EXPECT_EQ(pad_ids(*state).size(), 64u);

  // A full command queue fails the call; the sound is not counted as held.
  auto fresh = new_audio_state(audio::new_audio_engine());
  {
    auto e = fresh->engine->lock();
    for (size_t i = 0; i < audio::kCommandQueueCapacity; ++i)
      ASSERT_TRUE(audio::push_audio_command(**e, audio::cmd::SamplerStop{1}).ok());
  }
  EXPECT_EQ(text(sampler_load(*fresh, 5, 44100, sound(0.1f))), "audio command queue full");
  apply_queued(*fresh);
  for (uint32_t id = 200; id < 264; ++id) ASSERT_EQ(text(sampler_load(*fresh, id, 44100, sound(0.1f))), "null") << id;

  fresh->engine->set_poisoned(true);
  EXPECT_EQ(text(sampler_load(*fresh, 5, 44100, sound(0.1f))), "poisoned lock: another task failed inside");
  fresh->engine->set_poisoned(false);
}
