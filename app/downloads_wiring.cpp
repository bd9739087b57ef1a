/*
 * Fills the queue's host from the paths, the desktop and the shell's callbacks, and makes look-up
 * closures over the finished queue. The host and its notification step refer to `desktop` without
 * owning it, so it must outlive the queue. The look-ups hold a share of the queue and keep it
 * alive.
 */
#include "app/downloads_wiring.hpp"

namespace morvink::app {

std::shared_ptr<service::Downloads> new_downloads(const AppPaths& paths, Desktop& desktop, DownloadsShell shell) {
  service::DownloadsHost host;
  host.paths = paths;
  host.events = &desktop;
  host.taskbar = std::move(shell.taskbar);
  host.probe_art = std::move(shell.probe_art);
  // The notification service is the main thread's: posted, never waited for.
  host.notify = [&desktop, post = std::move(shell.post_main)](const std::string& title, const std::string& body) {
    if (!post) return (void)desktop.notify(title, body);
    // The posted step copies both texts, since it may run after the caller's references have
    // ended.
    post([&desktop, title, body] { (void)desktop.notify(title, body); });
  };
  return std::make_shared<service::Downloads>(std::move(host));
}

service::DownloadLookups download_lookups(const std::shared_ptr<service::Downloads>& downloads) {
  service::DownloadLookups l;
  // Without a queue the look-ups stay as default-constructed.
  if (!downloads) return l;
  l.finished_file = [downloads](std::string_view path) {
    return service::downloaded_file_for_source(*downloads, path);
  };
  l.art = [downloads](std::string_view id) { return service::downloaded_art_for(*downloads, id); };
  return l;
}

}  // namespace morvink::app
