// The controller desk state that AudioState keeps behind its own lock.
//
// The desk itself (bindings, transport state, stale-message rules) belongs
// to the controller mapping; the engine only holds one and replaces it by
// a fresh default on release. This is the minimal record it needs until
// the controller module provides the real one. [control], behind the desk
// lock (first in the lock order).
#pragma once

namespace morvink {

struct DeskState {};

}  // namespace morvink
