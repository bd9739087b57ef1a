/*
 * Fetches the model files one analysis step needs, opens them in the inference runtime and returns
 * the beats, vocal regions or key of a decoded song. The vocal and key stages pass the runtime and
 * the file's path to their detector on each call, while the beat stage builds one tracker and
 * keeps it for the life of the process. The first step that fails ends the stage, and its error
 * text is handed up unchanged.
 */
#include "analysis/stages.hpp"

#include <memory>
#include <mutex>

#include "analysis/beats.hpp"
#include "analysis/models_input.hpp"
#include "analysis/signal.hpp"
#include "models/download.hpp"
#include "platform/core/sync.hpp"

namespace morvink::analysis {

namespace {

// The process's beat tracker: filled once, never emptied.
Guarded<std::unique_ptr<BeatTracker>>& beat_tracker() {
  // A reference to a heap object that is never deleted: no destructor runs for the slot at process
  // exit, so a worker still inside it cannot see it torn down.
  static Guarded<std::unique_ptr<BeatTracker>>& slot = *new Guarded<std::unique_ptr<BeatTracker>>();
  return slot;
}

Result<const models::OnnxRuntime*> inference_runtime(const AnalysisEnv& env) {
  if (env.resource_dir) return models::onnx_runtime(env.resource_dir);
  return models::onnx_runtime([]() -> Result<std::filesystem::path> { return models::build_resource_dir(); });
}

// The model's file through the model store, its download reported on the
// item's `analysis` events.
Result<std::filesystem::path> fetch_model(const AnalysisEnv& env, std::string_view id, std::string_view name,
                                          const models::AnalysisDownloadStage& stage) {
  auto row = model_row(env, name);
  if (!row) return Err(row.error());
  auto reporter = models::analysis_download_reporter(
      stage,
      [&env, id = std::string(id)](float p, const std::string& m) { emit_analysis_status(env, id, "working", p, m); });
  return models::download_model(env.data_dir, **row, reporter);
}

// Both files are fetched before the runtime is asked for, so a missing runtime shows up after any
// download. The two downloads share one progress stage.
Result<std::unique_ptr<BeatTracker>> load_beat_tracker(const AnalysisEnv& env, std::string_view id) {
  auto mel_file = fetch_model(env, id, models::kBeatMelModel, models::kBeatDownload);
  if (!mel_file) return Err(mel_file.error());
  auto beat_file = fetch_model(env, id, models::kBeatModel, models::kBeatDownload);
  if (!beat_file) return Err(beat_file.error());
  auto runtime = inference_runtime(env);
  if (!runtime) return Err(runtime.error());
  auto mel = (*runtime)->session_from_file(*mel_file);
  if (!mel) return Err(mel.error());
  auto beat = (*runtime)->session_from_file(*beat_file);
  if (!beat) return Err(beat.error());
  return std::make_unique<BeatTracker>(**runtime, std::move(*mel), std::move(*beat));
}

}  // namespace

// A look-up set in the environment replaces the built-in table entirely: a null from it is an
// error here, with no second try in find_model.
Result<const models::ModelFile*> model_row(const AnalysisEnv& env, std::string_view name) {
  const models::ModelFile* row = env.model_row ? env.model_row(name) : models::find_model(name);
  if (!row) return Err("unknown model file " + std::string(name));
  return row;
}

Result<Beats> beat_stage(const AnalysisEnv& env, std::string_view id, const audio::DecodedAudio& song) {
  bool empty = false;
  {
    auto g = beat_tracker().lock();
    if (!g) return Err(g.error());
    // g is a Result around the guard, so *g is the guard and **g the tracker pointer.
    empty = !**g;
  }
  if (empty) {
    // Downloads and loading run outside the slot's lock; only this worker
    // ever fills it.
    auto tracker = load_beat_tracker(env, id);
    // A failed load leaves the slot empty, so the next song tries again.
    if (!tracker) return Err(tracker.error());
    auto g = beat_tracker().lock();
    if (!g) return Err(g.error());
    if (!**g) **g = std::move(*tracker);
  }
  auto g = beat_tracker().lock();
  if (!g) return Err(g.error());
  // The guard is held through the whole detection, so songs take turns on the one tracker. Stride
  // 2 averages each left and right pair into one mono sample.
  auto times = (**g)->detect(mono_mix(song.samples, 2), song.rate);
  if (!times) return Err(times.error());
  return Beats{std::move(times->beats), std::move(times->downbeats)};
}

Result<std::vector<VocalRegion>> vocal_stage(const AnalysisEnv& env, std::string_view id,
                                             const audio::DecodedAudio& song) {
  auto file = fetch_model(env, id, models::kVocalModel, models::kVocalDownload);
  if (!file) return Err(file.error());
  auto runtime = inference_runtime(env);
  if (!runtime) return Err(runtime.error());
  return detect_vocals(**runtime, *file, vocal_input(song));
}

// A song without a key is a success holding nullopt, not an error. The detector decides that after
// the model file has been fetched, so even a silent song can cause a download.
Result<std::optional<Key>> key_stage(const AnalysisEnv& env, std::string_view id, const audio::DecodedAudio& song) {
  auto file = fetch_model(env, id, models::kKeyModel, models::kKeyDownload);
  if (!file) return Err(file.error());
  auto runtime = inference_runtime(env);
  if (!runtime) return Err(runtime.error());
  return detect_key(*runtime, *file, song);
}

}  // namespace morvink::analysis
