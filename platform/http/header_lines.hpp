// The reader of an HTTP answer's status line and header lines, as libcurl's
// header callback hands them over: one line at a time, line end included or
// not. Outside input: any bytes are read without failing.
//
// Threads: [any]; the state is the caller's.
#pragma once

#include <string_view>

#include "platform/http/http.hpp"

namespace morvink::http {

enum class HeaderLine {
  kStatus,  // "HTTP/..." began a new answer: headers cleared, status read (0 when unreadable)
  kEnd,     // the empty line that ends a header block
  kField,   // a header line, a continuation of the last one, or a line without a colon (ignored)
};

// Reads one line into `status` and `headers`. A continuation line (leading
// blank or tab) joins the previous header's value with one space (none when
// either part is empty); names and values lose the blanks and tabs around
// them.
HeaderLine read_header_line(int& status, Headers& headers, std::string_view line);

}  // namespace morvink::http
