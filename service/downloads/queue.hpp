// The downloads queue: songs of the maker's service kept for offline use,
// downloaded at most three at a time by `run_download` workers, announced
// on the `downloads` event, shown on the main window's taskbar entry and
// summed up in one desktop notification when the queue runs dry.
//
// Threads and locks: one mutex (`Downloads::mutex`) guards the items, the
// stop flags, the running set and both counts. Commands run on [main];
// `clear_downloads` in a task; workers on threads of their own; the source
// look-up from any thread. The lock is held for whole operations (also the
// taskbar update) but never across the network; it is released before the
// summary notification. No function here may be called with the lock held,
// except `update_taskbar_progress`.
//
// The `downloads` event and the queue file are the publishing thread's: a
// change or a progress report only marks them due, and the thread sends the
// newest list at most once per `kPublishGap` (the first change after a quiet
// spell at once), so a queue of thousands costs a few whole-list events and
// file writes a second however many items change. `stop_downloads` (also
// run by the destructor) writes the last list and ends the thread; after it
// changes are written at once and no event is sent.
//
// One worker per id: a paused item's worker may still be ending when the
// item is resumed; the pump then leaves the item "pending" until that worker
// has ended, and a worker ending removes its id's stop flag only when that is
// its own. An unreadable queue file at start-up is moved to
// "queue.json.bad" (one log line) and the queue starts empty.
//
// Failure texts: the folder's error text (`downloads_remove`,
// `clear_downloads`); "not downloaded" and the system's text (export).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ipc.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"
#include "service/client.hpp"
#include "service/downloads/records.hpp"

namespace morvink::service {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// What the queue reaches of the application. Empty functions do nothing.
struct DownloadsHost {
  AppPaths paths;
  EventSink* events = nullptr;
  // The main window's taskbar entry: progress 0..100 (none: hidden) and the
  // badge count (0: removed). Errors are the host's to drop.
  std::function<void(std::optional<uint32_t> progress, uint64_t count)> taskbar;
  std::function<void(const std::string& title, const std::string& body)> notify;
  // Runs a worker; empty: a thread of its own.
  std::function<void(std::function<void()>)> spawn;
  ServiceEndpoint service;
  library::ArtProbe probe_art;                  // empty: no cover saved
  std::function<void(const std::string&)> log;  // empty: standard error
};

struct DownloadOutcome {
  enum class Kind { Completed, Cancelled, Failed } kind = Kind::Completed;
  std::string message;  // Failed only
};

// The least time between two whole-list publications.
inline constexpr std::chrono::milliseconds kPublishGap{250};

struct Downloads {
  explicit Downloads(DownloadsHost h);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  DownloadsHost host;

  std::mutex mutex;
  std::vector<Item> items;                       // queue order
  std::map<std::string, StopFlag> cancel_flags;  // the flag of the worker started last per id
  std::set<std::string> running;                 // ids whose worker has not ended
  uint64_t completed_count = 0;
  uint64_t failed_count = 0;

  // The publishing thread's state, behind `publish_mutex`. Taken after
  // `mutex` when marking; the thread never holds it while taking `mutex`.
  std::mutex publish_mutex;
  std::condition_variable publish_wake;  // a mark, a hurry or the stop
  std::condition_variable published;     // a publication done
  bool event_due = false;
  bool file_due = false;
  uint64_t marks = 0;        // changes marked so far
  uint64_t done = 0;         // the marks the last publication covered
  uint64_t hurry_until = 0;  // publish without waiting up to this mark
  bool stopping = false;
  bool stopped = false;
  std::thread publisher;
};

using DownloadsPtr = std::shared_ptr<Downloads>;

// ---- commands ([main] but clear_downloads)
void downloads_add(const DownloadsPtr& d, const std::vector<NewItem>& items);
json::Value downloads_list(Downloads& d);
void downloads_pause(const DownloadsPtr& d, const std::optional<std::vector<std::string>>& ids);
void downloads_resume(const DownloadsPtr& d, const std::optional<std::vector<std::string>>& ids);
Status downloads_remove(const DownloadsPtr& d, const std::optional<std::vector<std::string>>& ids);
// [any] Copies a completed song to the user's Downloads folder as
// "Title - Artist.ext"; answers the copy's path.
Result<std::string> downloads_export(Downloads& d, const std::string& id);
Status clear_downloads(const DownloadsPtr& d);

// ---- operations
void pump_downloads(const DownloadsPtr& d);
// Under the lock: the queue changed (`file`: also its file is due).
void mark_published(Downloads& d, bool file);
// [any] Waits until the list as it stands now has been sent and written.
void flush_downloads(Downloads& d);
// [any] Writes the last list, then ends the publishing thread. Idempotent.
void stop_downloads(Downloads& d);
void finish_download(const DownloadsPtr& d, const std::string& id, const StopFlag& flag, DownloadOutcome outcome);
// Under the lock: the active items' mean progress and their number.
void update_taskbar_progress(Downloads& d, const std::vector<Item>& items);
void load_downloads_queue(const DownloadsPtr& d);
// [any] The finished file standing for a service source, or nothing.
std::optional<std::filesystem::path> downloaded_file_for_source(Downloads& d, std::string_view source);
// [any] The saved cover of a download.
std::optional<library::CoverArt> downloaded_art_for(Downloads& d, std::string_view id);

// The taskbar's value for the active items: mean progress x 100, cut.
uint32_t taskbar_percent(const std::vector<Item>& items, uint64_t* active = nullptr);
// The summary notification's body.
std::string summary_text(uint64_t completed, uint64_t failed);
// The nine characters \ / : * ? " < > | and NUL made "_", and so are the
// dots a name begins with (which would hide the file).
std::string sanitize_file_name(std::string_view name);

// ---- the worker (blocking; runs on its own thread)
// Downloads `item` into the downloads folder, then calls finish_download.
void run_download(const DownloadsPtr& d, Item item, StopFlag flag);

}  // namespace morvink::service
