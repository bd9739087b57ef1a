// The library and playlist commands as rows of the command table; their
// bodies are those of library/commands.hpp. All run as runtime tasks.
#pragma once

#include "library/library.hpp"
#include "platform/core/commands.hpp"

namespace morvink::library {

struct LibraryContext {
  // The managed library, registered by the setup step; null before it
  // ("state `library` is not managed ...").
  const LibraryApp* app = nullptr;
};

// In table order.
const CommandRows<LibraryContext>& library_commands();

}  // namespace morvink::library
