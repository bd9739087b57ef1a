/*
 * Sets up the HTTP client shared for the service and fetches audio through it. The client is built
 * on first use and carries a redirect rule that keeps it on https and within the service's domain.
 * ServiceEndpoint supplies the base address and client for audio requests, which return a response
 * only for a status from 200 to 299.
 */
#include "service/client.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/http/endpoints.hpp"

namespace morvink::service {

namespace {

// Scheme, then "//" and the authority up to the path; the host is the
// authority without user information and port. Bracketed IP literals keep
// their brackets, so they never equal a domain.
struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  const size_t colon = url.find(':');
  // A relative target such as "/login" ends here with both parts empty, and
  // allow_redirect_within() refuses it.
  if (colon == std::string_view::npos) return parts;
  for (char c : url.substr(0, colon))
    parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) {
    // Without a closing bracket find() gives npos, npos + 1 is 0, and the host stays empty.
    parts.host = std::string(authority.substr(0, authority.find(']') + 1));
  } else {
    parts.host = std::string(authority.substr(0, authority.find(':')));
  }
  for (char& c : parts.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return parts;
}

}  // namespace

std::string service_domain(std::string_view base_url) { return split_url(base_url).host; }

bool allow_redirect_within(std::string_view domain, const std::string& target, const std::vector<std::string>& chain) {
  const UrlParts parts = split_url(target);
  if (parts.scheme != "https" || parts.host.empty() || domain.empty()) return false;
  const std::string_view host = parts.host;
  const bool same = host == domain;
  // The dot check keeps look-alike names out: for "example.org", "cdn.example.org" passes and
  // "badexample.org" does not.
  const bool sub =
      host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
  if (!same && !sub) return false;
  return chain.size() < 5;
}

bool allow_service_redirect(const std::string& target, const std::vector<std::string>& chain) {
  // Worked out once, on the first redirect checked, and kept for the rest of the process.
  static const std::string domain = service_domain(http::service_base_url());
  return allow_redirect_within(domain, target, chain);
}

const http::Client& shared_http_client() {
  static const http::Client* client = [] {
    try {
      http::ClientOptions options;
      options.redirect = allow_service_redirect;
      options.stall_limit = kServiceStallLimit;
      http::apply_test_transport_overrides(options);
      return new http::Client(std::move(options));  // lives until the process ends
    } catch (const std::exception& e) {
      std::fprintf(stderr, "http client: %s\n", e.what());
      // A returned reference leaves no way to report failure, so the process stops here.
      std::abort();
    }
  }();
  return *client;
}

const std::string& ServiceEndpoint::base_url() const { return base.empty() ? http::service_base_url() : base; }

Result<http::Response> fetch_service_audio(std::string_view path, const ServiceEndpoint& endpoint) {
  return fetch_service_audio_from(path, 0, endpoint);
}

Result<http::Response> fetch_service_audio_from(std::string_view path, uint64_t offset, const ServiceEndpoint& endpoint,
                                                std::string* refused_range) {
  auto request = http::Request::get(endpoint.base_url() + std::string(path));
  // Offset 0 sends no range and asks for the whole song; 1000 sends "bytes=1000-".
  if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  auto response = endpoint.http().send(std::move(request));
  if (!response) return Err(response.error());
  const int status = response->status();
  if (status < 200 || status > 299) {
    // Hands over the content-range of a refused request, which can state the song's real length.
    // The caller's text stays unchanged when the header is absent.
    if (refused_range)
      if (const std::string* range = response->header("content-range")) *refused_range = *range;
    return Err("audio " + http::status_text(status));
  }
  return response;
}

}  // namespace morvink::service
