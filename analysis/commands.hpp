// The rows of the analysis commands, `analysis_queue` and `analysis_pause`,
// in table order, and the pause body.
// Threads: both run inline on [main].
#pragma once

#include <optional>

#include "analysis/queue.hpp"
#include "platform/core/commands.hpp"

namespace morvink::analysis {

// `analysis_pause`: a given value is stored into the pause switch and sent
// as "analysis-paused"; answers the switch's current value.
json::Value analysis_pause(const AnalysisEnv& env, std::optional<bool> paused);

const CommandRows<AnalysisEnv>& analysis_commands();

}  // namespace morvink::analysis
