// The application's HTTP client, over libcurl.
//
// One `Client` is a pool of connections plus a redirect policy. `send()`
// returns as soon as the final answer's status line and headers are in; the
// body is then pulled chunk by chunk with `Response::next_chunk()` at the
// caller's pace (nothing is read ahead beyond about a megabyte), or whole
// with `read_all()`. Dropping a `Response` ends its transfer.
//
// All the work of one transfer happens on the thread that calls send() and
// next_chunk(): these calls block, so call them from a blocking context (a
// worker thread, the runtime's blocking pool), never from the render thread.
// A Client may be shared by any number of threads.
//
// Certificates are always checked: against the system store, plus the
// authorities of `ClientOptions::ca_file` when given. The proxy comes from
// the environment (http_proxy, https_proxy, no_proxy), only http and https
// are spoken, no cookies are kept, and no header is added besides what
// HTTP itself needs ("Accept: */*" included); no "Expect: 100-continue".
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

#include "platform/core/result.hpp"

namespace morvink::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The value of the first header named `name` (ASCII case-insensitive).
const std::string* find_header(const Headers& headers, std::string_view name);
// A header line's part without the blanks, tabs and line ends around it.
std::string_view trim(std::string_view s);

// The registered reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(int status);
// "404 Not Found"; a code without a phrase gives "599 <unknown status code>".
std::string status_text(int status);

// True when a client error text says that no answer could come at all:
// the host's name does not resolve, or nothing takes the connection
// (refused, no route). The computer is offline, or the service is down.
bool unreachable(std::string_view error_text);

// Percent-encodes everything except the unreserved characters A-Z a-z 0-9 - . _ ~
std::string url_encode(std::string_view text);
// `url` with the encoded parameters appended as its query ("?" or "&" as fits).
std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& params);

// Bounds on one transfer. Zero means "no bound of our own" (libcurl's default
// connect time-out of 300 s still applies).
struct Timeouts {
  std::chrono::milliseconds connect{0};
  // The transfer fails when fewer than `low_speed_bytes` bytes per second
  // arrive during `low_speed_time` (whole seconds, at least 1). This covers
  // waiting for the answer as well as the body, so it catches a stalled
  // server at any point after the connection is up.
  uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // The whole transfer, headers and body.
  std::chrono::milliseconds total{0};
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty (and for POST/PUT/PATCH even when empty)
  Timeouts timeouts;

  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
};

// Decides each redirect that the client could follow: the absolute target and
// the URLs requested so far in this chain (the first request first). False
// hands the redirect answer itself to the caller.
using RedirectPolicy = std::function<bool(const std::string& target, const std::vector<std::string>& chain)>;
// Follows at most `redirects` redirects of one request.
RedirectPolicy follow_up_to(size_t redirects);
RedirectPolicy never_follow();

struct ClientOptions {
  RedirectPolicy redirect = follow_up_to(10);
  // Idle connection caches kept for reuse.
  size_t idle_pools = 8;
  // A transfer fails ("no data arrived for N s") when, while the caller
  // waits in send(), next_chunk() or read_all(), no byte arrives for this
  // long; applied to every request that sets no low-speed bound of its own.
  // Zero: none. It is no total time-out: a slow but moving transfer runs as
  // long as it needs, however late its first byte came.
  std::chrono::seconds stall_limit{0};
  // PEM file of certificate authorities trusted besides the system store
  // (verification stays on). Empty: the system store alone.
  std::string ca_file{};
  // Host pins in libcurl's form "HOST:PORT:ADDRESS": the name resolves to
  // ADDRESS for that port, the certificate is still checked against HOST.
  std::vector<std::string> resolve{};
};

struct ReadOptions {
  // The body may not exceed this many bytes ("the answer is larger than N bytes").
  uint64_t max_bytes = UINT64_MAX;
  // At most this many bytes are reserved up front from a declared length;
  // a lying Content-Length cannot make us allocate more.
  size_t reserve_cap = 16u << 20;
  // After each chunk: bytes received so far and the declared length (0 when none).
  std::function<void(uint64_t received, uint64_t total)> on_progress{};
};

class Client;

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  ~Response();  // ends an unfinished transfer

  int status() const;
  const Headers& headers() const;
  const std::string* header(std::string_view name) const { return find_header(headers(), name); }
  // The body length the answer announces, if any (Content-Length).
  std::optional<uint64_t> content_length() const;
  // The URL that gave this answer (after followed redirects).
  const std::string& url() const;

  // The next part of the body: non-empty bytes, empty at the end of the
  // body, or the client's error text (a connection closed early, a stall, a
  // time-out). The view stays valid until the next call.
  Result<std::string_view> next_chunk();
  // The rest of the body.
  Result<std::string> read_all(const ReadOptions& options = {});

  struct Transfer;  // the client's own
  explicit Response(std::unique_ptr<Transfer> t);

 private:
  std::unique_ptr<Transfer> t_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the final answer's headers. Fails with
  // the client's error text when no answer arrives. Any status is an answer.
  Result<Response> send(Request request) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace morvink::http
