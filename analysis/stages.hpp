// The model stages of one analysis: beats, vocal regions and key. Each
// fetches its model files through the model store (reporting the download
// on the `analysis` event) and runs them in the inference runtime.
// Threads: the analysis worker only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/detect.hpp"
#include "analysis/queue.hpp"
#include "analysis/record.hpp"
#include "audio/decode/decode.hpp"
#include "platform/core/result.hpp"

namespace morvink::analysis {

struct Beats {
  std::vector<float> beats;      // seconds, in the tracker's order
  std::vector<float> downbeats;  // seconds
};

// The row of a model file through the environment's look-up.
Result<const models::ModelFile*> model_row(const AnalysisEnv& env, std::string_view name);

Result<Beats> beat_stage(const AnalysisEnv& env, std::string_view id, const audio::DecodedAudio& song);
Result<std::vector<VocalRegion>> vocal_stage(const AnalysisEnv& env, std::string_view id,
                                             const audio::DecodedAudio& song);
Result<std::optional<Key>> key_stage(const AnalysisEnv& env, std::string_view id, const audio::DecodedAudio& song);

}  // namespace morvink::analysis
