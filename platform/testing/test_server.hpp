// A small HTTP/1.1 server on 127.0.0.1 for tests.
//
//   morvink::testing::TestServer server;                 // listens on a free port
//   server.serve("/models/a.onnx", bytes);               // 200, or 206/416 for Range
//   server.on("/api/x", [](const RecordedRequest& r) { return Reply::text(404, "no"); });
//   auto url = server.url("/models/a.onnx");             // "http://127.0.0.1:PORT/models/a.onnx"
//   ... run the code under test ...
//   auto got = server.requests_for("/models/a.onnx");    // what arrived, headers and all
//
// Handlers are matched by the exact path (the query is not part of it) and
// are called one at a time, so a handler may keep counters of its own. Every
// connection has its own thread: a stalled answer never holds up another
// request. The destructor ends stalls, closes every connection and joins.
//
// TLS mode: `TestServer(TlsFiles{cert, key})` speaks HTTPS (OpenSSL) with
// that PEM certificate chain and key; `url()` then begins "https://". A
// handshake that fails (the client refused the certificate) ends that
// connection only, before any request is recorded. `TestCa` makes the
// files with the `openssl` command at test time: an authority and a server
// certificate signed by it for the names given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvink::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::string query;   // without the "?"
  Headers headers;     // in the order received
  std::string body;
  uint64_t connection = 0;  // numbers the connections from 1 in the order accepted

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

enum class Framing {
  ContentLength,   // "Content-Length" (unless the reply sets its own)
  Chunked,         // "Transfer-Encoding: chunked"
  CloseDelimited,  // no length at all; the connection closes after the body
};

struct Reply {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  Headers headers;
  std::string body;
  Framing framing = Framing::ContentLength;

  // Only this many body bytes are sent; then the connection is closed (or
  // stalls, below) although the framing promised more.
  std::optional<size_t> stop_after;
  // Instead of closing at `stop_after` (or, with `stop_after` unset, right
  // after the headers), the connection stays open and silent.
  bool stall = false;
  // Nothing at all is sent: the request is read and the connection stays
  // open and silent.
  bool stall_before_headers = false;
  // How long a stall lasts before the connection closes; zero: until the
  // server stops.
  std::chrono::milliseconds stall_for{0};
  // The body goes out in bursts of this many bytes with a pause between them
  // (0: all at once).
  size_t burst_bytes = 0;
  std::chrono::milliseconds burst_gap{0};
  // The body starts this long after the headers (0: right after them).
  std::chrono::milliseconds body_delay{0};

  static Reply text(int status, std::string body = "", std::string content_type = "text/plain");
  // `content` as a resource that honours Range: 200 without a Range header,
  // 206 with "Content-Range" for a satisfiable one, 416 with
  // "Content-Range: bytes */N" for one that starts at or past the end.
  static Reply ranged(const std::string& content, const RecordedRequest& request);
  // The same answer for a resource of `size` bytes that is not in memory:
  // `read(first, count)` supplies just the bytes the answer carries (all of
  // them without a Range header), or nothing when they cannot be read, which
  // answers nothing here too.
  using RangeReader = std::function<std::optional<std::string>(uint64_t first, uint64_t count)>;
  static std::optional<Reply> ranged(uint64_t size, const RangeReader& read, const RecordedRequest& request);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct TlsFiles {
  std::string cert_file;  // PEM: the server certificate (and any chain)
  std::string key_file;   // PEM: its private key
};

// A certificate authority and one server certificate it signed, made in a
// scratch folder that lives as long as this object. Throws
// std::runtime_error "test ca: ..." when `openssl` fails.
class TestCa {
 public:
  // `names`: the server certificate's DNS names ("*.svc.test" allowed);
  // 127.0.0.1 is always among its addresses.
  explicit TestCa(const std::vector<std::string>& names);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  std::string ca_file() const;  // PEM of the authority, for `ca_file` of a client
  TlsFiles server() const;      // the server certificate and key

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TestServer {
 public:
  TestServer();  // binds 127.0.0.1 on a free port and starts serving
  // The same over TLS, and on `port` when it is not 0; throws
  // std::runtime_error "test server: ..." when the files cannot be loaded
  // or the port cannot be had.
  explicit TestServer(const TlsFiles& tls, uint16_t port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const;
  bool tls() const;
  // "http://127.0.0.1:PORT" (or "https://") followed by `path`.
  std::string url(std::string_view path = "") const;

  // Answers requests for `path` (replacing an earlier handler).
  void on(std::string path, Handler handler);
  // Serves `content` under `path` with Range support (Reply::ranged).
  void serve(std::string path, std::string content);
  // Answers every path without a handler (the default answers 404).
  void otherwise(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  size_t count(std::string_view path) const;
  void clear_requests();
  // Connections accepted so far.
  uint64_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvink::testing
