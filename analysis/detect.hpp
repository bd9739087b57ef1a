// Vocal regions and key from their models.
//
// Threads: the analysis worker; each call loads its model from the file
// and drops it at the end.
// Failure texts: the runtime's own (loading, running), "no probabilities
// from the vocal model", "no output from the key model", "empty key output".
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/record.hpp"
#include "audio/decode/decode.hpp"
#include "models/onnx_runtime.hpp"
#include "platform/core/result.hpp"

namespace morvink::analysis {

// Mean of the last up to five values, for every index.
std::vector<float> moving_average5(std::span<const float> x);

// The voiced stretches (seconds, rounded to ms) of one probability column
// of a slice lasting `duration` seconds, with 200 ms of hold and 50 ms of
// pre-roll.
std::vector<std::pair<double, double>> activity_regions(std::span<const float> column, float threshold,
                                                        double duration);

// The vocal regions of the 16,000 Hz input, one minute of it per model run.
Result<std::vector<VocalRegion>> detect_vocals(const models::OnnxRuntime& runtime, const std::filesystem::path& model,
                                               std::span<const float> input);

struct Key {
  int pitch_class = 0;  // 0 to 11
  std::string mode;     // "major" or "minor"
};

// The key of score class `k` (0 to 23).
Key key_of_class(size_t k);
// The winning class of the model's scores: the largest of the first 24 by
// the total order of floats, the later on ties; nothing when empty.
std::optional<size_t> best_key_class(std::span<const float> logits);

// The song's key; absent for a song under 10 s or silent (no model is then
// loaded).
Result<std::optional<Key>> detect_key(const models::OnnxRuntime* runtime, const std::filesystem::path& model,
                                      const audio::DecodedAudio& song);

}  // namespace morvink::analysis
