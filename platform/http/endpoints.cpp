#include "platform/http/endpoints.hpp"

#include <cstdio>
#include <cstdlib>

namespace morvink::http {

std::string resolve_base_url(std::string_view fallback, const char* override_value, bool overrides_allowed,
                             std::string_view variable_name) {
  std::string url(fallback);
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

}  // namespace morvink::http
