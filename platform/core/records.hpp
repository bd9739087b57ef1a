// Decoding of the small records that commands take as arguments: a JSON
// object with the record's field names, or an array holding the fields in
// declaration order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/args.hpp"
#include "platform/core/json.hpp"

namespace morvink {

struct RecordField {
  std::string_view key;
  bool required;
  // Reads a present value (null counts as absent for an optional field);
  // answers an error detail or "".
  std::function<std::string(const json::Value&)> read;
};

// Reads `v` as the record `name` with `fields`; answers "" or the detail.
std::string read_record(const json::Value& v, std::string_view name, const std::vector<RecordField>& fields);

}  // namespace morvink
