/*
 * Turns a source text into the song's bytes. resolve() asks for a finished download first, then
 * picks a route by prefix: service songs are collected by read_service_song, while the other
 * routes end in read_whole_file, run through the runtime when there is one. An empty optional
 * means that the watch abandoned the song, which callers must keep apart from an error.
 */
#include "control/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "audio/prefault.hpp"
#include "library/records.hpp"
#include "service/client.hpp"

namespace morvink {

namespace {

constexpr std::string_view kServicePrefix = "/api/";
constexpr std::string_view kTrackPrefix = "local-track:";
constexpr std::string_view kFilePrefix = "file://";

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

std::string too_large() { return "the answer is larger than " + std::to_string(kMaxSongBytes) + " bytes"; }

// A file read on the blocking pool when there is one.
Result<Bytes> read_file_job(const SourceServices& services, std::filesystem::path path) {
  if (!services.runtime) return read_whole_file(path);
  auto job = services.runtime->spawn_blocking([p = std::move(path)] { return read_whole_file(p); });
  try {
    // A std::exception out of get() becomes an ordinary error, so callers handle a single kind of
    // failure.
    return job.get();
  } catch (const std::exception& e) { return Err(e.what()); }
}

// The service answer's body, chunk by chunk.
Result<std::optional<Bytes>> read_service_song(http::Response response, const SourceWatch* watch) {
  // 0 stands for an undeclared length: the size check passes, nothing is reserved and no progress
  // is reported.
  const uint64_t expected = response.content_length().value_or(0);
  if (expected > kMaxSongBytes) return Err(too_large());
  Bytes body;
  body.reserve(static_cast<size_t>(std::min<uint64_t>(expected, kSongReserveCap)));
  uint64_t received = 0;
  float last_sent = 0;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return Err(chunk.error());
    if (chunk->empty()) break;
    if (watch && watch->still_current && !watch->still_current()) return std::optional<Bytes>();
    received += chunk->size();
    // Checked again on the running total, since the length may be undeclared; an excess chunk is
    // refused before it is copied.
    if (received > kMaxSongBytes) return Err(too_large());
    body.insert(body.end(), chunk->begin(), chunk->end());
    if (watch && watch->progress && expected != 0) {
      const float fraction = static_cast<float>(received) / static_cast<float>(expected);
      // With 1,000,000 bytes expected, reaching 50,000 reports 0.05, 80,000 reports nothing (only
      // 0.03 more) and 100,000 reports 0.1. No closing report follows the loop, so the last
      // fraction can stay below 1.
      if (fraction - last_sent > 0.04f) {
        last_sent = fraction;
        watch->progress(fraction);
      }
    }
  }
  return std::optional<Bytes>(std::move(body));
}

Result<std::optional<Bytes>> resolve(const SourceServices& services, std::string_view source,
                                     const SourceWatch* watch) {
  auto some = [](Result<Bytes> r) -> Result<std::optional<Bytes>> {
    if (!r) return Err(r.error());
    return std::optional<Bytes>(std::move(r).value());
  };
  if (services.finished_download)
    if (auto file = services.finished_download(source)) return some(read_file_job(services, *file));

  switch (source_kind_by_prefix(source)) {
    case SourceKind::Service: {
      auto response = service::fetch_service_audio(source, {services.http, services.service_base});
      if (!response) return Err(response.error());
      return read_service_song(std::move(response).value(), watch);
    }
    case SourceKind::LibraryTrack: {
      std::optional<std::filesystem::path> path;
      if (services.library) path = library::track_path_by_id(*services.library, source.substr(kTrackPrefix.size()));
      // Having no library and finding no path for the id give the same answer.
      if (!path) return Err(kSongNotInFolders);
      return some(read_file_job(services, *path));
    }
    case SourceKind::FileUrl:
      return some(read_file_job(services, std::filesystem::path(std::string(source.substr(kFilePrefix.size())))));
    case SourceKind::PlainPath:
    case SourceKind::FinishedDownload:
      break;
  }
  return some(read_file_job(services, std::filesystem::path(std::string(source))));
}

}  // namespace

SourceKind source_kind_by_prefix(std::string_view source) {
  if (source.starts_with(kServicePrefix)) return SourceKind::Service;
  if (source.starts_with(kTrackPrefix)) return SourceKind::LibraryTrack;
  if (source.starts_with(kFilePrefix)) return SourceKind::FileUrl;
  return SourceKind::PlainPath;
}

Result<std::optional<Bytes>> resolve_deck_source(const SourceServices& services, std::string_view source,
                                                 const SourceWatch& watch) {
  return resolve(services, source, &watch);
}

Result<Bytes> resolve_source(const SourceServices& services, std::string_view source) {
  auto r = resolve(services, source, nullptr);
  if (!r) return Err(r.error());
  // The inner optional is read unchecked: with a null watch read_service_song cannot return it
  // empty, and a successful file read always fills it.
  return std::move(**r);
}

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error(errno));
  struct stat st {};
  Bytes out;
  // One more byte than the file's size lets the first reads see its end.
  constexpr size_t kStep = size_t{1} << 20;
  // A 10-byte file gets 11 bytes: once 10 are read, the next read still has room, returns 0 and
  // ends the loop without growing the buffer. A failed fstat or a reported size of 0 starts with 1
  // MiB instead.
  const size_t first = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : kStep;
  out.reserve(first);
  prefault(out.data(), first);
  out.resize(first);
  size_t got = 0;
  for (;;) {
    // There must be room before each read, because a read of zero bytes would return 0 and pass
    // for the end of the file. A full 1 MiB buffer grows to 2 MiB, a 4 MiB one to 6 MiB.
    if (got == out.size()) out.resize(out.size() + std::max(kStep, out.size() / 2));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept because close() may change errno.
      const int e = errno;
      ::close(fd);
      return Err(os_error(e));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

}  // namespace morvink
