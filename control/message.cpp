/*
 * Reads Messages from JSON and writes them back, driven by each kind's kWire field list instead of
 * code per kind. message_from_content has read_tag turn the tag into the kind's index, and that
 * index picks a reader from one of two function tables, one for objects and one for arrays. The
 * readers fill a fresh record through the read_value overload that fits each member's type, and a
 * failure answers an error instead of a partly filled Message. message_to_json walks the same
 * field list with to_json.
 */
#include "control/message.hpp"

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace morvink {

namespace {

// ------------------------------------------------------------ value classes

using message_kind::Req;
using message_kind::Uint;

std::string s(std::string_view v) { return std::string(v); }

// Checks the converted number but quotes the original JSON value in the error. A float argument is
// widened to double on the way in, which keeps infinities and NaN, so one check serves both
// widths.
Status finite_or_refuse(const json::Value& v, double held, std::string_view type) {
  if (std::isfinite(held)) return {};
  return Err(args::invalid_value(v, "a finite " + s(type)));
}

// The class makes a difference only for unsigned integers. The other overloads take it too, so
// that the templates can pass it on without knowing the member's type. As in the overloads below,
// `out` is written only on success.
Status read_value(const json::Value& v, Uint cls, uint64_t& out) {
  auto r = cls == Uint::Deck ? args::to_usize(v) : args::to_u64(v);
  if (!r) return Err(r.error());
  out = *r;
  return {};
}
Status read_value(const json::Value& v, Uint, double& out) {
  auto r = args::to_f64(v);
  if (!r) return Err(r.error());
  if (auto f = finite_or_refuse(v, *r, "f64"); !f) return f;
  out = *r;
  return {};
}
Status read_value(const json::Value& v, Uint, float& out) {
  auto r = args::to_f32(v);
  if (!r) return Err(r.error());
  if (auto f = finite_or_refuse(v, *r, "f32"); !f) return f;
  out = *r;
  return {};
}
Status read_value(const json::Value& v, Uint, bool& out) {
  auto r = args::to_bool(v);
  if (!r) return Err(r.error());
  out = *r;
  return {};
}
Status read_value(const json::Value& v, Uint, std::string& out) {
  auto r = args::to_string(v);
  if (!r) return Err(r.error());
  out = std::move(r).value();
  return {};
}
template <class T>
Status read_value(const json::Value& v, Uint cls, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T held{};
  if (auto r = read_value(v, cls, held); !r) return r;
  out = std::move(held);
  return {};
}
// Must stand below the optional overload: hotCues is a vector of optional doubles, and the element
// call finds just the overloads declared above it, since argument-dependent lookup does not search
// this namespace. For hotCues, [1, null, 2.5] gives three entries, the middle one none.
template <class T>
Status read_value(const json::Value& v, Uint cls, std::vector<T>& out) {
  if (!v.is_array()) return Err(args::invalid_type(v, "a sequence"));
  std::vector<T> list;
  list.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    T held{};
    if (auto r = read_value(e, cls, held); !r) return r;
    list.push_back(std::move(held));
  }
  out = std::move(list);
  return {};
}
// Exactly four 32-bit floats: the elements are read before the count is
// judged, as a fixed-size sequence reader does.
Status read_value(const json::Value& v, Uint cls, std::array<float, 4>& out) {
  constexpr std::string_view kExpected = "an array of length 4";
  if (!v.is_array()) return Err(args::invalid_type(v, kExpected));
  const auto& a = v.as_array();
  std::array<float, 4> held{};
  // Elements past the fourth are never read: [1, 2, 3, 4, "x"] fails for its length of 5, not for
  // the "x". In contrast, ["x"] fails for its value, before its length of 1 is looked at.
  for (size_t i = 0; i < a.size() && i < 4; ++i)
    if (auto r = read_value(a[i], cls, held[i]); !r) return r;
  if (a.size() < 4) return Err("invalid length " + std::to_string(a.size()) + ", expected " + s(kExpected));
  if (a.size() > 4) return Err("invalid length " + std::to_string(a.size()) + ", expected 4 elements in sequence");
  out = held;
  return {};
}

// ------------------------------------------------------------ kind readers

std::string count_text(size_t k, std::string_view one, std::string_view many) {
  return std::to_string(k) + " " + s(k == 1 ? one : many);
}

template <class S>
Result<Message> read_object_fields(const std::vector<const json::Member*>& members) {
  constexpr auto fields = S::kWire.fields;
  constexpr size_t k = std::tuple_size_v<decltype(fields)>;
  S out{};
  // Records that a key was present, whatever its value, so a field given as null is not reported
  // as missing.
  std::array<bool, k> given{};
  for (const json::Member* m : members) {
    if (m->first == "type") continue;
    Status status;
    // The fields form a tuple of differing member types, so a run-time loop cannot index them. The
    // fold compares the key with each field in turn; a key that matches none leaves `status` a
    // success, which is how unknown members are skipped.
    [&]<size_t... I>(std::index_sequence<I...>) {
      // At most one field matches a key; the others are skipped.
      ((m->first == std::get<I>(fields).key
            ? (given[I] = true,
               status = read_value(m->second, std::get<I>(fields).cls, out.*(std::get<I>(fields).member)), 0)
            : 0),
       ...);
    }
    (std::make_index_sequence<k>{});
    if (!status) return Err(status.error());
  }
  // Looked at only after every given value was read, so a bad value is reported ahead of a missing
  // field. Among missing fields the first in declared order wins: a seek holding just `seq`
  // reports `deck`, not `seconds`.
  std::string missing;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((missing.empty() && !given[I] && std::get<I>(fields).req == Req::Required
          ? (missing = s(std::get<I>(fields).key), 0)
          : 0),
     ...);
  }
  (std::make_index_sequence<k>{});
  if (!missing.empty()) return Err("missing field `" + missing + "`");
  return Message{std::move(out)};
}

// Fields are matched by place, starting at `first`. For ["seek", 0, 1.5], n is 2: deck and seconds
// are read, then seq at position 2 finds nothing left and the error says "invalid length 2" and
// expects 3 elements.
template <class S>
Result<Message> read_array_fields(const json::Array& elems, size_t first) {
  constexpr auto fields = S::kWire.fields;
  constexpr size_t k = std::tuple_size_v<decltype(fields)>;
  const size_t n = elems.size() - first;
  S out{};
  size_t next = 0;
  std::optional<std::string> error;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&](const auto& f, size_t position) {
      // A fold cannot be left early, so the remaining fields pass through here without effect and
      // the first error is kept.
      if (error) return;
      if (next < n) {
        if (auto r = read_value(elems[first + next], f.cls, out.*(f.member)); !r) error = r.error();
        ++next;
      } else if (f.req != Req::LeftOff) {
        error = "invalid length " + std::to_string(position) +
                ", expected struct variant Message::" + s(S::kWire.name) + " with " +
                count_text(k, "element", "elements");
      }
    };
    (one(std::get<I>(fields), I), ...);
  }
  (std::make_index_sequence<k>{});
  if (error) return Err(*error);
  // Surplus elements are refused, unlike unknown object members: ["volume", 1, 2] has n = 2 but
  // next = 1, so the error names length 2 and expects 1 element.
  if (next < n)
    return Err("invalid length " + std::to_string(n) + ", expected " +
               count_text(k, "element in sequence", "elements in sequence"));
  return Message{std::move(out)};
}

using ObjectReader = Result<Message> (*)(const std::vector<const json::Member*>&);
using ArrayReader = Result<Message> (*)(const json::Array&, size_t);

// Instantiates one reader per alternative of Message::Kind, in list order. Entry i therefore
// belongs to kTags[i], which lets the index from read_tag be used directly, and a kind added to
// the list gets its entry without a change here.
template <size_t... I>
constexpr auto object_readers(std::index_sequence<I...>) {
  return std::array<ObjectReader, Message::kKinds>{
      &read_object_fields<std::variant_alternative_t<I, Message::Kind>>...};
}
template <size_t... I>
constexpr auto array_readers(std::index_sequence<I...>) {
  return std::array<ArrayReader, Message::kKinds>{&read_array_fields<std::variant_alternative_t<I, Message::Kind>>...};
}
constexpr auto kObjectReaders = object_readers(std::make_index_sequence<Message::kKinds>{});
constexpr auto kArrayReaders = array_readers(std::make_index_sequence<Message::kKinds>{});

// The tag: a string naming one of the kinds in Message::Kind, compared exactly.
Result<size_t> read_tag(const json::Value& v) {
  if (!v.is_string()) return Err(args::invalid_type(v, "variant identifier"));
  const std::string& tag = v.as_string();
  for (size_t i = 0; i < Message::kKinds; ++i)
    if (Message::kTags[i] == tag) return i;
  // Reached only when no tag matched, so the text listing all tags is not built for valid
  // messages.
  std::string list = "one of ";
  for (size_t i = 0; i < Message::kKinds; ++i) {
    if (i) list += ", ";
    list += "`" + s(Message::kTags[i]) + "`";
  }
  return Err("unknown variant `" + tag + "`, expected " + list);
}

// ------------------------------------------------------------ writer

json::Value to_json(uint64_t v) { return json::Value(static_cast<unsigned long long>(v)); }
json::Value to_json(double v) { return json::Value(v); }
json::Value to_json(float v) { return json::Value(v); }
json::Value to_json(bool v) { return json::Value(v); }
json::Value to_json(const std::string& v) { return json::Value(v); }
// None becomes a default json::Value, the null that the optional read_value turns back into none.
// Like its reading counterpart, this template has to precede the vector one, which calls it for
// hotCues.
template <class T>
json::Value to_json(const std::optional<T>& v) {
  return v ? to_json(*v) : json::Value();
}
template <class T>
json::Value to_json(const std::vector<T>& v) {
  json::Array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(to_json(e));
  return json::Value(std::move(a));
}
json::Value to_json(const std::array<float, 4>& v) {
  json::Array a;
  for (float e : v) a.push_back(to_json(e));
  return json::Value(std::move(a));
}

}  // namespace

// Whether a kind has a `deck` member is settled at compile time for each alternative. The number
// is passed on as it was read, without a range check, so callers may get a value such as 7.
std::optional<uint64_t> Message::deck() const {
  return std::visit(
      [](const auto& k) -> std::optional<uint64_t> {
        if constexpr (requires { k.deck; })
          return k.deck;
        else
          return std::nullopt;
      },
      kind);
}

Result<Message> message_from_content(const json::Value& value) {
  if (value.is_object()) {
    const json::Value* tag = value.find("type");
    if (!tag) return Err("missing field `type`");
    auto index = read_tag(*tag);
    if (!index) return Err(index.error());
    // Sorting fixes which of several faulty members is met first, and keeping one member per key
    // means that no field is read twice.
    return kObjectReaders[*index](value.sorted_unique_members());
  }
  if (value.is_array()) {
    const auto& elems = value.as_array();
    if (elems.empty()) return Err("missing field `type`");
    auto index = read_tag(elems[0]);
    if (!index) return Err(index.error());
    // The 1 steps over the tag, so lengths in the reader's errors count the fields alone.
    return kArrayReaders[*index](elems, 1);
  }
  return Err(args::invalid_type(value, "internally tagged enum Message"));
}

Result<Message> parse_message(const args::Payload& arguments) { return arguments.req("message", message_from_content); }

Result<Message> parse_message(const json::Value& arguments) {
  return parse_message(args::Payload("audio_send", &arguments));
}

// A short list is legal: with two messages and `seen` holding just 4, seen_at(0) is 4 and
// seen_at(1) the largest u64.
uint64_t SendManyArgs::seen_at(size_t i) const {
  return seen && i < seen->size() ? (*seen)[i] : std::numeric_limits<uint64_t>::max();
}

uint64_t SendManyArgs::during_at(size_t i) const { return during && i < during->size() ? (*during)[i] : 0; }

Result<SendManyArgs> read_send_many_args(const args::Payload& arguments) {
  SendManyArgs out;
  auto messages =
      arguments.req("messages", [](const json::Value& v) { return args::to_list(v, message_from_content); });
  if (!messages) return Err(messages.error());
  out.messages = std::move(messages).value();
  // Shared by both number lists. Their lengths are not compared with the number of messages;
  // seen_at and during_at fill the gaps.
  auto numbers = [](const json::Value& v) { return args::to_list(v, args::to_u64); };
  auto seen = arguments.opt("seen", numbers);
  if (!seen) return Err(seen.error());
  out.seen = std::move(seen).value();
  auto during = arguments.opt("during", numbers);
  if (!during) return Err(during.error());
  out.during = std::move(during).value();
  return out;
}

Result<SendManyArgs> read_send_many_args(const json::Value& arguments) {
  return read_send_many_args(args::Payload("audio_send_many", &arguments));
}

json::Value message_to_json(const Message& message) {
  json::Value out = json::Value::object();
  out.set("type", json::Value(s(message.tag())));
  std::visit(
      [&](const auto& k) {
        using S = std::decay_t<decltype(k)>;
        // Unpacks the field tuple and sets the members from left to right, so Pause{1, 5} becomes
        // type "pause", deck 1, seq 5. Left-off fields are written as well.
        std::apply([&](const auto&... f) { (out.set(s(f.key), to_json(k.*(f.member))), ...); }, S::kWire.fields);
      },
      message.kind);
  return out;
}

}  // namespace morvink
