// The rows of the stem commands in table order: stems_models, stems_warm,
// stems_separate, stems_use, stems_cancel, stems_pause (inline on [main])
// and stems_export (a task of the runtime), with the bodies of the job
// controls and the export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/commands.hpp"
#include "stems/job.hpp"

namespace morvink::stems {

// ["htdemucs"]: the one stem model.
json::Value stems_models();
// Decks 0 and 1: the job generation moves on and the pause flag clears;
// other decks are ignored. Null.
json::Value stems_cancel(const StemsEnv& env, uint64_t deck);
// Decks 0 and 1: the pause flag takes `paused`; other decks are ignored. Null.
json::Value stems_pause(const StemsEnv& env, uint64_t deck, bool paused);

const CommandRows<StemsEnv>& stems_commands();

}  // namespace morvink::stems
