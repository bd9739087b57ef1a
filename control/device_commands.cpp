#include "control/device_commands.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/io/output.hpp"
#include "control/engine_commands.hpp"

namespace morvink {

namespace {

std::optional<std::string> choice(const std::string& id) {
  if (id.empty()) return std::nullopt;
  return id;
}

// The pad ids each engine's sampler holds. The sampler's slots belong to
// the render thread and live as long as its mixer, which lives as long as
// the engine; every sampler load passes here under the engine lock, so this
// book knows exactly which ids are taken.
class PadBook {
 public:
  // The ids of `engine`; the caller holds the engine lock.
  std::vector<uint32_t>& ids(const std::shared_ptr<Guarded<audio::AudioEngine>>& engine) {
    std::lock_guard<std::mutex> g(mutex_);
    std::erase_if(books_, [](const auto& e) { return e.first.expired(); });
    return books_[engine];
  }

 private:
  std::mutex mutex_;
  std::map<std::weak_ptr<Guarded<audio::AudioEngine>>, std::vector<uint32_t>,
           std::owner_less<std::weak_ptr<Guarded<audio::AudioEngine>>>>
      books_;
};

PadBook& pad_book() {
  static PadBook book;
  return book;
}

}  // namespace

Result<json::Value> audio_set_devices(AudioState& state, const std::string& master, const std::string& headset) {
  auto engine = state.engine->lock();
  if (!engine) return Err(engine.error());
  if (auto s = audio::start_audio(**engine, choice(master), choice(headset)); !s) return Err(s.error());
  return json::Value();
}

Result<json::Value> audio_list_outputs() {
  auto list = audio::list_output_devices();
  if (!list) return Err(list.error());
  json::Value out = json::Value::array();
  for (const auto& d : *list) out.push(d.to_json());
  return out;
}

json::Value audio_release(AudioState& state) {
  release_audio(state);
  return json::Value();
}

Result<json::Value> sampler_load(AudioState& state, uint32_t id, uint32_t rate, std::vector<float> samples) {
  if (rate == 0) return Err(kSamplerRateZero);
  auto bad = std::find_if(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); });
  if (bad != samples.end())
    return Err("sample " + std::to_string(bad - samples.begin()) + " of the sound is not a finite number");

  auto engine = state.engine->lock();
  if (!engine) return Err(engine.error());
  auto& ids = pad_book().ids(state.engine);
  const bool known = std::find(ids.begin(), ids.end(), id) != ids.end();
  if (!known && ids.size() >= kSamplerPads) return Err(kSamplerFull);

  auto pad = std::make_shared<audio::PadSample>();
  pad->samples = std::move(samples);
  pad->rate = rate;
  if (auto s = audio::push_audio_command(**engine, audio::cmd::SamplerLoad{std::move(pad), id}); !s)
    return Err(s.error());
  if (!known) ids.push_back(id);
  return json::Value();
}

}  // namespace morvink
