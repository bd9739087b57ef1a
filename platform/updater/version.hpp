// Version texts compared as at most three dot-, dash- or plus-separated
// numbers, after any leading lower-case "v"s. A part that is empty, holds
// another character or overflows 64 bits reads as 0; a list that is the
// start of another is the smaller one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace morvink::updater {

std::vector<uint64_t> version_parts(std::string_view version);

// True when `latest` is newer than `installed`.
bool compare_versions(std::string_view latest, std::string_view installed);

}  // namespace morvink::updater
