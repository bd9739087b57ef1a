// The downloads commands as rows of the command table: downloads_add,
// downloads_list, downloads_pause, downloads_resume, downloads_remove
// ([main]) and downloads_export (a task). A missing queue answers
// "state `Downloads` is not managed …".
#pragma once

#include "platform/core/commands.hpp"
#include "service/downloads/queue.hpp"

namespace morvink::service {

struct DownloadsContext {
  DownloadsPtr downloads;
};

// In table order.
const CommandRows<DownloadsContext>& downloads_commands();

}  // namespace morvink::service
