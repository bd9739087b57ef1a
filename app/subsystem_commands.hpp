// The rows of the analysis and stems commands (the MIDI and downloads rows,
// which follow them in the table, come from midi/ and service/downloads/).
#pragma once

#include "app/app.hpp"
#include "platform/core/commands.hpp"

namespace morvink::app {

// In table order.
const CommandRows<AppHandle>& analysis_and_stems_commands();

}  // namespace morvink::app
