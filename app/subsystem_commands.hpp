// The rows of the stems and downloads commands (the MIDI rows, which stand
// between them in the table, come from midi/commands.hpp; the analysis rows,
// just before the stems, from analysis/commands.hpp).
#pragma once

#include "app/app.hpp"
#include "platform/core/commands.hpp"

namespace morvink::app {

// In table order.
const CommandRows<AppHandle>& stems_commands();
const CommandRows<AppHandle>& downloads_commands();

}  // namespace morvink::app
