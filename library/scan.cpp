#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>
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

class Walk {
 public:
  std::vector<std::string> files;

  // Lists one folder unless its real folder was listed already; false when
  // it cannot be opened.
  bool visit(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !seen_.insert({st.st_dev, st.st_ino}).second) {
      ::close(fd);
      return true;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      classify(::dirfd(dir), e->d_type, name, path);
    }
    ::closedir(dir);
    return true;
  }

  // Real folders first; folders reached through links only once no real
  // folder is left, so a folder inside the tree keeps its real path.
  void run() {
    for (;;) {
      while (!folders_.empty()) {
        std::string p = std::move(folders_.back());
        folders_.pop_back();
        visit(p);
      }
      if (links_.empty()) break;
      std::sort(links_.begin(), links_.end(), [](const auto& a, const auto& b) { return path_order_less(b, a); });
      folders_ = std::move(links_);
      links_.clear();
    }
  }

 private:
  void classify(int dfd, unsigned char type, std::string_view name, const std::string& parent) {
    std::string nm(name);
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, nm.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      folders_.push_back(join_path(parent, name));
      return;
    }
    if (type == DT_LNK) {
      struct stat st {};
      if (::fstatat(dfd, nm.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        links_.push_back(join_path(parent, name));
        return;
      }
    }
    auto ext = name_extension(name);
    if (ext && is_valid_utf8(*ext) && is_audio_extension(*ext)) files.push_back(join_path(parent, name));
  }

  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<std::string> folders_;
  std::vector<std::string> links_;
};

struct FileMeta {
  int64_t size = 0;
  int64_t modified = 0;
};

FileMeta file_meta(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec)};
}

}  // namespace

Result<std::vector<std::string>> walk_audio_files(const std::string& root) {
  Walk w;
  if (!w.visit(root)) return Err(std::string("cannot list the folder: ") + std::strerror(errno));
  w.run();
  std::sort(w.files.begin(), w.files.end(), [](const auto& a, const auto& b) { return path_order_less(a, b); });
  return std::move(w.files);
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

  auto found = walk_audio_files(folder_path);
  if (!found) return fail(found.error());
  const auto& files = *found;
  stats.total = progress.total = files.size();

  std::unordered_map<std::string, std::pair<int64_t, int64_t>> snapshot;
  {
    auto g = app.library->conn.lock();
    if (!g) return fail(g.error());
    auto st = (*g)->query("SELECT path, size, modified FROM local_tracks WHERE folder_id = ?1", folder_id);
    if (!st) return fail(st.error());
    st->each_row([&](const Statement& r) {
      auto path = r.text(0);
      auto size = r.integer(1);
      auto modified = r.integer(2);
      if (path && size && modified) snapshot.emplace(std::move(*path), std::make_pair(*size, *modified));
    });
  }

  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    progress.done = i;
    FileMeta meta = file_meta(path);
    std::string text = lossy_utf8(path);
    auto known = snapshot.find(text);
    if (known == snapshot.end() || known->second != std::make_pair(meta.size, meta.modified)) {
      TrackTags tags = read_track_tags(path);
      ++stats.tags_read;
      auto g = app.library->conn.lock();
      if (!g) return fail(g.error());
      auto r = (*g)->execute(kUpsertTrack, local_track_id(text), folder_id, text, tags.title, tags.artist, tags.album,
                             tags.duration_ms, meta.size, meta.modified);
      if (!r) return fail(r.error());
      ++stats.written;
    }
    if (i % 25 == 0) emit(app.events.get(), "library-scan", to_json(progress));
    seen.insert(std::move(text));
  }
  progress.done = files.size();

  auto g = app.library->conn.lock();
  if (!g) return fail(g.error());
  for (const auto& [path, meta] : snapshot) {
    if (seen.count(path)) continue;
    auto r = (*g)->execute("DELETE FROM local_tracks WHERE path = ?1", path);
    if (!r) return fail(r.error());
    ++stats.deleted;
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
