// The rows of the stems commands (the analysis rows before them come from
// analysis/, the MIDI and downloads rows after them from midi/ and
// service/downloads/).
#pragma once

#include "app/app.hpp"
#include "platform/core/commands.hpp"

namespace morvink::app {

// In table order.
const CommandRows<AppHandle>& stems_commands();

}  // namespace morvink::app
