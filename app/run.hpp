// Start-up, the setup step and the page-load reset.
#pragma once

#include <string>

#include "app/app.hpp"

namespace morvink::app {

// The whole application; answers the process exit code.
int run();

// The data-parallel pool: logical processors minus two, at least one.
void size_worker_pool();

}  // namespace morvink::app
