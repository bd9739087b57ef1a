// Decoding of command arguments from the JSON payload of one call.
//
// Texts follow the command layer: a failing argument rejects the call with
//   invalid args `KEY` for command `CMD`: DETAIL
// where DETAIL is "command CMD missing required key KEY" for an absent key
// and the reader's mismatch description otherwise.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::args {

inline std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}
inline std::string invalid_value(const json::Value& v, std::string_view expected) {
  return "invalid value: " + json::describe(v) + ", expected " + std::string(expected);
}

// Scalars. Each answers the bare detail text on failure.
inline Result<std::string> to_string(const json::Value& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.as_string();
}
inline Result<bool> to_bool(const json::Value& v) {
  if (!v.is_bool()) return Err(invalid_type(v, "a boolean"));
  return v.as_bool();
}
inline Result<double> to_f64(const json::Value& v) {
  if (!v.is_number()) return Err(invalid_type(v, "f64"));
  return v.as_double();
}
// A number beyond the 32-bit range would narrow to an infinity: it is
// refused with "invalid value: floating point `1e+39`, expected a finite f32".
inline Result<float> to_f32(const json::Value& v) {
  if (!v.is_number()) return Err(invalid_type(v, "f32"));
  const float f = static_cast<float>(v.as_double());
  if (!std::isfinite(f)) return Err(invalid_value(v, "a finite f32"));
  return f;
}
// Unsigned integers of at most `max`, named `name` in texts.
inline Result<uint64_t> to_unsigned(const json::Value& v, uint64_t max, std::string_view name) {
  if (!v.is_int()) return Err(invalid_type(v, name));
  if (v.is_negative() || v.magnitude() > max) return Err(invalid_value(v, name));
  return v.magnitude();
}
inline Result<uint64_t> to_u64(const json::Value& v) { return to_unsigned(v, UINT64_MAX, "u64"); }
inline Result<uint64_t> to_usize(const json::Value& v) { return to_unsigned(v, UINT64_MAX, "usize"); }
inline Result<uint32_t> to_u32(const json::Value& v) {
  auto r = to_unsigned(v, UINT32_MAX, "u32");
  if (!r) return Err(r.error());
  return static_cast<uint32_t>(*r);
}
inline Result<uint8_t> to_u8(const json::Value& v) {
  auto r = to_unsigned(v, 255, "u8");
  if (!r) return Err(r.error());
  return static_cast<uint8_t>(*r);
}
inline Result<int64_t> to_i64(const json::Value& v) {
  if (!v.is_int()) return Err(invalid_type(v, "i64"));
  if (!v.fits_i64()) return Err(invalid_value(v, "i64"));
  return v.as_i64();
}
inline Result<json::Value> to_value(const json::Value& v) { return v; }

// A list whose every element decodes with `elem`; the first bad one fails.
template <class F>
auto to_list(const json::Value& v, F elem) -> Result<std::vector<std::decay_t<decltype(elem(v).value())>>> {
  using T = std::decay_t<decltype(elem(v).value())>;
  if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    auto r = elem(e);
    if (!r) return Err(r.error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// The payload of one call, as the shell hands it over.
class Payload {
 public:
  // `body` is the parsed argument object; `raw_bytes` marks a call whose
  // payload was raw bytes rather than JSON.
  Payload(std::string command, const json::Value* body, bool raw_bytes = false)
      : cmd_(std::move(command)), body_(body), raw_(raw_bytes) {}

  const std::string& command() const { return cmd_; }

  // Full rejection text for a key and a detail.
  std::string fail(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + std::string(detail);
  }

  // The member under `key`; absent (or a payload that is no object) fails.
  Result<const json::Value*> required(std::string_view key) const {
    if (raw_)
      return Err(fail(key, "command " + cmd_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload"));
    const json::Value* v = (body_ && body_->is_object()) ? body_->find(key) : nullptr;
    if (!v) return Err(fail(key, "command " + cmd_ + " missing required key " + std::string(key)));
    return v;
  }

  // The member under `key`, or nullptr when absent or null.
  Result<const json::Value*> optional(std::string_view key) const {
    if (raw_)
      return Err(fail(key, "command " + cmd_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload"));
    const json::Value* v = (body_ && body_->is_object()) ? body_->find(key) : nullptr;
    if (!v || v->is_null()) return static_cast<const json::Value*>(nullptr);
    return v;
  }

  // Required argument decoded with `dec`.
  template <class F>
  auto req(std::string_view key, F dec) const -> Result<std::decay_t<decltype(dec(json::Value()).value())>> {
    auto v = required(key);
    if (!v) return Err(v.error());
    auto r = dec(**v);
    if (!r) return Err(fail(key, r.error()));
    return std::move(r).value();
  }

  // Optional argument: std::nullopt when absent or null.
  template <class F>
  auto opt(std::string_view key, F dec) const
      -> Result<std::optional<std::decay_t<decltype(dec(json::Value()).value())>>> {
    using T = std::decay_t<decltype(dec(json::Value()).value())>;
    auto v = optional(key);
    if (!v) return Err(v.error());
    if (!*v) return std::optional<T>();
    auto r = dec(**v);
    if (!r) return Err(fail(key, r.error()));
    return std::optional<T>(std::move(r).value());
  }

 private:
  std::string cmd_;
  const json::Value* body_;
  bool raw_;
};

}  // namespace morvink::args
