/*
 * Runs a scripted HTTP server inside the test process. One acceptor thread hands each connection
 * to a worker, which loops through read_request, answer and respond until one of them ends the
 * connection. The threads share Impl: `mutex` covers the handler table, the log and the list of
 * open sockets, while `stop_cv` cuts waits short. Shutdown depends on order: set `stopping`,
 * unblock the workers and the acceptor, join the acceptor, then join the workers. The `openssl`
 * command supplies certificates for TLS mode.
 */
#include "platform/testing/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/core/text.hpp"
#include "platform/http/http.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::testing {

namespace {

using http::find_header;
using http::trim;

// One accepted connection: the socket, and its TLS session in TLS mode.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
};

// Empties the calling thread's OpenSSL error queue as it reads, so old entries do not show up in a
// later report.
std::string openssl_errors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// The arguments pass through a shell, so callers must quote paths. Output is discarded, which
// leaves the arguments as the only detail in the exception.
void run_openssl(const std::string& args) {
  const std::string command = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("test ca: openssl failed: " + args);
}

}  // namespace

struct TestCa::Impl {
  TempDir dir;
};

// The three openssl runs build on each other: a self-signed authority, then a server key with its
// signing request, then the authority's signature on that request.
TestCa::TestCa(const std::vector<std::string>& names) : impl_(std::make_unique<Impl>()) {
  const TempDir& d = impl_->dir;
  auto q = [&](const char* name) { return "'" + (d / name).string() + "'"; };
  std::string alt = "subjectAltName=IP:127.0.0.1";
  for (const auto& n : names) alt += ",DNS:" + n;
  write_file(d / "server.ext", alt +
                                   "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature"
                                   "\nextendedKeyUsage=serverAuth\n");
  // With -nodes the keys are stored unencrypted, so neither openssl nor the server has to ask for
  // a passphrase.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run_openssl("req -x509 " + ec + " -keyout " + q("ca.key") + " -out " + q("ca.pem") +
              " -days 2 -subj '/CN=Morvink test authority'"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run_openssl("req " + ec + " -keyout " + q("server.key") + " -out " + q("server.csr") +
              " -subj '/CN=" + (names.empty() ? std::string("127.0.0.1") : names.front()) + "'");
  run_openssl("x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca.key") +
              " -CAcreateserial -days 2 -out " + q("server.pem") + " -extfile " + q("server.ext"));
}

TestCa::~TestCa() = default;

std::string TestCa::ca_file() const { return (impl_->dir / "ca.pem").string(); }

TlsFiles TestCa::server() const { return {(impl_->dir / "server.pem").string(), (impl_->dir / "server.key").string()}; }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  if (const std::string* v = find_header(headers, name)) return *v;
  return std::nullopt;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

// This reader returns a string in every case, so the optional is always filled and can be
// dereferenced.
Reply Reply::ranged(const std::string& content, const RecordedRequest& request) {
  return *ranged(
      content.size(), [&content](uint64_t first, uint64_t count) { return content.substr(first, count); }, request);
}

// Both ends are inclusive and `last` is clamped to the resource. With size 10, "bytes=2-4" gives 2
// to 4, "bytes=7-" and "bytes=-3" both give 7 to 9, and "bytes=5-99" gives 5 to 9.
std::optional<Reply> Reply::ranged(uint64_t size, const RangeReader& read, const RecordedRequest& request) {
  Reply r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  const auto whole = [&]() -> std::optional<Reply> {
    auto bytes = read(0, size);
    if (!bytes) return std::nullopt;
    r.body = std::move(*bytes);
    return r;
  };
  auto range = request.header("Range");
  // Another unit or a list of several ranges is ignored and answered with the full body and status
  // 200, as is a range that does not parse.
  if (!range || range->rfind("bytes=", 0) != 0 || range->find(',') != std::string::npos) return whole();
  std::string ranges = range->substr(6);
  size_t dash = ranges.find('-');
  if (dash == std::string::npos) return whole();
  std::string a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  // For size 0 the guard keeps `last` from wrapping; `first >= size` below then turns any parsed
  // range into a 416.
  uint64_t first = 0, last = size ? size - 1 : 0;
  try {
    if (a.empty()) {  // suffix range: the last N bytes
      uint64_t n = std::stoull(b);
      // A suffix longer than the resource covers all of it. "bytes=-0" makes `first` equal to
      // `size` and so ends as a 416.
      first = n >= size ? 0 : size - n;
    } else {
      first = std::stoull(a);
      if (!b.empty()) last = std::min<uint64_t>(std::stoull(b), last);
    }
  } catch (const std::exception&) { return whole(); }
  // A backwards range such as "bytes=5-2" must stop here, because `last - first + 1` would wrap
  // below. In a suffix range `b` is a count, not a position, so it is left out of the comparison.
  if (first >= size || (!b.empty() && !a.empty() && std::stoull(b) < first)) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  auto bytes = read(first, last - first + 1);
  if (!bytes) return std::nullopt;
  r.status = 206;
  r.headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  r.body = std::move(*bytes);
  return r;
}

struct TestServer::Impl {
  int listen_fd = -1;
  // An eventfd polled beside the listening socket; writing to it gets the acceptor out of a poll
  // that has no timeout.
  int wake_fd = -1;
  SSL_CTX* tls = nullptr;  // TLS mode when set
  uint16_t port = 0;
  // Atomic because the loops read it without `mutex`. It is still set under `mutex`, so that a
  // thread about to wait in hold() cannot miss the notification.
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  std::mutex mutex;  // guards everything below
  std::condition_variable stop_cv;
  std::map<std::string, Handler, std::less<>> handlers;
  Handler fallback;
  std::vector<RecordedRequest> log;
  // Threads of finished connections stay here until the destructor joins them.
  std::vector<std::thread> workers;
  // A descriptor is listed exactly as long as it is open, so the destructor can shut down whatever
  // it finds here.
  std::set<int> open_fds;
  uint64_t accepted = 0;
  // Kept apart from `mutex` so that a running handler can call on() or requests() without
  // deadlock, and other connections can still log their requests.
  std::mutex handler_mutex;  // handlers run one at a time

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      // Tested before the poll result, since the wake descriptor is never read and has no other
      // meaning than stopping.
      if (stopping) return;
      if (rc < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Without TCP_NODELAY the kernel could hold back small writes and blur the timing of bursts.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> g(mutex);
      // The destructor sets `stopping` and walks `open_fds` under this same lock. A new connection
      // is therefore either listed in time to be shut down or closed right here.
      if (stopping) {
        ::close(fd);
        return;
      }
      uint64_t id = ++accepted;
      open_fds.insert(fd);
      workers.emplace_back([this, fd, id] { serve_connection(fd, id); });
    }
  }

  // Waits until the server stops or `d` has passed (zero: until it stops).
  void hold(std::chrono::milliseconds d) {
    // Stopping also ends a timed wait early, so callers that go on to send must check `stopping`
    // again.
    std::unique_lock<std::mutex> l(mutex);
    if (d.count() <= 0)
      stop_cv.wait(l, [&] { return stopping.load(); });
    else
      stop_cv.wait_for(l, d, [&] { return stopping.load(); });
  }

  static bool send_all(Conn& conn, std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (conn.ssl) {
        // SSL_write takes an int length, so each call is capped at 1 MiB and the loop sends the
        // rest.
        n = SSL_write(conn.ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
        if (n <= 0) return false;
      } else {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could
        // end the test process.
        n = ::send(conn.fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          return false;
        }
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Appends what the peer sends next to `buf`; false on EOF or error.
  static bool receive_more(Conn& conn, std::string& buf) {
    for (;;) {
      char tmp[8192];
      ssize_t n;
      if (conn.ssl) {
        n = SSL_read(conn.ssl, tmp, sizeof tmp);
      } else {
        n = ::recv(conn.fd, tmp, sizeof tmp, 0);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }

  // Reads into `buf` until it holds `needle`; false on EOF or error.
  static bool read_until(Conn& fd, std::string& buf, std::string_view needle, size_t limit) {
    // The limit is tested before each read, so `buf` can end up to 8192 bytes above it.
    while (buf.find(needle) == std::string::npos)
      if (buf.size() > limit || !receive_more(fd, buf)) return false;
    return true;
  }

  // `buf` may hold more than `want` afterwards, because one read can bring in the start of the
  // next request. Callers erase only what they used.
  static bool read_exact(Conn& fd, std::string& buf, size_t want) {
    while (buf.size() < want)
      if (!receive_more(fd, buf)) return false;
    return true;
  }

  // Reads one request; false when the connection ended or sent garbage.
  static bool read_request(Conn& fd, std::string& buf, RecordedRequest& req) {
    // `buf` belongs to the connection and outlives this call. Each part is erased once consumed,
    // and what remains is the beginning of the next request.
    if (!read_until(fd, buf, "\r\n\r\n", 1 << 20)) return false;
    size_t end = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);

    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The target lies between the first and the last space: "GET /a?x=1 HTTP/1.1" yields "/a?x=1".
    // With just one space both searches meet and the request is refused.
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);

    // A request line without headers has no line break left in `head`, so the loop below is
    // skipped.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string_view h(head.data() + pos, e - pos);
      // A line without a colon is dropped and the request goes on.
      size_t colon = h.find(':');
      if (colon != std::string_view::npos)
        req.headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
      pos = e + 2;
    }

    // The client may be holding its body back until it sees this interim reply, so it has to go
    // out before the body is read.
    if (auto expect = req.header("Expect"); expect && iequals(*expect, "100-continue"))
      send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");

    // Chunked framing wins over Content-Length when both are present. With neither, the body stays
    // empty.
    if (auto te = req.header("Transfer-Encoding"); te && te->find("chunked") != std::string::npos) {
      for (;;) {
        if (!read_until(fd, buf, "\r\n", 1 << 20)) return false;
        size_t e = buf.find("\r\n");
        // The size is hexadecimal, so "1a" announces 26 bytes. Parsing stops at a ";" and thus
        // skips chunk extensions; a line without digits throws, which ends the connection in
        // serve_connection().
        size_t n = std::stoull(buf.substr(0, e), nullptr, 16);
        buf.erase(0, e + 2);
        if (n == 0) {
          if (!read_until(fd, buf, "\r\n", 1 << 20)) return false;  // trailers end with an empty line
          // Trailer fields are discarded one line per pass until the empty line stands at the
          // front of `buf`.
          while (buf.rfind("\r\n", 0) != 0) {
            size_t t = buf.find("\r\n");
            buf.erase(0, t + 2);
            if (!read_until(fd, buf, "\r\n", 1 << 20)) return false;
          }
          buf.erase(0, 2);
          break;
        }
        // The 2 extra bytes are the line break after the chunk data, consumed here but kept out of
        // the body.
        if (!read_exact(fd, buf, n + 2)) return false;
        req.body.append(buf, 0, n);
        buf.erase(0, n + 2);
      }
    } else if (auto cl = req.header("Content-Length")) {
      size_t n = std::stoull(*cl);
      if (!read_exact(fd, buf, n)) return false;
      req.body = buf.substr(0, n);
      buf.erase(0, n);
    }
    return true;
  }

  // The request is logged before its handler runs, so requests that end in a stall or a throwing
  // handler are recorded too. The handler is copied out under the lock, which lets on() replace it
  // while the old one is still running.
  Reply answer(const RecordedRequest& req) {
    Handler h;
    {
      std::lock_guard<std::mutex> g(mutex);
      log.push_back(req);
      auto it = handlers.find(req.path);
      h = it != handlers.end() ? it->second : fallback;
    }
    std::lock_guard<std::mutex> g(handler_mutex);
    // Empty when the path has no handler and no fallback was set.
    if (!h) return Reply::text(404, "not found");
    return h(req);
  }

  // Writes the reply; false when the connection must close afterwards.
  bool respond(Conn& fd, const RecordedRequest& req, const Reply& r) {
    if (r.stall_before_headers) {
      hold(r.stall_for);
      return false;
    }
    std::string reason = r.reason;
    if (reason.empty()) reason = std::string(http::reason_phrase(r.status));
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    bool has_length = find_header(r.headers, "Content-Length") != nullptr;
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    bool no_body = req.method == "HEAD" || r.status == 204 || r.status == 304 || r.status < 200;
    // A close-delimited body has no other end mark, and after a cut or stalled body the client
    // could not tell where a next reply starts.
    bool close = r.framing == Framing::CloseDelimited || r.stop_after.has_value() || r.stall;
    if (auto c = req.header("Connection"); c && iequals(*c, "close")) close = true;
    switch (r.framing) {
      case Framing::ContentLength:
        // HEAD is not excluded, so its reply states the length of the body that is left out.
        if (!has_length && r.status != 204 && r.status != 304)
          head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        break;
      case Framing::Chunked:
        if (!no_body) head += "Transfer-Encoding: chunked\r\n";
        break;
      case Framing::CloseDelimited:
        break;
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) return false;
    if (no_body) {
      if (r.stall) hold(r.stall_for);
      return !close;
    }

    if (r.body_delay.count() > 0) {
      hold(r.body_delay);
      if (stopping) return false;
    }
    size_t limit = r.stop_after ? std::min(*r.stop_after, r.body.size()) : r.body.size();
    // With a limit of 10 and bursts of 4 the parts are 4, 4 and 2 bytes. The lower bound of 1
    // keeps the step above zero for an empty body.
    size_t burst = r.burst_bytes ? r.burst_bytes : std::max<size_t>(limit, 1);
    for (size_t off = 0; off < limit; off += burst) {
      size_t n = std::min(burst, limit - off);
      std::string_view part(r.body.data() + off, n);
      bool ok;
      if (r.framing == Framing::Chunked) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        ok = send_all(fd, size_line) && send_all(fd, part) && send_all(fd, "\r\n");
      } else {
        ok = send_all(fd, part);
      }
      if (!ok) return false;
      // Pauses fall between bursts, not after the last one.
      if (r.burst_gap.count() > 0 && off + n < limit) {
        hold(r.burst_gap);
        if (stopping) return false;
      }
    }
    if (r.stall) {
      hold(r.stall_for);
      return false;
    }
    // Returning before the final "0" chunk leaves a cut chunked body visibly incomplete to the
    // client.
    if (r.stop_after) return false;
    if (r.framing == Framing::Chunked && !send_all(fd, "0\r\n\r\n")) return false;
    return !close;
  }

  void serve_connection(int fd, uint64_t id) {
    std::string buf;
    Conn conn{fd, nullptr};
    if (tls) {
      // OpenSSL writes with write(2): a peer gone must not raise SIGPIPE.
      sigset_t pipe;
      // The mask applies to this worker thread alone; the rest of the process keeps its own
      // SIGPIPE handling.
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      conn.ssl = SSL_new(tls);
      // The handshake runs on the worker, so a slow or silent client does not keep the acceptor
      // from taking others.
      if (!conn.ssl || SSL_set_fd(conn.ssl, fd) != 1 || SSL_accept(conn.ssl) != 1) {
        ERR_clear_error();
        close_connection(conn);
        return;
      }
    }
    try {
      while (!stopping) {
        RecordedRequest req;
        req.connection = id;
        if (!read_request(conn, buf, req)) break;
        Reply r = answer(req);
        if (!respond(conn, req, r)) break;
      }
    } catch (const std::exception& e) {
      // A malformed request (or a throwing handler) ends this connection only.
      std::fprintf(stderr, "[test-server] connection %llu: %s\n", static_cast<unsigned long long>(id), e.what());
    }
    close_connection(conn);
  }

  // SSL_free leaves the descriptor open and sends no closing alert, so the TLS peer just sees the
  // TCP connection end.
  void close_connection(Conn& conn) {
    const int fd = conn.fd;
    if (conn.ssl) {
      ERR_clear_error();
      SSL_free(conn.ssl);
      conn.ssl = nullptr;
    }
    // Removal and close share one lock. Otherwise the kernel could reuse the number for a new
    // connection while the old entry was still listed.
    std::lock_guard<std::mutex> g(mutex);
    if (open_fds.erase(fd)) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
};

TestServer::TestServer() : TestServer(TlsFiles{}) {}

TestServer::TestServer(const TlsFiles& files, uint16_t port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  // An empty certificate path selects plain HTTP; `tls` then stays null, which is what the rest of
  // the server tests for.
  if (!files.cert_file.empty()) {
    s.tls = SSL_CTX_new(TLS_server_method());
    if (!s.tls || SSL_CTX_use_certificate_chain_file(s.tls, files.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.tls, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      const std::string why = openssl_errors();
      SSL_CTX_free(s.tls);
      throw std::runtime_error("test server: tls: " + why);
    }
  }
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw std::runtime_error(std::string("test server: socket: ") + std::strerror(errno));
  // SO_REUSEADDR lets a fixed port be bound again while connections of an earlier server linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.listen_fd, 64) != 0)
    throw std::runtime_error(std::string("test server: bind: ") + std::strerror(errno));
  // With port 0 the kernel picks a free port, and this reads back which one.
  socklen_t len = sizeof addr;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  s.wake_fd = ::eventfd(0, EFD_CLOEXEC);
  // Started last because the thread uses the descriptors and the TLS context at once.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TestServer::~TestServer() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    s.stopping = true;
    // shutdown() makes blocked reads and writes return while the descriptor stays valid; the
    // worker that owns it closes it.
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  s.stop_cv.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(s.wake_fd, &one, sizeof one);
  s.acceptor.join();
  // No worker can be added once the acceptor is joined. They are joined outside the lock because
  // each needs `mutex` in close_connection().
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    workers.swap(s.workers);
  }
  for (auto& t : workers) t.join();
  ::close(s.listen_fd);
  ::close(s.wake_fd);
  // Freed after the joins, since the workers' sessions are made from it. In plain mode it is null,
  // which SSL_CTX_free accepts.
  SSL_CTX_free(s.tls);
}

uint16_t TestServer::port() const { return impl_->port; }

bool TestServer::tls() const { return impl_->tls != nullptr; }

std::string TestServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void TestServer::on(std::string path, Handler handler) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->handlers[std::move(path)] = std::move(handler);
}

void TestServer::serve(std::string path, std::string content) {
  // answer() copies the handler for each request; sharing the content keeps those copies small.
  auto shared = std::make_shared<const std::string>(std::move(content));
  on(std::move(path), [shared](const RecordedRequest& r) { return Reply::ranged(*shared, r); });
}

void TestServer::otherwise(Handler handler) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->fallback = std::move(handler);
}

// Returns a copy, so the caller can inspect it while further requests arrive.
std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->log;
}

// Compares without the query, so a request for "/a?x=1" is found under "/a".
std::vector<RecordedRequest> TestServer::requests_for(std::string_view path) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t TestServer::count(std::string_view path) const { return requests_for(path).size(); }

// Clears the log only; connections() keeps counting from where it was.
void TestServer::clear_requests() {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->log.clear();
}

uint64_t TestServer::connections() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->accepted;
}

}  // namespace morvink::testing
