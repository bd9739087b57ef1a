/*
 * Reads version texts into lists of numbers and orders the lists by their first difference.
 */
#include "platform/updater/version.hpp"

#include <algorithm>
#include <limits>

namespace morvink::updater {

std::vector<uint64_t> version_parts(std::string_view v) {
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::vector<uint64_t> parts;
  for (;;) {
    if (parts.size() == 3) break;
    size_t end = v.find_first_of(".-+");
    std::string_view part = v.substr(0, end);
    uint64_t n = 0;
    bool good = !part.empty();
    for (char c : part) {
      // Tested before the multiplication: n * 10 + digit fits exactly when n is at most (max -
      // digit) / 10.
      if (c < '0' || c > '9' || n > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) {
        good = false;
        break;
      }
      n = n * 10 + uint64_t(c - '0');
    }
    parts.push_back(good ? n : 0);
    if (end == std::string_view::npos) break;
    v.remove_prefix(end + 1);
  }
  return parts;
}

bool compare_versions(std::string_view latest, std::string_view installed) {
  auto a = version_parts(latest), b = version_parts(installed);
  // The installed list comes first, so equal versions give false; "0.4.0" counts as newer than
  // "0.4".
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace morvink::updater
