// The service's JSON text: compact (no insignificant white space), the
// members of every object in byte order of their keys at all depths, one
// member per key (the last one written wins), and integers that do not fit
// 64 signed bits carried as double-precision numbers. Used for the local
// answers, the rewritten service answers and the downloads queue's records.
// Pure functions, [any] thread.
#pragma once

#include <string>

#include "platform/core/json.hpp"

namespace morvink::service {

std::string sorted_json(const json::Value& value);
// Appends the text of `value` to `out`.
void write_sorted_json(std::string& out, const json::Value& value);
// Appends the text of an object of these members to `out`.
void write_sorted_members(std::string& out, const json::Members& members);

}  // namespace morvink::service
