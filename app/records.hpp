// Decoding of the small records that commands take as arguments: a JSON
// object with the record's field names, or an array holding the fields in
// declaration order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"

namespace morvink::app {

struct RecordField {
  std::string_view key;
  bool required;
  // Reads a present, non-null value (or any value when `nullable` is false
  // and the field is required); answers an error detail or "".
  std::function<std::string(const json::Value&)> read;
  bool may_be_null = true;  // null counts as absent for optional fields
};

// Reads `v` as the record `name` with `fields`; answers "" or the detail.
std::string read_record(const json::Value& v, std::string_view name, const std::vector<RecordField>& fields);

// Field readers that store into `out`.
template <class T, class F>
std::function<std::string(const json::Value&)> into(T& out, F decode) {
  return [&out, decode](const json::Value& v) -> std::string {
    auto r = decode(v);
    if (!r) return r.error();
    out = std::move(r).value();
    return {};
  };
}

}  // namespace morvink::app
