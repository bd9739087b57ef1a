/*
 * Serves songs and API requests over plain HTTP on the loopback address, under a path that starts
 * with a random secret. One thread accepts connections and hands each to the executor, whose job
 * reads a single request, checks secret and origin, answers and closes. A song's GET is normally
 * streamed in pieces: from a finished download, from the cache entry as it fills, or directly from
 * the service for a far seek. Other requests go through the common API handler. A shared flag, and
 * the set of open sockets under a mutex, let stop() end the running jobs.
 */
#include "service/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/core/threads.hpp"
#include "platform/http/http.hpp"
#include "service/api.hpp"
#include "service/local_answers.hpp"

namespace morvink::service {

namespace {

constexpr size_t kMaxConnections = 64;         // three elements and their seeks, with room to spare
constexpr size_t kMaxHeaderBytes = 32 * 1024;  // a request's line and headers
constexpr size_t kMaxBodyBytes = 16u << 20;    // what the page's requests carry, with room
constexpr int kReadTimeoutMs = 10000;          // for a request to arrive whole
constexpr size_t kSendPiece = 256 * 1024;      // bytes handed to one send
constexpr std::string_view kSongPrefix = "/api/mp3/";

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ the request

struct HttpRequest {
  std::string method, target;
  ApiHeaders headers;  // names in lower case
  std::string body;

  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Waits up to `ms` for the socket to be readable; false on a time-out or an error.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Reads one request (line, headers and a body of content-length bytes);
// nothing when it breaks off, is malformed or too large.
std::optional<HttpRequest> read_request(int fd) {
  std::string in;
  size_t head_end = std::string::npos;
  char buf[8192];
  // One deadline covers headers and body together, so a peer that sends a byte now and then gains
  // no extra time.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  auto left_ms = [&] {
    // Clamped at 0 because poll takes a negative time as waiting without limit.
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxHeaderBytes || !readable(fd, left_ms())) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    in.append(buf, static_cast<size_t>(n));
  }
  HttpRequest r;
  std::string_view head(in.data(), head_end);
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // "GET /a HTTP/1.1" has its spaces at 3 and 6, which leaves "/a" between them. A line with a
  // single space finds the same one twice and is refused.
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const size_t eol = rest.find("\r\n");
    const std::string_view h = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(h.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    r.headers.emplace_back(std::move(name), std::string(trim(h.substr(colon + 1))));
  }
  if (r.header("transfer-encoding")) return std::nullopt;  // no chunked bodies: the page sends none here
  uint64_t length = 0;
  if (const std::string* cl = r.header("content-length")) {
    auto parsed = parse_decimal_u64(*cl);
    if (!parsed || *parsed > kMaxBodyBytes) return std::nullopt;
    length = *parsed;
  }
  // The last recv may have read past the blank line; those bytes are the start of the body.
  r.body = in.substr(head_end + 4);
  while (r.body.size() < length) {
    if (!readable(fd, left_ms())) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, static_cast<size_t>(length - r.body.size())), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    r.body.append(buf, static_cast<size_t>(n));
  }
  // Bytes beyond the announced length are dropped: a connection carries one request, so nothing
  // would read them as a second.
  r.body.resize(static_cast<size_t>(length));
  return r;
}

// ------------------------------------------------------------ the answer

// Sends all of `bytes`; false once the peer is gone (or stop() shut the socket).
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The status line and headers; `length`: the content-length to announce
// (none: the body runs until the connection closes).
bool send_head(int fd, const ApiAnswer& a, std::optional<uint64_t> length) {
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(http::reason_phrase(a.status)) + "\r\n";
  for (const auto& [name, value] : a.headers) {
    // These describe the framing, which is decided here; passing on an answer's own copy could
    // contradict the length and the close written below.
    if (name == "content-length" || name == "transfer-encoding" || name == "connection") continue;
    head += name + ": " + value + "\r\n";
  }
  if (length) head += "content-length: " + std::to_string(*length) + "\r\n";
  head += "connection: close\r\n\r\n";
  return send_all(fd, head);
}

bool send_answer(int fd, const ApiAnswer& a, bool head_only) {
  const std::string_view body = a.bytes();
  return send_head(fd, a, body.size()) && (head_only || send_all(fd, body));
}

// ------------------------------------------------------------ one request

// What a stream needs besides its socket.
struct Stream {
  std::shared_ptr<const ApiContext> ctx;
  int fd;
  // Refers to the flag inside Impl, so a Stream must not outlive the job that keeps Impl alive.
  const std::atomic<bool>& stopped;
  std::optional<std::string> origin, requested_headers;

  bool send(ApiAnswer a, std::optional<uint64_t> length) {
    add_cors_headers(a, origin ? &*origin : nullptr, requested_headers ? &*requested_headers : nullptr);
    return send_head(fd, a, length);
  }
  bool send_whole(ApiAnswer a) {
    add_cors_headers(a, origin ? &*origin : nullptr, requested_headers ? &*requested_headers : nullptr);
    return send_answer(fd, a, false);
  }
  void pause() { std::this_thread::sleep_for(ctx->times.poll); }
};

// A finished download, from `range` (as serve_local_audio reads it) to its end.
void stream_file(Stream& s, const std::filesystem::path& file, std::optional<std::string_view> range) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    s.send_whole(text_answer(404, "gone"));
    return;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const LocalAudioSpan span = local_audio_span(size, range);
  // The span of an empty file is 0 to 0, which would announce one byte that does not exist.
  if (size == 0) {  // nothing to read: as serve_local_audio answers it
    ::close(fd);
    s.send_whole(text_answer(500, "read failed"));
    return;
  }
  ApiAnswer a;
  set_local_audio_headers(a, span, local_audio_type(fd), size);
  if (s.send(std::move(a), span.end - span.start + 1)) {
    std::string buf(kSendPiece, '\0');
    // The end is inclusive and the length has already been announced. If the file shrinks
    // meanwhile, a read gives 0 bytes, and the answer ends short when the connection closes.
    for (uint64_t at = span.start; at <= span.end && !s.stopped.load();) {
      const ssize_t n = ::pread(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(kSendPiece, span.end - at + 1)),
                                static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !send_all(s.fd, std::string_view(buf.data(), static_cast<size_t>(n)))) break;
      at += static_cast<uint64_t>(n);
    }
  }
  ::close(fd);
}

struct Relayed {
  uint64_t sent = 0;
  bool peer_gone = false;
};

// From `at` on, straight from the service, until its answer ends, the peer
// goes or `until` is reached.
Relayed stream_from_service(Stream& s, const std::string& key, uint64_t at, uint64_t until) {
  Relayed out;
  auto response = fetch_service_audio_from(key, at, s.ctx->service);
  // Only an answer from exactly this point will do (a 200 starts at 0).
  if (!response || response->status() != 206) return out;
  const std::string* range = response->header("content-range");
  // The closing dash makes the number match whole: for 500 the text "bytes 5000-" does not pass.
  if (!range || !range->starts_with("bytes " + std::to_string(at) + "-")) return out;
  while (at + out.sent < until && !s.stopped.load()) {
    auto chunk = response->next_chunk();
    if (!chunk || chunk->empty()) break;
    std::string_view bytes = *chunk;
    // Cuts the chunk that crosses the end: with at 100, until 150 and 40 sent, a 30-byte chunk
    // keeps its first 10.
    bytes = bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes.size(), until - at - out.sent)));
    if (!send_all(s.fd, bytes)) {
      out.peer_gone = true;
      break;
    }
    out.sent += bytes.size();
  }
  return out;
}

// A song of the service from `range` (none: from 0, whole) to its end.
void stream_song(Stream& s, const std::string& key, std::optional<ByteRange> range) {
  const ApiContext& ctx = *s.ctx;
  const uint64_t start = range ? range->start : 0;
  std::shared_ptr<MediaCacheEntry> entry = ctx.songs->get(key);
  // Time of the last step forward. It does not move while the length and first bytes are awaited,
  // so that wait as a whole is bounded by wait_limit.
  auto progress = Clock::now();
  // The length first, and the first bytes for the type of a song from 0.
  uint64_t total = 0;
  for (;;) {
    if (s.stopped.load()) return;
    if (const uint16_t failed = entry->failed_status.load()) {
      s.send_whole(text_answer(failed >= 100 && failed <= 999 ? failed : 502, "audio unavailable"));
      return;
    }
    const bool complete = entry->complete.load();
    const uint64_t held = entry->held();
    // Once the fill is complete, the number of bytes held counts as the length, whatever was
    // announced before.
    total = complete ? held : entry->total.load();
    // Only a song from 0 needs bytes for its type. One of 5 bytes waits for 5, not 12, which would
    // not come.
    if (total != 0 && (start != 0 || complete || held >= std::min<uint64_t>(12, total))) break;
    if (complete) break;  // an empty song
    if (Clock::now() - progress > ctx.times.wait_limit) {
      s.send_whole(text_answer(504, "audio unavailable"));
      return;
    }
    s.pause();
  }
  // Also reached by an empty song without a range, since 0 >= 0. For 1000 bytes a start of 1000 is
  // already outside.
  if (start >= total || (range && range->end && *range->end < start)) {
    s.send_whole(range_not_satisfiable(total));
    return;
  }
  // A closed range ends where it asks; an open one (or none) at the song's end.
  const uint64_t until = range && range->end ? std::min(*range->end + 1, total) : total;
  ApiAnswer a;
  a.status = range ? 206 : 200;
  const SharedBytes first = entry->slice(0, 12);
  a.set_header("content-type", ctx.song_types->type_for(key, start == 0 ? std::optional(first.view) : std::nullopt));
  a.set_header("accept-ranges", "bytes");
  if (range)
    a.set_header("content-range",
                 "bytes " + std::to_string(start) + "-" + std::to_string(until - 1) + "/" + std::to_string(total));
  if (!s.send(std::move(a), until - start)) return;

  uint64_t at = start;
  while (at < until && !s.stopped.load()) {
    const uint64_t held = entry->held();
    if (held > at) {
      const SharedBytes piece =
          entry->slice(static_cast<size_t>(at), static_cast<size_t>(std::min(held, at + kSendPiece)));
      if (!send_all(s.fd, piece.view)) return;
      at += piece.view.size();
      progress = Clock::now();
      continue;
    }
    // The fill failed or ended short of the announced length: the answer
    // ends early, and the element asks again or reports it.
    if (entry->failed_status.load() || entry->complete.load()) return;
    // A position this far ahead of the fill is fetched from the service directly. If that sends
    // nothing, the loop waits and tries again, and by then the fill may have come near enough or
    // passed the point.
    if (at > held + kDirectFetchDistance) {
      const Relayed r = stream_from_service(s, key, at, until);
      if (r.peer_gone) return;
      if (r.sent != 0) {
        at += r.sent;
        progress = Clock::now();
        continue;
      }
    }
    // Each delivery resets the clock, so this limits a stall and not the playing time of a song.
    if (Clock::now() - progress > ctx.times.wait_limit) return;
    s.pause();
  }
}

}  // namespace

// ------------------------------------------------------------ the server

struct MediaServer::Impl : std::enable_shared_from_this<MediaServer::Impl> {
  std::shared_ptr<const ApiContext> ctx;
  std::string secret;  // 64 hex digits
  std::string base;
  int listener = -1;
  int wake = -1;  // an eventfd that stop() writes
  std::thread acceptor;
  std::atomic<bool> stopped{false};
  mutable std::mutex mutex;
  std::set<int> open;  // the connections' sockets

  ~Impl() {
    // stop() sets the listener to -1 after closing it, so it is closed here only when start()
    // failed.
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
  }

  void accept_loop();
  void serve(int fd);
  void close_connection(int fd) {
    {
      std::lock_guard<std::mutex> g(mutex);
      // Taken out before the close: the kernel may give the number to another file at once, and
      // stop() would then shut down the wrong one.
      open.erase(fd);
    }
    ::close(fd);
  }
  // "/SECRET/rest" -> "/rest"; nothing for any other target.
  std::optional<std::string> own_path(std::string_view target) const {
    // With 64 digits the shortest target has 66 characters and its second slash at index 65. The
    // size test comes first because the tests after it read up to there.
    if (target.size() < secret.size() + 2 || target[0] != '/' || target[secret.size() + 1] != '/') return std::nullopt;
    // Compares in constant time, so the time taken does not tell how many leading digits matched.
    if (sodium_memcmp(target.data() + 1, secret.data(), secret.size()) != 0) return std::nullopt;
    return std::string(target.substr(secret.size() + 1));
  }
};

void MediaServer::Impl::accept_loop() {
  set_current_thread_name("morvink-media");
  pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
  while (!stopped.load()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (open.size() >= kMaxConnections || stopped.load()) {
        ::close(fd);
        continue;
      }
      open.insert(fd);
    }
    // Lets small writes go out at once; otherwise a short piece could wait for the acknowledgement
    // of the one before.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The connection closes when its job ends, or when the executor drops
    // the job unrun (it has stopped); the job holds this record.
    struct Connection {
      Connection(std::shared_ptr<Impl> s, int f) : self(std::move(s)), fd(f) {}
      Connection(const Connection&) = delete;
      Connection& operator=(const Connection&) = delete;
      ~Connection() { self->close_connection(fd); }
      std::shared_ptr<Impl> self;
      int fd;
    };
    // The record also holds Impl, so a job may finish after the MediaServer is gone.
    auto c = std::make_shared<Connection>(shared_from_this(), fd);
    ctx->executor->run([c = std::move(c)] { c->self->serve(c->fd); });
  }
}

void MediaServer::Impl::serve(int fd) {
  auto request = read_request(fd);
  std::optional<std::string> path;
  if (request) path = own_path(request->target);
  // An unreadable request gets no answer, only the close; a readable one with a wrong secret gets
  // an empty 404.
  if (!request || !path || stopped.load()) {
    if (request) send_answer(fd, text_answer(404, ""), false);
    return;
  }
  const std::string* origin = request->header("origin");
  if (!origin_allowed(*ctx, origin)) {
    send_answer(fd, text_answer(403, "origin not allowed"), false);
    return;
  }
  const std::string path_only = path->substr(0, path->find('?'));
  const std::string* range_header = request->header("range");
  std::optional<ByteRange> range;
  if (range_header) range = parse_song_range(*range_header);
  // A song's GET streams, unless its range is one the song route does not
  // take (a suffix range, say): that goes the scheme's way, to the service.
  if (request->method == "GET" && path_only.starts_with(kSongPrefix) && (!range_header || range)) {
    Stream s{ctx, fd, stopped, std::nullopt, std::nullopt};
    if (origin) s.origin = *origin;
    if (const std::string* h = request->header("access-control-request-headers")) s.requested_headers = *h;
    std::optional<std::filesystem::path> file;
    if (ctx->downloads.finished_file) file = ctx->downloads.finished_file(path_only);
    if (file) {
      std::optional<std::string_view> usable;
      if (range_header && is_visible_ascii(*range_header)) usable = *range_header;
      stream_file(s, *file, usable);
    } else {
      stream_song(s, *path, range);
    }
    return;
  }
  const bool head_only = request->method == "HEAD";
  ApiAnswer a = handle_api_request_blocking(ctx, ApiRequest{request->method, "morvink-api://localhost" + *path,
                                                            std::move(request->headers), std::move(request->body)});
  send_answer(fd, a, head_only);
}

MediaServer::MediaServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() { stop(); }

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::shared_ptr<const ApiContext> ctx) {
  if (sodium_init() < 0) return Err("media address: no random source");
  auto impl = std::make_shared<Impl>();
  impl->ctx = std::move(ctx);
  unsigned char bits[32];
  randombytes_buf(bits, sizeof bits);
  impl->secret.resize(sizeof bits * 2);
  // 32 bytes make 64 digits. The function also writes a zero, hence the size plus 1; it lands on
  // the string's own terminator.
  sodium_bin2hex(impl->secret.data(), impl->secret.size() + 1, bits, sizeof bits);
  sodium_memzero(bits, sizeof bits);
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  // On an early return the destructor of Impl closes whichever descriptor was opened.
  if (impl->listener < 0 || impl->wake < 0) return Err(std::string("media address: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname below reads it back for the base
  // address.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener, 64) != 0 || ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Err(std::string("media address: ") + std::strerror(errno));
  impl->base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/" + impl->secret + "/";
  // The thread keeps a plain pointer, which holds because stop(), also run by the destructor,
  // joins it before Impl can go.
  impl->acceptor = std::thread([raw = impl.get()] { raw->accept_loop(); });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

const std::string& MediaServer::base() const { return impl_->base; }

void MediaServer::stop() {
  // Makes a repeated call, such as the destructor's after an explicit stop(), do nothing.
  if (impl_->stopped.exchange(true)) return;
  const uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  // Joined first, so that no connection enters the set after the loop below has run and the
  // listener is not closed while it is polled.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listener);  // later connections are refused
  impl_->listener = -1;
  std::lock_guard<std::mutex> g(impl_->mutex);
  // Shut down, not closed: the job still uses the descriptor and closes it itself. A recv or send
  // blocked on it now returns; stop() does not wait for the job to end.
  for (const int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
}

size_t MediaServer::connections() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->open.size();
}

}  // namespace morvink::service
