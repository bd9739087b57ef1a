/*
 * Turns a JSON value into text in which the order of inserting distinct keys leaves no trace.
 * Arrays and objects recurse into each other: write_sorted_json hands an object to
 * write_sorted_members, which calls back for the value of each member it keeps. The writers only
 * append to the caller's string, so text already in it stays; sorted_json starts them on an empty
 * one.
 */
#include "service/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace morvink::service {

namespace {

constexpr size_t kInlineMembers = 32;

// The members of an object in byte order of their keys, one per key (the
// last one written); small objects sort on the stack.
class SortedMembers {
 public:
  explicit SortedMembers(const json::Members& members) {
    const size_t n = members.size();
    // begin_ and end_ point into small_ or large_ of this same object, and the entries point at
    // the caller's members, so a copy of this object or a changed member list must not be used
    // with them.
    const json::Member** at = n <= kInlineMembers ? small_.data() : (large_.resize(n), large_.data());
    for (size_t i = 0; i < n; ++i) at[i] = &members[i];
    // Stable: of equal keys the last one written stays last.
    std::stable_sort(at, at + n, [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      // Skipping all but the last of a run keeps the newest: b=1, a=2, b=3 sorts to a=2, b=1, b=3
      // and leaves a=2, b=3.
      if (i + 1 < n && at[i + 1]->first == at[i]->first) continue;
      at[kept++] = at[i];
    }
    begin_ = at;
    end_ = at + kept;
  }
  const json::Member* const* begin() const { return begin_; }
  const json::Member* const* end() const { return end_; }

 private:
  std::array<const json::Member*, kInlineMembers> small_;
  std::vector<const json::Member*> large_;
  const json::Member** begin_ = nullptr;
  const json::Member** end_ = nullptr;
};

}  // namespace

void write_sorted_members(std::string& out, const json::Members& members) {
  out.push_back('{');
  bool first = true;
  for (const json::Member* member : SortedMembers(members)) {
    if (!first) out.push_back(',');
    first = false;
    out += json::quote(member->first);
    out.push_back(':');
    write_sorted_json(out, member->second);
  }
  out.push_back('}');
}

void write_sorted_json(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_sorted_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case json::Kind::Object:
      return write_sorted_members(out, value.members());
    case json::Kind::Null:
      out += "null";
      return;
    case json::Kind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case json::Kind::Int: {
      // as_i64 could not hold such a value, for example 9223372036854775808, one above the signed
      // maximum, so it takes the text of a double.
      if (!value.fits_i64()) {
        out += json::Value(value.as_double()).dump();
        return;
      }
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, value.as_i64()).ptr;
      out.append(digits, end);
      return;
    }
    case json::Kind::String:
      out += json::quote(value.as_string());
      return;
    default:
      break;
  }
  out += value.dump();
}

std::string sorted_json(const json::Value& value) {
  std::string out;
  write_sorted_json(out, value);
  return out;
}

}  // namespace morvink::service
