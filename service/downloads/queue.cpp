/*
 * Moves songs through the queue by changing item statuses under `mutex` and then calling
 * `pump_downloads`, which starts pending items while a slot is free, marks the list for
 * publication and notices when the queue has run dry. A worker reports through `finish_download`,
 * which records the result and pumps again, so one ending download starts the next. The publishing
 * thread copies the list under `mutex` and sends and writes it without that lock. Where both locks
 * are needed, `mutex` is taken before `publish_mutex`.
 */
#include "service/downloads/queue.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace morvink::service {

namespace fs = std::filesystem;

namespace {

bool named(const std::optional<std::vector<std::string>>& ids, const std::string& id) {
  return !ids || std::find(ids->begin(), ids->end(), id) != ids->end();
}

Item* find_item(Downloads& d, std::string_view id) {
  for (Item& item : d.items)
    if (item.id == id) return &item;
  return nullptr;
}

void log_line(Downloads& d, const std::string& line) {
  if (d.host.log) return d.host.log(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void set_flag(Downloads& d, const std::string& id) {
  if (auto it = d.cancel_flags.find(id); it != d.cancel_flags.end()) it->second->store(true);
}

void delete_files(const fs::path& dir, const std::string& id) {
  std::error_code ec;
  fs::remove(downloaded_file_path(dir, id), ec);
  fs::remove(partial_path(dir, id), ec);
  fs::remove(art_path(dir, id), ec);
  fs::remove(art_type_path(dir, id), ec);
}

std::string cut_query(std::string_view s) { return std::string(s.substr(0, s.find('?'))); }

void start_worker(const DownloadsPtr& d, Item copy, StopFlag flag) {
  // The job owns a copy of the item, as the vector may move or drop the original, and a share of
  // the queue, which keeps it alive until the worker ends.
  auto job = [d, copy = std::move(copy), flag = std::move(flag)]() mutable {
    run_download(d, std::move(copy), std::move(flag));
  };
  // `pump_downloads` comes here with `mutex` held, so `spawn` must not run the job on the calling
  // thread before returning: `finish_download` would wait for that lock for ever.
  if (d->host.spawn) return d->host.spawn(std::move(job));
  std::thread(std::move(job)).detach();
}

// Sends and writes the list as it stands now.
void publish(Downloads& d, bool event, bool file) {
  if (!event && !file) return;
  json::Value list;
  {
    std::lock_guard<std::mutex> g(d.mutex);
    list = items_to_json(d.items);
  }
  if (event && d.host.events) d.host.events->emit("downloads", list);
  if (!file) return;
  if (auto dir = downloads_dir(d.host.paths)) (void)write_queue_text(*dir, list.dump());
}

// The publishing thread: the newest list once per gap, the first change
// after a quiet gap at once. On the stop what is due goes to the file only
// (the page may be gone); marks made after that write the file themselves.
void publisher_loop(Downloads& d) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last;
  std::unique_lock<std::mutex> pl(d.publish_mutex);
  for (;;) {
    d.publish_wake.wait(pl, [&] { return d.stopping || d.event_due || d.file_due; });
    // Due marks are served before the stop is honoured, so a change marked while stopping still
    // reaches the file.
    if (!d.event_due && !d.file_due) break;
    // Ends early for the stop or for a flush: with `done` at 5 and `hurry_until` at 7 the wait is
    // skipped, and once `done` is 7 the gap holds again. Marks made during the wait join this
    // publication.
    if (last) d.publish_wake.wait_until(pl, *last + kPublishGap, [&] { return d.stopping || d.hurry_until > d.done; });
    const bool event = d.event_due && !d.stopping, file = d.file_due;
    d.event_due = d.file_due = false;
    // Read in one locked step with the due flags. A change marked during the publication raises
    // `marks` beyond `covered` and sets the flags again, so it gets a round of its own.
    const uint64_t covered = d.marks;
    // Released before `publish` takes `mutex`, as a marking thread holds `mutex` while it waits
    // for this lock.
    pl.unlock();
    last = Clock::now();
    publish(d, event, file);
    pl.lock();
    d.done = covered;
    d.published.notify_all();
  }
  // Set under `publish_mutex`, so a marking thread finds either a loop that will still serve it or
  // `stopped`, and then writes the file itself.
  d.stopped = true;
  d.published.notify_all();
}

}  // namespace

Downloads::Downloads(DownloadsHost h) : host(std::move(h)) {
  publisher = std::thread([this] { publisher_loop(*this); });
}

Downloads::~Downloads() { stop_downloads(*this); }

void mark_published(Downloads& d, bool file) {
  std::lock_guard<std::mutex> pl(d.publish_mutex);
  // The thread has ended, so the caller writes the file here. This reads `items`, which is why the
  // caller must hold `mutex`.
  if (d.stopped) {
    if (!file) return;
    if (auto dir = downloads_dir(d.host.paths)) (void)write_queue_file(*dir, d.items);
    return;
  }
  d.event_due = true;
  d.file_due = d.file_due || file;
  ++d.marks;
  d.publish_wake.notify_one();
}

void flush_downloads(Downloads& d) {
  std::unique_lock<std::mutex> pl(d.publish_mutex);
  // The thread needs `mutex` for its snapshot before `done` can reach `target`, so a caller
  // holding it would wait for ever. With everything published `done` equals `marks` and the wait
  // ends at once.
  const uint64_t target = d.marks;
  d.hurry_until = std::max(d.hurry_until, target);
  d.publish_wake.notify_one();
  d.published.wait(pl, [&] { return d.done >= target || d.stopped; });
}

void stop_downloads(Downloads& d) {
  {
    std::lock_guard<std::mutex> pl(d.publish_mutex);
    if (d.stopping) return;
    d.stopping = true;
    d.publish_wake.notify_one();
  }
  d.publisher.join();
}

uint32_t taskbar_percent(const std::vector<Item>& items, uint64_t* active) {
  uint64_t n = 0;
  float sum = 0.0f;
  for (const Item& item : items)
    if (is_active(item.status)) {
      ++n;
      sum += item.progress;
    }
  if (active) *active = n;
  // Two active items at 0.5 and 0.25 give 0.75 / 2 x 100 = 37.5, cut to 37; with none active the
  // divisor is 1 and the result 0. The upper bound is the largest float below 2^32, which keeps
  // the cast defined, and a NaN fails the comparison and gives 0.
  const float value = sum / static_cast<float>(std::max<uint64_t>(n, 1)) * 100.0f;
  return value > 0.0f ? static_cast<uint32_t>(std::min(value, 4294967040.0f)) : 0;
}

std::string summary_text(uint64_t completed, uint64_t failed) {
  if (failed == 0) return std::to_string(completed) + " \u2713";
  return std::to_string(completed) + " \u2713   " + std::to_string(failed) + " \u2717";
}

void update_taskbar_progress(Downloads& d, const std::vector<Item>& items) {
  if (!d.host.taskbar) return;
  uint64_t n = 0;
  const uint32_t percent = taskbar_percent(items, &n);
  d.host.taskbar(n > 0 ? std::optional<uint32_t>(percent) : std::nullopt, n);
}

void pump_downloads(const DownloadsPtr& d) {
  std::unique_lock<std::mutex> lock(d->mutex);
  size_t downloading = 0;
  for (const Item& item : d->items)
    if (item.status == DownloadStatus::Downloading) ++downloading;
  for (Item& item : d->items) {
    if (downloading >= 3) break;
    // With two downloading and five pending, one is started. An id still in `running` is passed
    // over, since two workers for one id would share its files; the pump in `finish_download`
    // picks it up.
    if (item.status != DownloadStatus::Pending || d->running.contains(item.id)) continue;
    item.status = DownloadStatus::Downloading;
    item.error.reset();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    d->cancel_flags[item.id] = flag;
    d->running.insert(item.id);
    ++downloading;
    start_worker(d, item, std::move(flag));
  }
  // Done on each pump, even if nothing was started, because callers change the items and rely on
  // this for the event, the file and the taskbar.
  mark_published(*d, true);
  update_taskbar_progress(*d, d->items);
  if (std::any_of(d->items.begin(), d->items.end(), [](const Item& i) { return is_active(i.status); })) return;
  if (d->completed_count + d->failed_count == 0) return;
  // Taken and zeroed under the lock, so that two pumps running close together cannot both announce
  // the same songs.
  const uint64_t completed = d->completed_count, failed = d->failed_count;
  d->completed_count = d->failed_count = 0;
  lock.unlock();
  if (d->host.notify) d->host.notify("Morvink", summary_text(completed, failed));
}

void finish_download(const DownloadsPtr& d, const std::string& id, const StopFlag& flag, DownloadOutcome outcome) {
  {
    std::lock_guard<std::mutex> g(d->mutex);
    if (auto it = d->cancel_flags.find(id); it != d->cancel_flags.end() && it->second == flag)
      d->cancel_flags.erase(it);
    d->running.erase(id);
    if (Item* item = find_item(*d, id)) {
      switch (outcome.kind) {
        case DownloadOutcome::Kind::Completed:
          item->status = DownloadStatus::Completed;
          item->progress = 1.0f;
          ++d->completed_count;
          break;
        case DownloadOutcome::Kind::Failed:
          item->status = DownloadStatus::Failed;
          item->error = std::move(outcome.message);
          ++d->failed_count;
          break;
        // The status is left to whoever stopped the worker: paused, or pending again after a
        // resume, in which case the pump below can start it.
        case DownloadOutcome::Kind::Cancelled:
          break;
      }
    }
  }
  pump_downloads(d);
}

void downloads_add(const DownloadsPtr& d, const std::vector<NewItem>& items) {
  {
    std::lock_guard<std::mutex> g(d->mutex);
    // One index for the whole call: "Download all" of a large library must
    // not look through the queue once per song. Room is made first (growing
    // as push_back would), so that the ids the index points into stay put.
    if (const size_t need = d->items.size() + items.size(); need > d->items.capacity())
      d->items.reserve(std::max(need, 2 * d->items.capacity()));
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(d->items.size() + items.size());
    for (size_t i = 0; i < d->items.size(); ++i) index.try_emplace(d->items[i].id, i);  // the first of an id
    for (const NewItem& n : items) {
      if (n.source.size() < 5 || !n.source.starts_with("/api/")) continue;
      if (auto it = index.find(n.id); it != index.end()) {
        // A known id keeps its place and its stored title and source; a paused or failed one is
        // tried again, others stay as they are. An id given twice in one call lands here the
        // second time.
        Item& existing = d->items[it->second];
        if (existing.status == DownloadStatus::Paused || existing.status == DownloadStatus::Failed)
          existing.status = DownloadStatus::Pending;
        continue;
      }
      Item item;
      item.id = n.id;
      item.title = n.title;
      item.artist = n.artist;
      item.source = n.source;
      item.track = n.track;
      d->items.push_back(std::move(item));
      // The key must view the id stored in the queue; `item` has been moved from and dies with
      // this turn of the loop.
      index.emplace(d->items.back().id, d->items.size() - 1);
    }
  }
  pump_downloads(d);
}

json::Value downloads_list(Downloads& d) {
  std::lock_guard<std::mutex> g(d.mutex);
  return items_to_json(d.items);
}

void downloads_pause(const DownloadsPtr& d, const std::optional<std::vector<std::string>>& ids) {
  {
    std::lock_guard<std::mutex> g(d->mutex);
    for (Item& item : d->items) {
      if (!is_active(item.status) || !named(ids, item.id)) continue;
      set_flag(*d, item.id);
      item.status = DownloadStatus::Paused;
    }
  }
  pump_downloads(d);
}

void downloads_resume(const DownloadsPtr& d, const std::optional<std::vector<std::string>>& ids) {
  {
    std::lock_guard<std::mutex> g(d->mutex);
    for (Item& item : d->items)
      if ((item.status == DownloadStatus::Paused || item.status == DownloadStatus::Failed) && named(ids, item.id))
        item.status = DownloadStatus::Pending;
  }
  pump_downloads(d);
}

Status downloads_remove(const DownloadsPtr& d, const std::optional<std::vector<std::string>>& ids) {
  auto dir = downloads_dir(d->host.paths);
  if (!dir) return Err(dir.error());
  {
    std::lock_guard<std::mutex> g(d->mutex);
    std::set<std::string> gone;
    for (const Item& item : d->items) {
      // Without ids completed songs are spared, unlike in pause and resume, where no ids means all
      // that qualify.
      const bool take = ids ? named(ids, item.id) : item.status != DownloadStatus::Completed;
      if (take) gone.insert(item.id);
    }
    for (const std::string& id : gone) {
      set_flag(*d, id);
      delete_files(*dir, id);
    }
    std::erase_if(d->items, [&](const Item& i) { return gone.contains(i.id); });
  }
  pump_downloads(d);
  return {};
}

Status clear_downloads(const DownloadsPtr& d) {
  auto dir = downloads_dir(d->host.paths);
  if (!dir) return Err(dir.error());
  {
    std::lock_guard<std::mutex> g(d->mutex);
    for (const Item& item : d->items) set_flag(*d, item.id);
    d->items.clear();
  }
  pump_downloads(d);
  flush_downloads(*d);  // the empty list is on disk before the folder is emptied
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return Err(os_error_text(ec.value()));
  for (const auto& entry : it) {
    if (entry.path().filename() == "queue.json") continue;
    std::error_code ignored;
    fs::remove(entry.path(), ignored);  // a sub-folder that is not empty stays
  }
  return {};
}

void load_downloads_queue(const DownloadsPtr& d) {
  {
    std::lock_guard<std::mutex> g(d->mutex);
    if (auto dir = downloads_dir(d->host.paths)) {
      std::error_code ec;
      for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // A song saved as "x.mp3" whose bytes begin with "OggS" becomes "x.ogg". Partial and cover
        // files end otherwise (".mp3.part") and are passed over; a file that cannot be opened
        // gives a zeroed header, counts as mp3 and stays.
        if (p.extension() != ".mp3") continue;
        const auto head = read_file_header(p);
        const std::string_view ext = audio_extension_for_type({head.data(), head.size()});
        if (ext == "mp3") continue;
        fs::path moved = p;
        moved.replace_extension(std::string(ext));
        std::error_code ignored;
        fs::rename(p, moved, ignored);
      }
      const fs::path file = *dir / "queue.json";
      std::ifstream in(file, std::ios::binary);
      if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        if (auto items = read_queue_text(text)) {
          d->items = std::move(*items);
        } else {
          // Kept aside: the first pump overwrites queue.json.
          d->items.clear();
          std::error_code ignored;
          fs::rename(file, *dir / "queue.json.bad", ignored);
          log_line(*d, "[downloads] unreadable queue file moved to queue.json.bad: " + items.error());
        }
      }
    }
    // No worker outlives the process, so an item saved as downloading would hold one of the three
    // slots for good, and three of them would block the queue.
    for (Item& item : d->items)
      if (item.status == DownloadStatus::Downloading) item.status = DownloadStatus::Pending;
  }
  pump_downloads(d);
}

std::optional<fs::path> downloaded_file_for_source(Downloads& d, std::string_view source) {
  std::lock_guard<std::mutex> g(d.mutex);
  const std::string cut = cut_query(source);
  for (const Item& item : d.items) {
    if (item.status != DownloadStatus::Completed) continue;
    // "/api/mp3/42?x=1" is cut to "/api/mp3/42" and matches the item with id 42 even when its own
    // source is written differently. The first completed match decides, also when its file is
    // gone.
    if (cut_query(item.source) != cut && "/api/mp3/" + item.id != cut) continue;
    auto dir = downloads_dir(d.host.paths);
    if (!dir) return std::nullopt;
    fs::path file = downloaded_file_path(*dir, item.id);
    std::error_code ec;
    if (fs::exists(file, ec)) return file;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<library::CoverArt> downloaded_art_for(Downloads& d, std::string_view id) {
  auto dir = downloads_dir(d.host.paths);
  if (!dir) return std::nullopt;
  return downloaded_art(*dir, id);
}

std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
        c == '\0')
      c = '_';
  // A name beginning with "." would hide the file.
  for (char& c : out) {
    // "..a/b" becomes "__a_b"; dots after the first other character stay, so an extension
    // survives.
    if (c != '.') break;
    c = '_';
  }
  return out;
}

Result<std::string> downloads_export(Downloads& d, const std::string& id) {
  // Held through the copy, so that `downloads_remove` cannot delete the song halfway.
  std::lock_guard<std::mutex> g(d.mutex);
  const Item* item = nullptr;
  for (const Item& i : d.items)
    if (i.id == id && i.status == DownloadStatus::Completed) {
      item = &i;
      break;
    }
  if (!item) return Err("not downloaded");
  auto dir = downloads_dir(d.host.paths);
  if (!dir) return Err(dir.error());
  const fs::path source = downloaded_file_path(*dir, id);
  const auto head = read_file_header(source);
  const std::string_view ext = audio_extension_for_type({head.data(), head.size()});
  const std::string name = sanitize_file_name(item->title + " - " + item->artist + "." + std::string(ext));
  auto folder = user_download_folder();
  if (!folder) return Err("unknown path");
  const fs::path target = *folder / name;
  std::error_code ec;
  fs::create_directories(*folder, ec);  // a fresh home may have none yet
  // Two songs with the same title and artist share a name, and the later export replaces the
  // earlier. A folder that could not be made shows up as this copy's error.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return Err(os_error_text(ec.value()));
  return target.string();
}

}  // namespace morvink::service
