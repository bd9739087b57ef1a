// The HTTP client's status and header line reader, fed the input's lines
// as libcurl's header callback would feed them (line ends kept), and the
// status texts of whatever status it read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/http/header_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvink::http;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int status = 0;
  Headers headers;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    const HeaderLine kind = read_header_line(status, headers, text.substr(0, len));
    text.remove_prefix(len);
    // Three digits at most: a status outside -99..999 is a parsing fault.
    if (status < -99 || status > 999) std::abort();
    if (kind == HeaderLine::kStatus && !headers.empty()) std::abort();
    (void)status_text(status);
  }
  for (const auto& [name, value] : headers) {
    // Names and values come out trimmed and without line ends.
    for (std::string_view part : {std::string_view(name), std::string_view(value)}) {
      if (trim(part).size() != part.size()) std::abort();
      if (part.find('\n') != std::string_view::npos) std::abort();
    }
    if (name.find(':') != std::string::npos) std::abort();
    if (!find_header(headers, name)) std::abort();
  }
  return 0;
}
