/*
 * Holds JSON values in memory, turns them into text and reads them back. parse runs a recursive
 * descent over the text and builds a tree of Values; dump and dump_pretty walk such a tree through
 * one recursive writer. Integers are kept as a sign and a 64-bit magnitude, apart from floats, and
 * the writer keeps that difference visible in the text. Objects keep their members in the order
 * added, duplicates included, and look-ups settle a repeated key by taking the last one.
 */
#include "platform/core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_set>

namespace morvink::json {

Value Value::object(Members m) {
  Value v;
  v.kind_ = Kind::Object;
  v.obj_ = std::move(m);
  return v;
}

// Zero loses its sign, so `-0` and `0` read as equal integers and is_negative never holds for a
// zero built here.
Value Value::integer(bool negative, uint64_t magnitude) {
  Value v;
  v.kind_ = Kind::Int;
  v.neg_ = negative && magnitude != 0;
  v.mag_ = magnitude;
  return v;
}

// The negative side reaches one further: magnitude 9223372036854775808 fits as a negative number
// but not as a positive one.
bool Value::fits_i64() const {
  if (neg_) return mag_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  return mag_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

// Valid only when fits_i64 holds. The negation is done in unsigned arithmetic, since the magnitude
// 2^63 has no positive int64_t to negate; 0 - 2^63 wraps to the bits of the smallest int64_t.
int64_t Value::as_i64() const {
  if (neg_) return static_cast<int64_t>(0ull - mag_);
  return static_cast<int64_t>(mag_);
}

double Value::as_double() const {
  if (kind_ == Kind::Float) return float_;
  if (kind_ == Kind::Int) {
    // A double has 53 bits of precision, so a larger magnitude may be rounded: 9007199254740993
    // becomes 9007199254740992.
    double d = static_cast<double>(mag_);
    return neg_ ? -d : d;
  }
  // Other kinds answer zero instead of failing, so a caller that must tell them apart checks the
  // kind first.
  return 0.0;
}

const Value* Value::find(std::string_view key) const {
  // Searched from the back so that the last of several equal keys wins: in {"a":1,"a":2} the key a
  // finds 2.
  for (auto it = obj_.rbegin(); it != obj_.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  for (auto it = obj_.rbegin(); it != obj_.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// Walking forwards and overwriting leaves the last member of each key, the same choice as find.
// The map orders keys by their bytes. The pointers lead into this value's own members, so they
// last only until those change.
std::vector<const Member*> Value::sorted_unique_members() const {
  std::map<std::string_view, const Member*> by_key;
  for (const auto& m : obj_) by_key[m.first] = &m;
  std::vector<const Member*> out;
  out.reserve(by_key.size());
  for (auto& [k, m] : by_key) out.push_back(m);
  return out;
}

// Answers the key whose second appearance comes first: members a, b, b, a give b.
std::string Value::first_duplicate_key() const {
  // One pass with the keys seen so far: linear in the member count, so a
  // large object from outside costs no more than reading it.
  std::unordered_set<std::string_view> seen;
  seen.reserve(obj_.size());
  for (const auto& m : obj_)
    if (!seen.insert(m.first).second) return m.first;
  return {};
}

// A null value turns into an object on its first member, so a default Value can be filled
// directly. The member is appended without looking for an equal key; the older one stays and is
// still written by dump, while find answers the new one.
Value& Value::set(std::string key, Value v) {
  if (kind_ == Kind::Null) kind_ = Kind::Object;
  obj_.emplace_back(std::move(key), std::move(v));
  return *this;
}

Value& Value::push(Value v) {
  // As in set, a null becomes the container; an array built by parse or an earlier push just
  // grows.
  if (kind_ == Kind::Null) kind_ = Kind::Array;
  arr_.push_back(std::move(v));
  return *this;
}

// Kinds are compared first, so the integer 1 and the float 1.0 differ. Objects are equal only with
// the same members in the same order, duplicates included, and a NaN equals nothing, itself
// included.
bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == o.bool_;
    case Kind::Int:
      return neg_ == o.neg_ && mag_ == o.mag_;
    case Kind::Float:
      return float_ == o.float_;
    case Kind::String:
      return str_ == o.str_;
    case Kind::Array:
      return arr_ == o.arr_;
    case Kind::Object:
      return obj_ == o.obj_;
  }
  return false;
}

// ---------------------------------------------------------------- writing

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

static void write_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  // Read as unsigned, because a signed char would make the bytes of non-ASCII UTF-8 negative and
  // send them into the `c < 0x20` branch. They are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  write_escaped(out, s);
  return out;
}

static void newline(std::string& out, int indent, int depth) {
  // An indent of zero means compact output, so the writer can call this at every break without
  // asking first.
  if (indent <= 0) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(indent * depth), ' ');
}

// Appends to `out`, so one string serves the whole tree. `depth` counts the enclosing containers
// and matters only for indentation.
void Value::write(std::string& out, int indent, int depth) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += bool_ ? "true" : "false";
      break;
    case Kind::Int:
      if (neg_) out.push_back('-');
      out += std::to_string(mag_);
      break;
    case Kind::Float:
      // JSON has no text for an infinity or a NaN, and writing one would make the whole document
      // unreadable to parse.
      if (!std::isfinite(float_)) {
        out += "null";
      } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, float_);
        std::string s(buf, r.ptr);
        // Without the `.0` a float of 2 would be written as `2` and come back from parse as an
        // integer.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        out += s;
      }
      break;
    case Kind::String:
      write_escaped(out, str_);
      break;
    case Kind::Array:
      out.push_back('[');
      for (size_t i = 0; i < arr_.size(); ++i) {
        if (i) out.push_back(',');
        newline(out, indent, depth + 1);
        arr_[i].write(out, indent, depth + 1);
      }
      // The closing bracket stands on its own line at the container's own depth; an empty one
      // stays `[]`.
      if (!arr_.empty()) newline(out, indent, depth);
      out.push_back(']');
      break;
    case Kind::Object:
      out.push_back('{');
      for (size_t i = 0; i < obj_.size(); ++i) {
        if (i) out.push_back(',');
        newline(out, indent, depth + 1);
        write_escaped(out, obj_[i].first);
        out.push_back(':');
        if (indent > 0) out.push_back(' ');
        obj_[i].second.write(out, indent, depth + 1);
      }
      if (!obj_.empty()) newline(out, indent, depth);
      out.push_back('}');
      break;
  }
}

std::string Value::dump() const {
  std::string out;
  write(out, 0, 0);
  return out;
}

std::string Value::dump_pretty() const {
  std::string out;
  write(out, 2, 0);
  return out;
}

// The wording for decoding errors: scalars show their value, while arrays and objects give only
// their kind, which keeps the message short whatever they hold.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return std::string("integer `") + (v.is_negative() ? "-" : "") + std::to_string(v.magnitude()) + "`";
    case Kind::Float:
      return "floating point `" + format_float(v.as_double()) + "`";
    case Kind::String:
      return "string " + quote(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// ---------------------------------------------------------------- parsing

namespace {

// One pass over the text with a single position, `p_`. Each reading step starts at the first
// character of its item and, on success, leaves `p_` just past it. A step that answers false has
// recorded its reason in `error_`, and the callers pass the false up without adding to it. The
// text is only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  Result<Value> run() {
    skip_ws();
    Value v;
    if (!value(v, 0)) return Err(error_);
    skip_ws();
    if (p_ != t_.size()) return fail_result("trailing characters");
    return v;
  }

 private:
  // Bounds the recursion, so deeply nested input fails with an error before it can use up the
  // stack. The outermost value has depth 0: a value inside 512 containers is read, one inside 513
  // is refused.
  static constexpr int kMaxDepth = 512;

  Result<Value> fail_result(const char* what) {
    fail(what);
    return Err(error_);
  }

  bool fail(const char* what) {
    // The first error is the one kept, as it lies nearest the cause.
    if (!error_.empty()) return false;
    size_t line = 1, col = 1;
    for (size_t i = 0; i < p_ && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(col);
    return false;
  }

  void skip_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off `nul` simply does not match. What follows
    // the word is left to the caller: `nullx` matches here and then fails as trailing characters.
    if (t_.substr(p_, word.size()) != word) return fail("expected value");
    p_ += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    if (p_ >= t_.size()) return fail("EOF while parsing a value");
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    char c = t_[p_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        out = Value();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        return true;
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '[':
        return array(out, depth);
      case '{':
        return object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("expected value");
    }
  }

  bool array(Value& out, int depth) {
    ++p_;
    Array items;
    skip_ws();
    // The empty list is settled before the loop, because the loop insists on a value after each
    // comma; that is how `[1,]` is refused.
    if (p_ < t_.size() && t_[p_] == ']') {
      ++p_;
      out = Value(std::move(items));
      return true;
    }
    for (;;) {
      skip_ws();
      Value v;
      if (!value(v, depth + 1)) return false;
      items.push_back(std::move(v));
      skip_ws();
      if (p_ >= t_.size()) return fail("EOF while parsing a list");
      if (t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (t_[p_] == ']') {
        ++p_;
        break;
      }
      return fail("expected `,` or `]`");
    }
    out = Value(std::move(items));
    return true;
  }

  bool object(Value& out, int depth) {
    ++p_;
    Members members;
    skip_ws();
    // As in array: past this point a key must follow, so `{"a":1,}` fails with "key must be a
    // string".
    if (p_ < t_.size() && t_[p_] == '}') {
      ++p_;
      out = Value::object(std::move(members));
      return true;
    }
    for (;;) {
      skip_ws();
      if (p_ >= t_.size()) return fail("EOF while parsing an object");
      if (t_[p_] != '"') return fail("key must be a string");
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (p_ >= t_.size() || t_[p_] != ':') return fail("expected `:`");
      ++p_;
      skip_ws();
      Value v;
      if (!value(v, depth + 1)) return false;
      // A repeated key is kept, not refused; first_duplicate_key lets a caller object to it.
      members.emplace_back(std::move(key), std::move(v));
      skip_ws();
      if (p_ >= t_.size()) return fail("EOF while parsing an object");
      if (t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (t_[p_] == '}') {
        ++p_;
        break;
      }
      return fail("expected `,` or `}`");
    }
    out = Value::object(std::move(members));
    return true;
  }

  bool hex4(uint32_t& cp) {
    // Checking all four digits up front lets the loop read without a bounds check of its own.
    if (p_ + 4 > t_.size()) return fail("EOF while parsing a string");
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = t_[p_++];
      cp <<= 4;
      if (c >= '0' && c <= '9')
        cp |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        cp |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        cp |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return fail("invalid escape");
    }
    return true;
  }

  // Splits a code point into six-bit groups behind a lead byte that tells the length: 0xE9 becomes
  // C3 A9. Surrogates must not get here; string joins or refuses them first.
  static void put_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Appends the decoded text to `out`, alternating between runs of plain bytes and single escapes.
  // On failure `out` may hold a part, which the callers discard.
  bool string(std::string& out) {
    ++p_;  // opening quote
    for (;;) {
      if (p_ >= t_.size()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        // Copy a run of plain bytes at once.
        size_t start = p_;
        while (p_ < t_.size()) {
          unsigned char d = static_cast<unsigned char>(t_[p_]);
          if (d == '"' || d == '\\' || d < 0x20) break;
          ++p_;
        }
        out.append(t_.substr(start, p_ - start));
        continue;
      }
      ++p_;
      if (p_ >= t_.size()) return fail("EOF while parsing a string");
      char e = t_[p_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // Characters beyond 0xFFFF arrive as two escapes, a leading surrogate and a trailing
          // one, so the second has to follow at once.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p_ + 2 <= t_.size() && t_[p_] == '\\' && t_[p_ + 1] == 'u') {
              p_ += 2;
              uint32_t lo = 0;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              // Each half carries ten bits above the 0x10000 base: D83D and DE00 give 0x10000 +
              // 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              return fail("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape");
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  // The shape is checked by hand before any conversion, because from_chars follows other rules
  // than JSON and would take `1.` as a number. Text without a fraction or exponent stays an exact
  // integer where it fits; the rest becomes a double.
  bool number(Value& out) {
    size_t start = p_;
    bool neg = false;
    if (t_[p_] == '-') {
      neg = true;
      ++p_;
    }
    if (p_ >= t_.size() || !(t_[p_] >= '0' && t_[p_] <= '9')) return fail("invalid number");
    // A leading zero ends the integer part, so `01` reads as 0 and the `1` left over is refused by
    // the caller.
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    }
    size_t int_end = p_;
    bool is_float = false;
    if (p_ < t_.size() && t_[p_] == '.') {
      is_float = true;
      ++p_;
      if (p_ >= t_.size() || !(t_[p_] >= '0' && t_[p_] <= '9')) return fail("invalid number");
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (p_ >= t_.size() || !(t_[p_] >= '0' && t_[p_] <= '9')) return fail("invalid number");
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    }
    if (!is_float) {
      uint64_t mag = 0;
      // from_chars accepts no minus sign for an unsigned type, so the digits are read without it
      // and the sign is passed on separately.
      const char* b = t_.data() + start + (neg ? 1 : 0);
      const char* e = t_.data() + int_end;
      auto r = std::from_chars(b, e, mag);
      bool fits = r.ec == std::errc() && r.ptr == e;
      // Integers run from -2^63 to 2^64 - 1. Outside that they fall through to the double below:
      // 18446744073709551615 stays an integer, 18446744073709551616 becomes a float.
      if (fits && neg && mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) fits = false;
      if (fits) {
        out = Value::integer(neg, mag);
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(t_.data() + start, t_.data() + p_, d);
    // from_chars reports too large and too small alike and leaves `d` untouched, so the exponent's
    // sign in the text decides: `1e-400` becomes 0.0, `1e400` is an error.
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow: an infinity of the right sign; underflow: zero.
      bool has_exp_neg = std::string_view(t_.data() + start, p_ - start).find("e-") != std::string_view::npos ||
                         std::string_view(t_.data() + start, p_ - start).find("E-") != std::string_view::npos;
      if (has_exp_neg) {
        d = neg ? -0.0 : 0.0;
      } else {
        return fail("number out of range");
      }
    } else if (r.ec != std::errc()) {
      return fail("invalid number");
    }
    out = Value(d);
    return true;
  }

  std::string_view t_;
  size_t p_ = 0;
  // Empty until something fails; fail relies on that to know whether an error is already recorded.
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

// Widening a float directly would show digits it never had: 0.1f would be written as
// 0.10000000149011612. Going through its shortest decimal text gives the double nearest to 0.1,
// which is written as `0.1`. A float that is not finite becomes null.
Value json_f32(float f) {
  if (!std::isfinite(f)) return Value();
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
  double d = f;
  std::from_chars(buf, end, d);
  return Value(d);
}

}  // namespace morvink::json
