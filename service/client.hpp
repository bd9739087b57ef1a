// The one client through which the native half talks to the maker's web
// service, its redirect rule, and the two song fetches built on it.
//
// `shared_http_client()` is built on first use (concurrent first calls wait
// for that one build) and lives until the process ends; every task and
// thread shares it and its connection pool. Its settings: redirects only
// within the service's domain (`allow_service_redirect`) and a stall limit
// (no byte for `kServiceStallLimit`) that ends a dead transfer with the
// client's text; no total time-out, no user agent, no default headers. A
// test build may add trusted authorities and host pins from the environment
// (platform/http/endpoints.hpp). A client that cannot be built is fatal:
// the process stops with a message beginning "http client".
//
// The fetches block the calling thread until the answer's headers are in;
// call them from a blocking context (the service's pool, a worker thread).
// Failures are texts: the client's own, or "audio " and the status text
// ("audio 404 Not Found", "audio 599 <unknown status code>").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/http/http.hpp"

namespace morvink::service {

inline constexpr std::chrono::seconds kServiceStallLimit{60};

// [any] The process-wide service client.
const http::Client& shared_http_client();

// The host of a base address ("https://api.example.app" -> "api.example.app").
std::string service_domain(std::string_view base_url);

// The redirect rule for `domain`: follow only an https target whose host is
// the domain or ends with "." and the domain, and only while fewer than five
// URLs have been requested in the chain (so four redirects are followed and
// the fifth redirect answer is handed to the caller).
bool allow_redirect_within(std::string_view domain, const std::string& target, const std::vector<std::string>& chain);
// The same for the domain of `service_base_url()`.
bool allow_service_redirect(const std::string& target, const std::vector<std::string>& chain);

// Where the fetches go: the shared client and `service_base_url()` unless
// a caller (a test) names others.
struct ServiceEndpoint {
  const http::Client* client = nullptr;
  std::string base;

  const http::Client& http() const { return client ? *client : shared_http_client(); }
  const std::string& base_url() const;
};

// GET of the base followed by `path` (plain concatenation), no header of our
// own. The body is left unread for the caller.
Result<http::Response> fetch_service_audio(std::string_view path, const ServiceEndpoint& endpoint = {});
// The same; a non-zero `offset` adds "Range: bytes=OFFSET-". A refused
// answer's `content-range` goes to `refused_range` when one is given.
Result<http::Response> fetch_service_audio_from(std::string_view path, uint64_t offset,
                                                const ServiceEndpoint& endpoint = {},
                                                std::string* refused_range = nullptr);

}  // namespace morvink::service
