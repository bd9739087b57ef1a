// The addresses of the maker's services, as settings.
//
// Each is "scheme://host[:port]" with no trailing slash; paths are appended
// to it. In a test build (MORVINK_TEST_BUILD) the environment variables
// MORVINK_SERVICE_URL and MORVINK_DOWNLOAD_URL replace the defaults, so tests
// can point the application at a server of their own; a release build
// ignores them. Each value is read once, on first use.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace morvink::http {

inline constexpr std::string_view kDefaultServiceUrl = "https://api.morvink.app";
inline constexpr std::string_view kDefaultDownloadUrl = "https://dl.morvink.app";
inline constexpr const char* kServiceUrlVariable = "MORVINK_SERVICE_URL";
inline constexpr const char* kDownloadUrlVariable = "MORVINK_DOWNLOAD_URL";
// Test builds only: a PEM file of extra trusted authorities, and host pins
// ("HOST:PORT:ADDRESS", several separated by ",").
inline constexpr const char* kCaFileVariable = "MORVINK_CA_FILE";
inline constexpr const char* kResolveVariable = "MORVINK_RESOLVE";

// The web service (catalogue, songs, application configuration, local API forwarding).
const std::string& service_base_url();
// The download service (model files, the updater manifest).
const std::string& download_base_url();

// The setting as resolved from a default and an override: the override when
// overrides are allowed and it is an http(s) address, else the default;
// trailing slashes removed. An override that is refused is reported on
// standard error once.
std::string resolve_base_url(std::string_view fallback, const char* override_value, bool overrides_allowed,
                             std::string_view variable_name = "");

// In a test build, sets `ca_file` and `resolve` of `options` from
// MORVINK_CA_FILE and MORVINK_RESOLVE when they are set; a release build
// leaves the options alone.
void apply_test_transport_overrides(ClientOptions& options);

// True when this build lets the environment override the addresses.
constexpr bool endpoint_overrides_allowed() {
#if defined(MORVINK_TEST_BUILD) && MORVINK_TEST_BUILD
  return true;
#else
  return false;
#endif
}

}  // namespace morvink::http
