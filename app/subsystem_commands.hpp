// The rows of the analysis, stems and downloads commands (the MIDI rows,
// which stand between them in the table, come from midi/commands.hpp).
#pragma once

#include "app/app.hpp"
#include "platform/core/commands.hpp"

namespace morvink::app {

// In table order.
const CommandRows<AppHandle>& analysis_and_stems_commands();
const CommandRows<AppHandle>& downloads_commands();

}  // namespace morvink::app
