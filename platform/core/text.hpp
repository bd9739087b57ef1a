// ASCII case folding, as protocol and file names compare (HTTP header names,
// URL schemes and hosts, key names, file extensions). Only 'A'..'Z' fold; no
// locale is consulted, so every other byte, UTF-8 included, stays as it is.
// [any] thread; no locks, no failures.
#pragma once

#include <string>
#include <string_view>

namespace morvink {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace morvink
