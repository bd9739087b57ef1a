// The downloads queue as the running application makes it: its host (paths,
// events, taskbar, notification posted to the main thread, the art probe)
// and the look-ups other modules make of it. [any] thread.
#pragma once

#include <functional>
#include <memory>

#include "app/app.hpp"
#include "service/api_types.hpp"

namespace morvink::app {

struct DownloadsShell {
  // Runs a step on the GTK main thread.
  std::function<void(std::function<void()>)> post_main;
  std::function<void(std::optional<uint32_t>, uint64_t)> taskbar;
  library::ArtProbe probe_art;
};

std::shared_ptr<service::Downloads> new_downloads(const AppPaths& paths, Desktop& desktop, DownloadsShell shell);

// The local API's look-ups of finished downloads and their covers.
service::DownloadLookups download_lookups(const std::shared_ptr<service::Downloads>& downloads);

}  // namespace morvink::app
