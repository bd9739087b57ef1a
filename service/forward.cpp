/*
 * Passes one API request on to the service and builds the local answer from the reply, filling in
 * audio features measured locally. forward_to_service filters the headers, sends, reads the whole
 * body into memory and checks its size against the headers before merge_local_features sees it.
 * The merge collects track ids from the JSON, looks them up in the library with one call and
 * writes the results back into the same tree. A failed send, a failed read or contradictory
 * lengths become a 502 text answer, while an answer the merge cannot use is returned unchanged.
 */
#include "service/forward.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include "library/records.hpp"
#include "service/json_text.hpp"
#include "service/local_answers.hpp"

namespace morvink::service {

namespace {

// Entries must be lower case, since lower_equal folds only the incoming name. "platform" is listed
// because forward_to_service adds its own value, and a copied one would be sent beside it.
constexpr std::array<std::string_view, 15> kNotForwarded = {
    "host",          "origin",     "cookie", "referer", "platform",          "x-morvink-token", "accept-encoding",
    "connection",    "keep-alive", "te",     "trailer", "transfer-encoding", "upgrade",         "proxy-connection",
    "content-length"};
// Response headers outside this list are dropped from the answer.
constexpr std::array<std::string_view, 5> kRelayed = {"content-type", "content-length", "content-range",
                                                      "accept-ranges", "cache-control"};

// Folds ASCII letters of `a` only, so `b` must already be lower case: "Host" matches "host", but
// "host" does not match "Host".
bool lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool forwarded(std::string_view name) {
  for (auto n : kNotForwarded)
    if (lower_equal(name, n)) return false;
  return true;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// A header's digits alone: the shared decimal reader, without the sign it
// lets through for ranges the page asks.
std::optional<uint64_t> whole_number(std::string_view s) {
  if (s.starts_with("+")) return std::nullopt;
  return parse_decimal_u64(s);
}

// "bytes FIRST-LAST/LENGTH" (LENGTH may be "*") -> LAST - FIRST + 1.
std::optional<uint64_t> range_size(std::string_view range) {
  if (!range.starts_with("bytes ")) return std::nullopt;
  range.remove_prefix(6);
  const size_t dash = range.find('-'), slash = range.find('/');
  // A slash before the dash would make the length slash - dash - 1 wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = whole_number(range.substr(0, dash));
  auto last = whole_number(range.substr(dash + 1, slash - dash - 1));
  // Equal ends are valid: "bytes 5-5/10" is one byte. Reversed ends would wrap in the subtraction.
  if (!first || !last || *last < *first) return std::nullopt;
  return *last - *first + 1;
}

// Why the body read cannot be the one the service's headers describe, or
// nothing when they agree. A HEAD answer and the statuses without a body
// carry no body whatever their headers say, and "bytes */LENGTH" (a refused
// range) names none.
std::optional<std::string> length_disagreement(const ApiAnswer& a, std::string_view method) {
  if (method == "HEAD" || a.status < 200 || a.status == 204 || a.status == 304) return std::nullopt;
  const std::string size = std::to_string(a.body.size());
  // An unreadable number yields no value, which equals no size, so it counts as a disagreement; an
  // absent header does not.
  if (const std::string* length = a.header("content-length"); length && whole_number(*length) != a.body.size())
    return "malformed service answer: content-length " + *length + " with a body of " + size + " bytes";
  // "bytes 100-199/1000" requires a body of exactly 100 bytes.
  if (const std::string* range = a.header("content-range");
      range && !range->starts_with("bytes */") && range_size(*range) != a.body.size())
    return "malformed service answer: content-range " + *range + " with a body of " + size + " bytes";
  return std::nullopt;
}

void log_line(const ApiContext& ctx, const std::string& line) {
  if (ctx.log) return ctx.log(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

ApiAnswer forward_to_service(const ApiContext& ctx, const ApiRequest& request, std::string_view path_and_query) {
  http::Request out;
  out.method = request.method;
  out.url = ctx.service.base_url() + std::string(path_and_query);
  for (const auto& [name, value] : request.headers)
    if (forwarded(name)) out.headers.emplace_back(name, value);
  out.headers.emplace_back("platform", "desktop");
  // The first token header decides, even when its value is unusable and no cookie is sent. The
  // page's own cookie header was filtered out above.
  for (const auto& [name, value] : request.headers)
    if (lower_equal(name, "x-morvink-token")) {
      if (is_visible_ascii(value)) out.headers.emplace_back("cookie", "token=" + value);
      break;
    }
  out.body = request.body;

  auto response = ctx.service.http().send(std::move(out));
  if (!response) {
    // Only the path is logged, without the query: "/api/x?q=1" gives "/api/x".
    const std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
    log_line(ctx, "[proxy] " + std::string(path) + ": " + response.error());
    return text_answer(502, response.error());
  }
  ApiAnswer answer;
  // An error status from the service is relayed as it is; 502 is kept for failures found here.
  answer.status = static_cast<uint16_t>(response->status());
  for (auto name : kRelayed)
    if (const std::string* value = response->header(name)) answer.set_header(std::string(name), *value);
  auto body = response->read_all();
  if (!body) return text_answer(502, body.error());
  answer.body = std::move(*body);
  // The page trusts these headers (a player seeks by them): an answer that
  // contradicts them is refused as a whole rather than passed on broken.
  if (auto wrong = length_disagreement(answer, request.method)) return text_answer(502, *wrong);
  // Must follow the length check, because the merge can change the body's size.
  return merge_local_features(ctx, std::move(answer));
}

// An id is taken only from an object that has trackName or audioFeatures. Repeated ids stay in the
// list, and nested values are searched whether or not the parent matched.
void collect_track_ids(const json::Value& value, std::vector<std::string>& ids) {
  if (value.is_array()) {
    for (const auto& element : value.as_array()) collect_track_ids(element, ids);
  } else if (value.is_object()) {
    if (value.find("trackName") || value.find("audioFeatures"))
      if (const json::Value* id = value.find("id"); id && id->is_string()) ids.push_back(id->as_string());
    for (const json::Member* m : value.sorted_unique_members()) collect_track_ids(m->second, ids);
  }
}

void write_local_features(json::Value& value, const std::unordered_map<std::string, json::Value>& features) {
  if (value.is_array()) {
    for (auto& element : value.as_array()) write_local_features(element, features);
    return;
  }
  if (!value.is_object()) return;
  if (const json::Value* id = value.find("id"); id && id->is_string()) {
    if (auto it = features.find(id->as_string()); it != features.end()) {
      const json::Value* current = value.find("audioFeatures");
      const json::Value* bpm = current ? member(*current, "bpm") : nullptr;
      // A service bpm of 120 is kept; 0, a non-number or a missing bpm gives way to the local
      // features.
      const bool measured = bpm && bpm->is_number() && bpm->as_double() > 0;
      if (!measured) {
        // One member per key: the written one replaces every earlier value.
        std::erase_if(value.members(), [](const json::Member& m) { return m.first == "audioFeatures"; });
        value.set("audioFeatures", it->second);
      }
    }
  }
  // Runs after the erase and set, which would otherwise change the member list during the walk.
  for (auto& m : value.members()) write_local_features(m.second, features);
}

ApiAnswer merge_local_features(const ApiContext& ctx, ApiAnswer answer) {
  const std::string* type = answer.header("content-type");
  if (!ctx.library || !type || !is_visible_ascii(*type) || type->find("json") == std::string::npos) return answer;
  if (answer.status < 200 || answer.status > 299 || answer.body.size() > kMergeLimit) return answer;
  auto value = json::parse(answer.body);
  if (!value) return answer;
  std::vector<std::string> ids;
  collect_track_ids(*value, ids);
  if (ids.empty()) return answer;
  const auto features = library::analysis_for_tracks(*ctx.library, ids);
  if (features.empty()) return answer;
  write_local_features(*value, features);
  // The body is written anew whenever the library knew an id, even if no features were replaced.
  // The relayed content-length counted the old bytes, so it has to go.
  answer.body = sorted_json(*value);
  answer.remove_header("content-length");
  return answer;
}

}  // namespace morvink::service
