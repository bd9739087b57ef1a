#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "library/internal.hpp"
#include "library/tags.hpp"
#include "library/text.hpp"
#include "platform/core/threads.hpp"

namespace morvink::library {

json::Value to_json(const ScanProgress& p) {
  json::Value v = json::Value::object();
  v.set("folder_id", p.folder_id).set("done", p.done).set("total", p.total).set("finished", p.finished);
  if (p.error) v.set("error", *p.error);
  return v;
}

namespace {

// Helper threads of a scan at most, besides the scan's own.
constexpr unsigned kMaxHelpers = 4;
// Files whose tags the readers may hold ahead of the writer.
constexpr size_t kWindow = 1024;
// Files a reader takes at a time.
constexpr size_t kClaim = 16;
// Rows in one transaction at most.
constexpr size_t kBatchRows = 256;
// How long the writer waits for a batch to fill once its first file is
// ready, so that progress keeps coming when tags come slowly.
constexpr auto kBatchWait = std::chrono::milliseconds(50);
constexpr uint64_t kProgressEvery = 25;

// Helpers for this machine: as many as its cores, at most kMaxHelpers. The
// scan's own thread is not counted: writing a row costs about a third of
// reading a file's tags, so it is idle most of the time.
unsigned helper_count() {
  unsigned cpus = available_processors();
  return std::clamp(cpus, 1u, kMaxHelpers);
}

struct FileMeta {
  int64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileMeta&) const = default;
};

// An audio file the walk found.
struct Found {
  std::string path;
  std::string lossy;  // the stored text when the path is not valid UTF-8
  FileMeta meta;      // zero when the file cannot be stated (a broken link)
  const std::string& text() const { return lossy.empty() ? path : lossy; }
};

// The walk of a folder tree. Links are followed; every real folder is listed
// once (by device and inode), through its real path when the tree holds one:
// the real folders first, listed by several threads at once, then the
// folders behind links in rounds on the calling thread, each round's links
// in path order. The files come out in path order without a sort of the
// whole list: each folder sorts its own names, and the folders are joined
// depth first.
class Walk {
 public:
  // Lists the root on the calling thread; false (with errno) when it cannot
  // be opened.
  bool start(const std::string& root) {
    std::vector<Pending> sub;
    if (!visit(root, kNoParent, sub)) return false;
    queue_ = std::move(sub);
    return true;
  }

  // Lists the rest: the real folders on `helpers` threads ("morvink-scan-N")
  // and the calling thread, which first runs `meanwhile`.
  void run(unsigned helpers, const std::function<void()>& meanwhile) {
    {
      std::vector<NativeThread> crew;
      if (!queue_.empty()) {
        for (unsigned k = 1; k <= helpers; ++k) {
          auto t = NativeThread::start("morvink-scan-" + std::to_string(k), 0, [this] { list_real_folders(); });
          if (!t) break;
          crew.push_back(std::move(*t));
        }
      }
      meanwhile();
      list_real_folders();
    }  // joins the crew
    if (failure_) std::rethrow_exception(failure_);
    std::vector<Pending> sub;
    while (!links_.empty()) {
      std::vector<Pending> stack = std::move(links_);
      links_.clear();
      std::sort(stack.begin(), stack.end(),
                [](const auto& a, const auto& b) { return path_order_less(b.path, a.path); });
      while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        visit(p.path, p.parent, sub);
        for (auto& s : sub) stack.push_back(std::move(s));
        sub.clear();
      }
    }
  }

  // Every file found, in path order.
  std::vector<Found> take_files() {
    std::vector<Found> out;
    if (folders_.empty()) return out;
    std::vector<std::vector<size_t>> children(folders_.size());
    size_t total = folders_[0].files.size();
    for (size_t i = 1; i < folders_.size(); ++i) {
      children[folders_[i].parent].push_back(i);
      total += folders_[i].files.size();
    }
    // A folder's files and subfolders share its path and "/": byte order of
    // the whole paths is the order of the names, a name before any longer
    // name it begins with, and a subfolder's files come where its name does.
    for (auto& c : children)
      std::sort(c.begin(), c.end(), [&](size_t a, size_t b) { return folders_[a].path < folders_[b].path; });
    out.reserve(total);
    struct Frame {
      size_t folder, file = 0, child = 0;
    };
    std::vector<Frame> stack{{0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      auto& files = folders_[f.folder].files;
      const auto& subs = children[f.folder];
      bool file_next = f.file < files.size();
      if (file_next && f.child < subs.size()) file_next = files[f.file].path < folders_[subs[f.child]].path;
      if (file_next) {
        out.push_back(std::move(files[f.file++]));
      } else if (f.child < subs.size()) {
        stack.push_back({subs[f.child++]});
      } else {
        stack.pop_back();
      }
    }
    return out;
  }

 private:
  static constexpr size_t kNoParent = static_cast<size_t>(-1);

  struct Pending {
    std::string path;
    size_t parent;  // the folder that listed it
  };
  struct Folder {
    std::string path;
    size_t parent;
    std::vector<Found> files;  // in path order
  };

  // Lists one folder unless its real folder was listed already: its files to
  // its own entry, its subfolders to `sub`, the folders behind its links to
  // the next round. False when it cannot be opened.
  bool visit(const std::string& path, size_t parent, std::vector<Pending>& sub) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return true;
    }
    Folder* folder;
    size_t id;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!seen_.insert({st.st_dev, st.st_ino}).second) {
        ::close(fd);
        return true;
      }
      id = folders_.size();
      folder = &folders_.emplace_back(Folder{path, parent, {}});  // a deque: entries stay put
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    std::vector<Found> files;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '\0' || e->d_name[0] == '.') continue;
      classify(::dirfd(dir), e->d_type, e->d_name, path, id, sub, files);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    folder->files = std::move(files);
    return true;
  }

  void classify(int dfd, unsigned char type, const char* name, const std::string& parent, size_t id,
                std::vector<Pending>& sub, std::vector<Found>& files) {
    struct stat st {};
    if (type == DT_UNKNOWN && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    if (type == DT_DIR) {
      sub.push_back({join_path(parent, name), id});
      return;
    }
    auto ext = name_extension(name);
    bool audio = ext && is_valid_utf8(*ext) && is_audio_extension(*ext);
    if (!audio && type != DT_LNK) return;
    // Size and time of what the name leads to, links followed.
    bool stated = ::fstatat(dfd, name, &st, 0) == 0;
    if (type == DT_LNK && stated && S_ISDIR(st.st_mode)) {
      std::lock_guard<std::mutex> l(mu_);
      links_.push_back({join_path(parent, name), id});
      return;
    }
    if (!audio) return;
    // Only a regular file is a song: a named pipe or a device (or a link to
    // one) under an audio name would hold its reader for good. A name that
    // cannot be examined (a broken link) is kept with size and time 0.
    if (stated && !S_ISREG(st.st_mode)) return;
    Found f;
    f.path = join_path(parent, name);
    if (!is_valid_utf8(f.path)) f.lossy = lossy_utf8(f.path);
    if (stated)
      f.meta = {static_cast<int64_t>(st.st_size),
                st.st_mtim.tv_sec < 0 ? int64_t{0} : static_cast<int64_t>(st.st_mtim.tv_sec)};
    files.push_back(std::move(f));
  }

  // Takes queued real folders until none is queued and none is being listed.
  void list_real_folders() {
    std::vector<Pending> sub;
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      more_.wait(l, [&] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) return;
      Pending p = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      l.unlock();
      try {
        visit(p.path, p.parent, sub);
      } catch (...) {
        sub.clear();
        l.lock();
        if (!failure_) failure_ = std::current_exception();
        l.unlock();
      }
      l.lock();
      --busy_;
      for (auto& s : sub) queue_.push_back(std::move(s));
      sub.clear();
      if (!queue_.empty() || busy_ == 0) more_.notify_all();
    }
  }

  std::mutex mu_;  // guards everything below but the listed folders' files
  std::condition_variable more_;
  std::vector<Pending> queue_;  // real folders to list
  size_t busy_ = 0;             // folders being listed
  std::vector<Pending> links_;  // folders behind links, for the next round
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::deque<Folder> folders_;
  std::exception_ptr failure_;
};

// The folder's rows as stored before the scan: their paths in one buffer
// and an open-addressing index over them. Filled, then indexed, then only
// looked up and marked seen, all on the scan thread.
class Snapshot {
 public:
  struct Row {
    size_t offset;
    size_t length;
    size_t hash;
    FileMeta meta;
    bool seen = false;  // a file of this scan has the path
  };

  void add(std::string_view path, FileMeta meta) {
    rows_.push_back({text_.size(), path.size(), std::hash<std::string_view>{}(path), meta});
    text_.append(path);
  }

  void index() {
    size_t capacity = 16;
    while (capacity < rows_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (size_t r = 0; r < rows_.size(); ++r) {
      size_t i = rows_[r].hash & (capacity - 1);
      while (slots_[i]) i = (i + 1) & (capacity - 1);
      slots_[i] = r + 1;
    }
  }

  Row* find(std::string_view path) {
    if (rows_.empty()) return nullptr;
    size_t hash = std::hash<std::string_view>{}(path);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i]; i = (i + 1) & mask) {
      Row& row = rows_[slots_[i] - 1];
      if (row.hash == hash && this->path(row) == path) return &row;
    }
    return nullptr;
  }

  std::string_view path(const Row& row) const { return std::string_view(text_).substr(row.offset, row.length); }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::string text_;
  std::vector<Row> rows_;
  std::vector<size_t> slots_;  // a row's index + 1; 0 is free
};

Status load_snapshot(Library& library, int64_t folder_id, Snapshot& snapshot) {
  {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    auto st = (*g)->query("SELECT path, size, modified FROM local_tracks WHERE folder_id = ?1", folder_id);
    if (!st) return Err(st.error());
    st->each_row([&](const Statement& r) {
      auto path = r.text_view(0);
      auto size = r.integer(1);
      auto modified = r.integer(2);
      if (path && size && modified) snapshot.add(*path, {*size, *modified});
    });
  }
  snapshot.index();
  return {};
}

// The tags of one file to be written.
struct Read {
  std::string id;
  TrackTags tags;
};

// Reads the tags of the files to be written on reader threads
// ("morvink-scan-N"), at most kWindow files ahead of the writer, and hands
// them to the writer in order. Without reader threads the writer reads them
// itself.
class ReadAhead {
 public:
  ReadAhead(const std::vector<Found>& files, const std::vector<size_t>& todo)
      : files_(files), todo_(todo), reads_(std::min(kWindow, todo.size())), ready_(reads_.size()) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    room_.notify_all();
    readers_.clear();  // joins
  }

  void start(unsigned count) {
    for (unsigned k = 1; k <= count; ++k) {
      auto t = NativeThread::start("morvink-scan-" + std::to_string(k), 0, [this] { read_loop(); });
      if (!t) break;  // fewer readers; with none the writer reads
      readers_.push_back(std::move(*t));
    }
  }

  // Waits for the next files in order and answers how many are ready (at
  // least one, at most kBatchRows); they are the writer's until `release`.
  // A reader's exception is thrown again here.
  size_t wait_batch() {
    size_t want = std::min(kBatchRows, todo_.size() - done_);
    if (readers_.empty()) {
      for (size_t k = done_; k < done_ + want; ++k) read(k);
      return want;
    }
    std::unique_lock<std::mutex> l(mu_);
    want_ = want;
    filled_.wait(l, [&] { return failure_ || contiguous_ > done_; });
    filled_.wait_for(l, kBatchWait, [&] { return failure_ || contiguous_ >= done_ + want; });
    if (failure_) std::rethrow_exception(failure_);
    return std::min(want, contiguous_ - done_);
  }

  Read& at(size_t k) { return reads_[k % reads_.size()]; }

  void release(size_t count) {
    {
      std::lock_guard<std::mutex> l(mu_);
      for (size_t k = done_; k < done_ + count; ++k) ready_[k % ready_.size()] = 0;
      done_ += count;
    }
    room_.notify_all();
  }

 private:
  void read(size_t k) {
    const Found& f = files_[todo_[k]];
    Read& r = at(k);
    r.tags = read_track_tags(f.path);
    r.id = local_track_id(f.text());
  }

  void read_loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      room_.wait(l, [&] { return stop_ || next_ >= todo_.size() || next_ < done_ + reads_.size(); });
      if (stop_ || next_ >= todo_.size()) return;
      size_t from = next_;
      size_t to = std::min({from + kClaim, todo_.size(), done_ + reads_.size()});
      next_ = to;
      l.unlock();
      std::exception_ptr failed;
      try {
        for (size_t k = from; k < to; ++k) read(k);
      } catch (...) { failed = std::current_exception(); }
      l.lock();
      if (failed) {
        if (!failure_) failure_ = failed;
        filled_.notify_one();
        return;
      }
      for (size_t k = from; k < to; ++k) ready_[k % ready_.size()] = 1;
      if (from != contiguous_) continue;
      bool first = contiguous_ == done_;
      // Within the window only: past it the ring holds files not released.
      size_t limit = std::min(todo_.size(), done_ + ready_.size());
      while (contiguous_ < limit && ready_[contiguous_ % ready_.size()]) ++contiguous_;
      if (first || contiguous_ >= done_ + want_) filled_.notify_one();
    }
  }

  const std::vector<Found>& files_;
  const std::vector<size_t>& todo_;  // the files to read, in scan order
  std::vector<Read> reads_;          // a ring: todo_[k] in reads_[k % size]
  std::mutex mu_;                    // guards everything below
  std::condition_variable room_;     // readers wait for the writer to release
  std::condition_variable filled_;   // the writer waits for the readers
  std::vector<char> ready_;
  size_t next_ = 0;        // the next file to claim
  size_t contiguous_ = 0;  // every file before it is ready
  size_t done_ = 0;        // every file before it is released
  size_t want_ = 1;        // the writer's batch
  std::exception_ptr failure_;
  bool stop_ = false;
  std::vector<NativeThread> readers_;
};

// Writes the rows of the files in `todo`, a batch per transaction, and sends
// progress for every file as soon as the files up to it are stored. A
// failure stops at the file it concerns (`progress.done`); the batch's rows
// before it are kept.
Status write_rows(const LibraryApp& app, int64_t folder_id, const std::vector<Found>& files,
                  const std::vector<size_t>& todo, ScanProgress& progress, ScanStats& stats) {
  size_t handled = 0;  // progress is sent for the files before it
  auto handle_until = [&](size_t end) {
    for (; handled < end; ++handled) {
      progress.done = handled;
      if (handled % kProgressEvery == 0) emit(app.events.get(), "library-scan", to_json(progress));
    }
  };
  // The files before the first to read are only counted; the first to read is
  // announced before its tags are read, so that a scan is seen from its start.
  if (!todo.empty()) handle_until(todo[0] + 1);
  ReadAhead ahead(files, todo);
  ahead.start(static_cast<unsigned>(std::min<size_t>(helper_count(), todo.size())));
  for (size_t first = 0; first < todo.size();) {
    size_t end = first + ahead.wait_batch();
    size_t kept = end;  // files of the batch before the one that failed
    std::optional<std::string> failed;
    auto failure = [&](size_t at, std::string message) {
      kept = at;
      failed = std::move(message);
    };
    if (auto g = app.library->conn.lock(); !g) {
      failure(first, g.error());
    } else if (auto tx = Transaction::begin(**g); !tx) {
      failure(first, tx.error());
    } else {
      for (size_t k = first; k < end; ++k) {
        const Found& f = files[todo[k]];
        const Read& r = ahead.at(k);
        ++stats.tags_read;
        if (auto s = store_track(**g, r.id, folder_id, f.text(), r.tags, f.meta.size, f.meta.modified); !s) {
          failure(k, s.error());
          break;
        }
      }
      if (auto c = tx->commit(); !c) failure(first, c.error());
    }
    stats.written += kept - first;
    if (failed) {
      handle_until(todo[kept]);
      progress.done = todo[kept];
      return Err(std::move(*failed));
    }
    handle_until(todo[end - 1] + 1);
    ahead.release(end - first);
    first = end;
  }
  handle_until(files.size());
  return {};
}

// Deletes the rows whose files the scan did not find, a batch per
// transaction.
Status delete_missing(Library& library, const Snapshot& snapshot, ScanStats& stats) {
  const auto& rows = snapshot.rows();
  size_t r = 0;
  auto skip_seen = [&] {
    while (r < rows.size() && rows[r].seen) ++r;
  };
  for (skip_seen(); r < rows.size();) {
    auto g = library.conn.lock();
    if (!g) return Err(g.error());
    auto tx = Transaction::begin(**g);
    if (!tx) return Err(tx.error());
    std::optional<std::string> failed;
    for (size_t n = 0; r < rows.size() && n < kBatchRows; ++n, ++r, skip_seen()) {
      if (auto d = (*g)->execute_kept("DELETE FROM local_tracks WHERE path = ?1", snapshot.path(rows[r])); !d) {
        failed = d.error();
        break;
      }
      ++stats.deleted;
    }
    if (auto c = tx->commit(); !c) return c;
    if (failed) return Err(std::move(*failed));
  }
  return {};
}

// The files whose stored text leads back to them: a name that is not valid
// UTF-8 is stored with U+FFFD, and deck loading finds the file again from
// that text (track_file_path). A file whose text another name reads as well
// could not be told apart: it is left out, with a line on standard error.
std::vector<Found> openable(std::vector<Found> files, const std::string& folder_path) {
  PathTextResolver resolver;
  auto same_file = [](const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return a == b || (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino);
  };
  std::erase_if(files, [&](const Found& f) {
    if (f.lossy.empty() || same_file(resolver.resolve(f.lossy), f.path)) return false;
    std::fprintf(stderr,
                 "[library] scan %s: left out %s: its name is not valid UTF-8 and another name reads the same\n",
                 lossy_utf8(folder_path).c_str(), f.lossy.c_str());
    return true;
  });
  return files;
}

}  // namespace

Result<std::vector<std::string>> walk_audio_files(const std::string& root) {
  Walk w;
  if (!w.start(root)) return Err(std::string("cannot list the folder: ") + std::strerror(errno));
  w.run(helper_count(), [] {});
  std::vector<std::string> paths;
  for (auto& f : w.take_files()) paths.push_back(std::move(f.path));
  return paths;
}

Result<ScanStats> scan_folder(const LibraryApp& app, int64_t folder_id, const std::string& folder_path) {
  ScanStats stats;
  ScanProgress progress;
  progress.folder_id = folder_id;
  auto fail = [&](std::string message) -> Result<ScanStats> {
    progress.finished = true;
    progress.error = message;
    emit(app.events.get(), "library-scan", to_json(progress));
    return Err(std::move(message));
  };

  Walk walk;
  if (!walk.start(folder_path)) return fail(std::string("cannot list the folder: ") + std::strerror(errno));
  // The stored rows are read while the helpers list the folders.
  Snapshot snapshot;
  Status loaded;
  walk.run(helper_count(), [&] { loaded = load_snapshot(*app.library, folder_id, snapshot); });
  if (!loaded) return fail(loaded.error());
  const std::vector<Found> files = openable(walk.take_files(), folder_path);
  stats.total = progress.total = files.size();

  // Unchanged files (same size and time as their row) are only counted.
  std::vector<size_t> todo;
  size_t rows_seen = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Snapshot::Row* known = snapshot.find(files[i].text());
    if (!known) {
      todo.push_back(i);
      continue;
    }
    if (!known->seen) {
      known->seen = true;
      ++rows_seen;
    }
    if (!(known->meta == files[i].meta)) todo.push_back(i);
  }

  if (auto w = write_rows(app, folder_id, files, todo, progress, stats); !w) return fail(w.error());
  progress.done = files.size();
  if (rows_seen < snapshot.rows().size()) {
    if (auto d = delete_missing(*app.library, snapshot, stats); !d) return fail(d.error());
  }
  progress.finished = true;
  emit(app.events.get(), "library-scan", to_json(progress));
  return stats;
}

void scan_thread_main(const LibraryApp& app, int64_t folder_id, const std::string& folder_path) {
  auto r = scan_folder(app, folder_id, folder_path);
  if (!r) std::fprintf(stderr, "[library] scan %s: %s\n", lossy_utf8(folder_path).c_str(), r.error().c_str());
}

Status start_scan(const LibraryApp& app, int64_t folder_id, std::string folder_path) {
  auto t = NativeThread::start(
      "morvink-scan", 0, [app, folder_id, path = std::move(folder_path)] { scan_thread_main(app, folder_id, path); });
  if (!t) return Err("could not start the folder scan: " + t.error());
  t->detach();
  return {};
}

}  // namespace morvink::library
