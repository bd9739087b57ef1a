/*
 * Fetches model files over HTTP into a partial file beside the final path, checks the SHA-256
 * digest and renames the result into place. download_model lets one caller per file do the work in
 * fetch_and_check, while others asking for the same file wait on a shared future and get its
 * progress and answer. Interrupted transfers resume from the bytes already on disk, so the digest
 * is taken over the whole partial file and not over what one attempt received. The final name
 * appears only after that check, which is why an existing file is returned at once. Small adapters
 * turn download progress into the callbacks of the analysis and stems stages.
 */
#include "models/download.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/files.hpp"
#include "platform/http/http.hpp"

namespace morvink::models {

namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

// The hashing functions call this first, from whatever thread they run on, and call_once makes the
// later callers wait for the first. A failure is logged and not returned.
void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::fprintf(stderr, "[models] libsodium could not be initialised\n");
  });
}

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // Two copies would close the same number twice, and by then it could belong to another file.
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Size of the file, or 0 when the file system gives no metadata for it.
uint64_t size_or_zero(const fs::path& p) {
  // A missing file and an empty one both give 0, which the download reads as "start from the
  // beginning".
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Any failure of stat counts as absent, including a link whose target is gone.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// What one attempt ended with.
enum class Attempt { Retry, Complete };

// One download of `model` into `part`: attempts, then the check.
Result<fs::path> fetch_and_check(const ModelFile& model, const fs::path& final_path, const fs::path& part,
                                 const ProgressReporter& report, const DownloadSettings& settings) {
  std::string last_error;
  for (int attempt = 1; attempt <= settings.attempts; ++attempt) {
    // Read again for each attempt, since the previous one may have added bytes. With 600 bytes on
    // disk the request asks for "bytes=600-".
    const uint64_t offset = size_or_zero(part);
    http::Client client;  // a fresh client of default settings for each attempt
    http::Request req = http::Request::get(model.url);
    if (offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    // Connecting has its own limit, and after that only a stall ends the transfer. No total time
    // is set here, so a slow but steady download can finish.
    req.timeouts.connect = settings.connect_timeout;
    req.timeouts.low_speed_bytes = 1;
    req.timeouts.low_speed_time = settings.stall_time;

    auto res = client.send(req);
    if (!res) {
      last_error = res.error();
      std::this_thread::sleep_for(settings.retry_wait);
      continue;
    }
    const int status = res->status();
    if (status < 200 || status > 299) {
      last_error = "model download " + http::status_text(status);
      continue;
    }
    // A server may ignore the range and answer 200 with the whole file. The count then starts at 0
    // and the open below truncates, because appending would put a full copy behind the old bytes.
    const uint64_t base = status == 206 ? offset : 0;
    // For a 206 the announced length covers just the rest: 600 on disk plus 400 announced gives a
    // total of 1000. A 200 without a length leaves total at 0, which turns progress off and
    // accepts any clean end of the body.
    const uint64_t total = base + res->content_length().value_or(0);

    Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (status == 206 ? O_APPEND : O_TRUNC), 0644));
    if (out.fd < 0) return Err(system_text(errno));

    uint64_t received = base;
    float last_reported = 0.0f;
    Attempt outcome = Attempt::Retry;
    for (;;) {
      auto chunk = res->next_chunk();
      // The bytes written so far stay in the partial file, so the next attempt continues after
      // them.
      if (!chunk) {
        last_error = chunk.error();
        break;
      }
      if (chunk->empty()) {
        // A body shorter than announced is retried without a new error.
        if (!(total > 0 && received < total)) outcome = Attempt::Complete;
        break;
      }
      // A local write error ends the whole download, since another attempt would meet the same
      // disk.
      if (!write_all(out.fd, chunk->data(), chunk->size())) return Err(system_text(errno));
      received += chunk->size();
      const float fraction = total > 0 ? static_cast<float>(received) / static_cast<float>(total) : 0.0f;
      // Reports come in steps of more than one percent to keep the callbacks few. The last step
      // may be smaller, so listeners must not rely on seeing exactly 1.0.
      if (fraction - last_reported > 0.01f) {
        last_reported = fraction;
        if (report) report(fraction, total);
      }
    }
    if (outcome == Attempt::Complete) break;
  }

  // The check: the whole partial file against the table's digest.
  auto digest = sha256_file(part);
  if (!digest) return Err("model download failed: " + last_error);
  // A partial file with the wrong digest is deleted, because resuming it would keep the bad bytes
  // for good.
  if (*digest != model.sha256) {
    ::unlink(part.c_str());
    if (!last_error.empty()) return Err("model download failed: " + last_error);
    return Err("the downloaded model failed its check");
  }
  // On disk before it takes the final name: a present model file is never
  // checked again, so it must not come back truncated after a power cut.
  {
    Fd f(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd >= 0) ::fsync(f.fd);
  }
  std::error_code ec;
  fs::rename(part, final_path, ec);
  if (ec) return Err(ec.message());
  // Comes after the rename because a rename changes the folder and not the file.
  sync_folder(final_path.parent_path());
  return final_path;
}

// One download per file at a time. Later callers for the same file wait for
// the running one and receive its answer; their reporters get its progress.
struct Flight {
  // Guards the reporters alone. The answer is set before the flight enters the map and is not
  // changed afterwards.
  std::mutex mutex;
  std::vector<ProgressReporter> reporters;
  std::shared_future<Result<fs::path>> answer;
};

// Guards the map. Where both locks are held, this one is taken before the flight's own.
std::mutex g_flights_mutex;
std::map<std::string, std::shared_ptr<Flight>> g_flights;

}  // namespace

Result<fs::path> download_model(const DataDirResolver& data_dir, const ModelFile& model,
                                const ProgressReporter& reporter, const DownloadSettings& settings) {
  prune_models_dir(data_dir);
  auto dir = models_dir(data_dir);
  if (!dir) return Err(dir.error());
  const fs::path final_path = *dir / model.name;
  if (entry_exists(final_path)) return final_path;
  const fs::path part = fs::path(final_path).replace_extension("part");

  // Normalised so that two spellings of one path find the same flight.
  const std::string key = final_path.lexically_normal().native();
  std::shared_ptr<Flight> flight;
  std::promise<Result<fs::path>> promise;
  bool downloads_here = false;
  {
    std::lock_guard<std::mutex> g(g_flights_mutex);
    auto it = g_flights.find(key);
    if (it != g_flights.end()) {
      flight = it->second;
    } else {
      flight = std::make_shared<Flight>();
      flight->answer = promise.get_future().share();
      g_flights.emplace(key, flight);
      downloads_here = true;
    }
    // Taken while the map is still locked, so a caller joins before the flight can be removed.
    // Progress sent before that moment is not repeated.
    std::lock_guard<std::mutex> f(flight->mutex);
    if (reporter) flight->reporters.push_back(reporter);
  }
  // Waits with no lock held, otherwise the downloading caller could neither report progress nor
  // remove the flight.
  if (!downloads_here) return flight->answer.get();

  // Copies the list under the lock and calls the reporters outside it, so a slow one does not
  // block callers that want to join. They all run on the downloading caller's thread.
  auto fan_out = [&flight](float fraction, uint64_t total) {
    std::vector<ProgressReporter> targets;
    {
      std::lock_guard<std::mutex> f(flight->mutex);
      targets = flight->reporters;
    }
    for (const auto& r : targets) r(fraction, total);
  };

  Result<fs::path> answer = Err("model download failed: ");
  // An exception leaving this function would skip the cleanup below. The entry would stay in the
  // map, and waiting callers would get a broken promise instead of an answer.
  try {
    // Another call may have finished this file between our look and our turn.
    if (entry_exists(final_path))
      answer = final_path;
    else
      answer = fetch_and_check(model, final_path, part, fan_out, settings);
  } catch (const std::exception& e) { answer = Err(std::string("model download failed: ") + e.what()); }
  {
    // Removed before the answer is published. A failure is therefore not remembered, and the next
    // call starts a new download.
    std::lock_guard<std::mutex> g(g_flights_mutex);
    g_flights.erase(key);
  }
  promise.set_value(answer);
  return answer;
}

ProgressReporter analysis_download_reporter(const AnalysisDownloadStage& stage,
                                            std::function<void(float, const std::string&)> emit_working) {
  return [stage, emit = std::move(emit_working), message = std::string(stage.message)](float fraction, uint64_t) {
    // Maps the download onto its slice of the stage: with base 0.2 and span 0.5, half a download
    // gives 0.45.
    const float progress = stage.base + stage.span * fraction;
    emit(progress, message);
  };
}

ProgressReporter stems_download_reporter(std::function<void(float, const std::string&)> emit_downloading) {
  // The size text stands in for the message, and the fraction is passed on unscaled.
  return
      [emit = std::move(emit_downloading)](float fraction, uint64_t total) { emit(fraction, megabytes_text(total)); };
}

// Counts millions of bytes and rounds down, so 1999999 gives "1 MB" and anything below a million
// "0 MB".
std::string megabytes_text(uint64_t total_bytes) { return std::to_string(total_bytes / 1000000) + " MB"; }

Result<std::string> sha256_file(const fs::path& path) {
  sodium_once();
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Err(system_text(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Reads in pieces of 1 MiB, so memory use does not grow with the model. The buffer is on the
  // heap because it would be large for a thread's stack.
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal can interrupt a read before any data arrives. Nothing was consumed, so the read
      // is simply repeated.
      if (errno == EINTR) continue;
      return Err(system_text(errno));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // The digest is compared as text with the model table, so the case of the hex digits matters.
  return hex_lower(std::span<const uint8_t>(digest, sizeof digest));
}

// For data already in memory, hashed in one call. The text form is the same as that of
// sha256_file.
std::string sha256_hex(std::string_view bytes) {
  sodium_once();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_lower(std::span<const uint8_t>(digest, sizeof digest));
}

}  // namespace morvink::models
