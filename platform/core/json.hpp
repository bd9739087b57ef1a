// JSON values as the command layer needs them.
//
// Unlike most JSON libraries this one keeps what the error texts depend on:
// whether a number was written as an integer (no fraction, no exponent, fits
// 64 bits) or as a floating-point number, the members of an object in the
// order they were written, and repeated members.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::json {

enum class Kind { Null, Bool, Int, Float, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Members = std::vector<Member>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}                             // NOLINT
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}       // NOLINT
  Value(int v) : Value(static_cast<long long>(v)) {}   // NOLINT
  Value(long v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(long long v)
      : kind_(Kind::Int),
        neg_(v < 0),
        mag_(v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v)) {}  // NOLINT
  Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}                                       // NOLINT
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}                                  // NOLINT
  Value(unsigned long long v) : kind_(Kind::Int), mag_(v) {}                                             // NOLINT
  Value(double v) : kind_(Kind::Float), float_(v) {}                                                     // NOLINT
  Value(float v) : Value(static_cast<double>(v)) {}                                                      // NOLINT
  Value(const char* s) : kind_(Kind::String), str_(s) {}                                                 // NOLINT
  Value(std::string s) : kind_(Kind::String), str_(std::move(s)) {}                                      // NOLINT
  Value(std::string_view s) : kind_(Kind::String), str_(s) {}                                            // NOLINT
  Value(Array a) : kind_(Kind::Array), arr_(std::move(a)) {}                                             // NOLINT

  static Value object(Members m = {});
  static Value array(Array a = {}) { return Value(std::move(a)); }
  // An integer given by sign and magnitude (the parser's form).
  static Value integer(bool negative, uint64_t magnitude);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return bool_; }
  // Integers: sign and magnitude. A negative zero cannot occur.
  bool is_negative() const { return neg_; }
  uint64_t magnitude() const { return mag_; }
  bool fits_i64() const;
  bool fits_u64() const { return !neg_; }
  int64_t as_i64() const;  // only when fits_i64()
  uint64_t as_u64() const { return mag_; }
  // Any number as a double (integers rounded to the nearest double).
  double as_double() const;
  const std::string& as_string() const { return str_; }
  std::string& as_string() { return str_; }
  const Array& as_array() const { return arr_; }
  Array& as_array() { return arr_; }
  // Members in the order written, repeats included.
  const Members& members() const { return obj_; }
  Members& members() { return obj_; }

  // Object look-up: the last member with that key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Members sorted by key (byte order), one per key (the last one written).
  std::vector<const Member*> sorted_unique_members() const;
  // The first key that occurs twice in this object, or empty.
  std::string first_duplicate_key() const;

  // Appends a member (objects) or an element (arrays); returns *this.
  Value& set(std::string key, Value v);
  Value& push(Value v);

  // Compact JSON text. Non-finite floats are written as null.
  std::string dump() const;
  // Indented with two blanks, for people.
  std::string dump_pretty() const;

  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  void write(std::string& out, int indent, int depth) const;

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool neg_ = false;
  uint64_t mag_ = 0;
  double float_ = 0.0;
  std::string str_;
  Array arr_;
  Members obj_;
};

// Parses one JSON text (RFC 8259). Whitespace may surround the value; any
// other trailing text is an error. Errors name the line and column.
Result<Value> parse(std::string_view text);

// The description of a value that mismatch texts quote:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x",
// sequence, map.
std::string describe(const Value& v);

// Shortest text that reads back to the same double; whole values get ".0".
std::string format_float(double d);

// JSON string literal with quotes.
std::string quote(std::string_view s);

// A 32-bit float as the number whose shortest text is the float's own
// (0.1f is written 0.1, not 0.10000000149011612); not finite: null.
Value json_f32(float f);

}  // namespace morvink::json
