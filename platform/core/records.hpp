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

// How strict a record is about its object members and the array length.
// The default visits members in ascending key order, the last of a
// repeated key counting, and answers a too-long array with "invalid length
// N, expected K elements in sequence".
struct RecordOptions {
  // Members are visited in the order written; a field given twice fails
  // with "duplicate field `key`".
  bool members_as_written = false;
  // A too-long array fails with "invalid length N, expected fewer elements
  // in array".
  bool fewer_elements = false;
};

// Reads `v` as the record `name` with `fields`; answers "" or the detail.
// A missing field is reported for the first required one of `fields` that
// is missing.
std::string read_record(const json::Value& v, std::string_view name, const std::vector<RecordField>& fields,
                        RecordOptions options = {});

// The length error of an array longer than allowed, as the strict records
// word it: "invalid length N, expected fewer elements in array".
std::string too_many_elements(size_t length);

}  // namespace morvink
