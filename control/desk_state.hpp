// The controller desk that AudioState keeps behind its own lock: the Desk
// of midi/desk.hpp. [control], behind the desk lock (first in the lock
// order); the engine's release puts it back into its initial state in
// place, so listened inputs that share it keep the same desk.
#pragma once

#include "midi/desk.hpp"

namespace morvink {

using DeskState = midi::Desk;

}  // namespace morvink
