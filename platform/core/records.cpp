/*
 * Matches a JSON object by key, or an array by position, against a table of fields and hands each
 * value to its field's callback. The first error text ends the work and an empty string means
 * success; callbacks that ran before a failure are not undone.
 */
#include "platform/core/records.hpp"

namespace morvink {

std::string too_many_elements(size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

std::string read_record(const json::Value& v, std::string_view name, const std::vector<RecordField>& fields,
                        RecordOptions options) {
  const size_t k = fields.size();
  auto elements = [&](size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); };
  if (v.is_object()) {
    std::vector<bool> seen(k, false);
    std::vector<const json::Member*> members;
    if (options.members_as_written)
      for (const auto& m : v.members()) members.push_back(&m);
    else
      members = v.sorted_unique_members();
    // Members whose key matches no field are ignored.
    for (const auto* m : members) {
      for (size_t i = 0; i < k; ++i) {
        if (fields[i].key != m->first) continue;
        if (seen[i] && options.members_as_written) return "duplicate field `" + std::string(fields[i].key) + "`";
        // Set before the null check, so a null counts as given: for a required field it goes to
        // the callback instead of being reported missing.
        seen[i] = true;
        if (m->second.is_null() && !fields[i].required) break;
        std::string e = fields[i].read(m->second);
        if (!e.empty()) return e;
        break;
      }
    }
    for (size_t i = 0; i < k; ++i)
      if (!seen[i] && fields[i].required) return "missing field `" + std::string(fields[i].key) + "`";
    return {};
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    for (size_t i = 0; i < k; ++i) {
      if (i >= a.size()) {
        if (fields[i].required)
          return "invalid length " + std::to_string(a.size()) + ", expected struct " + std::string(name) + " with " +
                 elements(k);
        continue;
      }
      if (a[i].is_null() && !fields[i].required) continue;
      std::string e = fields[i].read(a[i]);
      if (!e.empty()) return e;
    }
    // Checked after the fields, so a bad element is reported before the excess length.
    if (a.size() > k && options.fewer_elements) return too_many_elements(a.size());
    if (a.size() > k)
      return "invalid length " + std::to_string(a.size()) + ", expected " + elements(k) + " in sequence";
    return {};
  }
  return "invalid type: " + json::describe(v) + ", expected struct " + std::string(name);
}

}  // namespace morvink
