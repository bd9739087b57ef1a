/*
 * Base addresses come from built-in defaults or, where the build allows it, from the environment.
 * The two address getters resolve on first call and keep the result for the life of the process,
 * so a later change of the variable has no effect. The transport overrides are read afresh on each
 * call and written into the caller's options.
 */
#include "platform/http/endpoints.hpp"

#include <cstdio>
#include <cstdlib>

namespace morvink::http {

std::string resolve_base_url(std::string_view fallback, const char* override_value, bool overrides_allowed,
                             std::string_view variable_name) {
  std::string url(fallback);
  // An empty variable counts as unset. A bare "localhost:8080" is refused with a message and the
  // fallback stays.
  if (overrides_allowed && override_value && *override_value) {
    std::string_view v(override_value);
    if (v.substr(0, 7) == "http://" || v.substr(0, 8) == "https://") {
      url = std::string(v);
    } else {
      std::fprintf(stderr, "[http] %.*s ignored: \"%s\" is not an http or https address\n",
                   static_cast<int>(variable_name.size()), variable_name.data(), override_value);
    }
  }
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

const std::string& service_base_url() {
  static const std::string url = resolve_base_url(kDefaultServiceUrl, std::getenv(kServiceUrlVariable),
                                                  endpoint_overrides_allowed(), kServiceUrlVariable);
  return url;
}

const std::string& download_base_url() {
  static const std::string url = resolve_base_url(kDefaultDownloadUrl, std::getenv(kDownloadUrlVariable),
                                                  endpoint_overrides_allowed(), kDownloadUrlVariable);
  return url;
}

void apply_test_transport_overrides(ClientOptions& options) {
  if (!endpoint_overrides_allowed()) return;
  if (const char* ca = std::getenv(kCaFileVariable); ca && *ca) options.ca_file = ca;
  if (const char* pins = std::getenv(kResolveVariable); pins && *pins) {
    std::string_view rest(pins);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      // Without a comma the count is npos, so the piece is all that remains.
      std::string_view pin = rest.substr(0, comma);
      // Empty pieces are skipped: "a,,b" adds two pins.
      if (!pin.empty()) options.resolve.emplace_back(pin);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

}  // namespace morvink::http
