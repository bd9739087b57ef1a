// The rows of the analysis, stems, MIDI and downloads commands.
#pragma once

#include "app/app.hpp"
#include "platform/core/commands.hpp"

namespace morvink::app {

// In table order.
const CommandRows<AppHandle>& subsystem_commands();

}  // namespace morvink::app
