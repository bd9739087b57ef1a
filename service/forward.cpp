#include "service/forward.hpp"

#include <array>
#include <cstdio>

#include "library/records.hpp"
#include "service/json_text.hpp"
#include "service/local_answers.hpp"

namespace morvink::service {

namespace {

constexpr std::array<std::string_view, 15> kNotForwarded = {
    "host",          "origin",     "cookie", "referer", "platform",          "x-morvink-token", "accept-encoding",
    "connection",    "keep-alive", "te",     "trailer", "transfer-encoding", "upgrade",         "proxy-connection",
    "content-length"};
constexpr std::array<std::string_view, 5> kRelayed = {"content-type", "content-length", "content-range",
                                                      "accept-ranges", "cache-control"};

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
  for (const auto& [name, value] : request.headers)
    if (lower_equal(name, "x-morvink-token")) {
      if (is_visible_ascii(value)) out.headers.emplace_back("cookie", "token=" + value);
      break;
    }
  out.body = request.body;

  auto response = ctx.service.http().send(std::move(out));
  if (!response) {
    const std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
    log_line(ctx, "[proxy] " + std::string(path) + ": " + response.error());
    return text_answer(502, response.error());
  }
  ApiAnswer answer;
  answer.status = static_cast<uint16_t>(response->status());
  for (auto name : kRelayed)
    if (const std::string* value = response->header(name)) answer.set_header(std::string(name), *value);
  auto body = response->read_all();
  if (!body) return text_answer(502, body.error());
  answer.body = std::move(*body);
  if (request.method != "HEAD" && answer.header("content-length"))
    answer.set_header("content-length", std::to_string(answer.body.size()));
  return merge_local_features(ctx, std::move(answer));
}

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
      const bool measured = bpm && bpm->is_number() && bpm->as_double() > 0;
      if (!measured) {
        // One member per key: the written one replaces every earlier value.
        std::erase_if(value.members(), [](const json::Member& m) { return m.first == "audioFeatures"; });
        value.set("audioFeatures", it->second);
      }
    }
  }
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
  answer.body = sorted_json(*value);
  answer.remove_header("content-length");
  return answer;
}

}  // namespace morvink::service
