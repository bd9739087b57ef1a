#include "analysis/stages.hpp"

namespace morvink::analysis {

Result<const models::ModelFile*> model_row(const AnalysisEnv& env, std::string_view name) {
  const models::ModelFile* row = env.model_row ? env.model_row(name) : models::find_model(name);
  if (!row) return Err("unknown model file " + std::string(name));
  return row;
}

Result<Beats> beat_stage(const AnalysisEnv&, std::string_view, const audio::DecodedAudio&) {
  return Err("beat tracking is not available in this build");
}

Result<std::vector<VocalRegion>> vocal_stage(const AnalysisEnv&, std::string_view, const audio::DecodedAudio&) {
  return Err("vocal detection is not available in this build");
}

Result<std::optional<Key>> key_stage(const AnalysisEnv&, std::string_view, const audio::DecodedAudio&) {
  return Err("key detection is not available in this build");
}

}  // namespace morvink::analysis
