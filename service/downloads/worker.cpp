// The download worker: one song from the service into the downloads folder,
// resumed from its partial file, chunk by chunk, named by its real format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/core/files.hpp"
#include "service/downloads/queue.hpp"

namespace morvink::service {

namespace fs = std::filesystem;

namespace {

using Kind = DownloadOutcome::Kind;

constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

DownloadOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }

std::optional<uint64_t> number_at(std::string_view s) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr == s.data()) return std::nullopt;
  return v;
}

// "bytes START-END/LEN" -> START.
std::optional<uint64_t> range_start(const std::string* header) {
  if (!header || !header->starts_with("bytes ")) return std::nullopt;
  return number_at(std::string_view(*header).substr(6));
}

// "bytes */LEN" -> LEN.
std::optional<uint64_t> refused_length(std::string_view header) {
  if (!header.starts_with("bytes */")) return std::nullopt;
  return number_at(header.substr(8));
}

uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void report_progress(const DownloadsPtr& d, const std::string& id, float fraction) {
  std::lock_guard<std::mutex> g(d->mutex);
  for (Item& item : d->items)
    if (item.id == id) {
      item.progress = fraction;
      break;
    }
  mark_published(*d, false);  // the file keeps the last pump's progress
  update_taskbar_progress(*d, d->items);
}

// Renames the partial file to its final name and saves the embedded cover.
DownloadOutcome finish_file(const DownloadsPtr& d, const fs::path& dir, const std::string& id) {
  const fs::path part = partial_path(dir, id);
  const auto head = read_file_header(part);
  const fs::path song = dir / (slug_id(id) + "." + std::string(audio_extension_for_type({head.data(), head.size()})));
  if (::rename(part.c_str(), song.c_str()) != 0) return failed(os_error_text(errno));
  sync_folder(dir);
  if (!d->host.probe_art) return {};
  std::ifstream in(song, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto art = d->host.probe_art(std::move(bytes));
  if (!art) return {};
  {
    std::ofstream out(art_path(dir, id), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(art->bytes.data()), static_cast<std::streamsize>(art->bytes.size()));
  }
  {
    std::ofstream out(art_type_path(dir, id), std::ios::binary | std::ios::trunc);
    out << art->mime;
  }
  std::lock_guard<std::mutex> g(d->mutex);
  for (Item& item : d->items)
    if (item.id == id) {
      item.has_art = true;
      break;
    }
  return {};
}

DownloadOutcome download(const DownloadsPtr& d, const Item& item, const StopFlag& flag) {
  auto dir = downloads_dir(d->host.paths);
  if (!dir) return failed(dir.error());
  const fs::path part = partial_path(*dir, item.id);
  uint64_t offset = file_size_or_zero(part);

  std::string refused;
  auto response = fetch_service_audio_from(item.source, offset, d->host.service, &refused);
  if (!response && offset > 0 && response.error().starts_with("audio 416")) {
    // A partial that already holds the whole song finishes from it; any
    // other refusal starts again from the first byte, once.
    if (refused_length(refused) == offset) return finish_file(d, *dir, item.id);
    offset = 0;
    response = fetch_service_audio_from(item.source, 0, d->host.service);
  }
  if (!response) return failed(response.error());
  bool resumed = response->status() == 206;
  if (resumed && offset > 0 && range_start(response->header("content-range")) != offset) {
    // The service answered another range: appending would corrupt the song.
    offset = 0;
    response = fetch_service_audio_from(item.source, 0, d->host.service);
    if (!response) return failed(response.error());
    resumed = false;  // a fresh fetch is written into an empty file
  }
  if (offset == 0) resumed = false;

  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resumed ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return failed(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  uint64_t received = resumed ? offset : 0;
  uint64_t total = 0;
  if (auto length = response->content_length()) total = *length + received;
  float last_reported = 0.0f;
  // Write-back starts as the song arrives, so the sync before the rename
  // finds little left to write.
  uint64_t unsynced = 0;
  uint64_t synced_to = received;

  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return failed(chunk.error());
    if (chunk->empty()) break;
    if (flag->load()) return {Kind::Cancelled, {}};
    if (!write_all(fd, chunk->data(), chunk->size())) return failed(os_error_text(errno));
    received += chunk->size();
    unsynced += chunk->size();
    if (unsynced >= kWritebackStep) {
      ::sync_file_range(fd, static_cast<off64_t>(synced_to), static_cast<off64_t>(unsynced), SYNC_FILE_RANGE_WRITE);
      synced_to += unsynced;
      unsynced = 0;
    }
    const float fraction = total == 0 ? 0.0f : static_cast<float>(received) / static_cast<float>(total);
    if (fraction - last_reported > 0.01f) {
      last_reported = fraction;
      report_progress(d, item.id, fraction);
    }
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  ::close(fd);
  closer.fd = -1;
  if (!synced) return failed(os_error_text(sync_error));
  if (received == 0) return failed("empty file");
  return finish_file(d, *dir, item.id);
}

}  // namespace

void run_download(const DownloadsPtr& d, Item item, StopFlag flag) {
  DownloadOutcome outcome = download(d, item, flag);
  finish_download(d, item.id, flag, std::move(outcome));
}

}  // namespace morvink::service
