/*
 * Turns the text of a configuration answer into a ConfigResponse and stops at the first thing
 * wrong with a message that names it. After the checks for repeated members, both shapes of
 * `update` are mapped onto one table of four pointers, so a single pass of read_flag and read_text
 * checks the types for either.
 */
#include "app/update/config_response.hpp"

#include "platform/core/json.hpp"

namespace morvink::update {

namespace {

Status read_flag(const json::Value* v, const char* name, bool& out) {
  if (!v) return {};
  // Null is refused here, unlike in read_text, because only an absent flag keeps its default.
  if (!v->is_bool()) return Err("`" + std::string(name) + "` is not true or false");
  out = v->as_bool();
  return {};
}

Status read_text(const json::Value* v, const char* name, std::optional<std::string>& out) {
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return Err("`" + std::string(name) + "` is not a text");
  out = v->as_string();
  return {};
}

Status no_repeated_member(const json::Value& obj, const char* where) {
  if (auto dup = obj.first_duplicate_key(); !dup.empty()) return Err("`" + dup + "` is given twice in " + where);
  return {};
}

}  // namespace

Result<ConfigResponse> parse_config_response(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return Err(doc.error());
  if (!doc->is_object()) return Err("the answer is not a JSON object");
  if (auto s = no_repeated_member(*doc, "the answer"); !s) return Err(s.error());

  ConfigResponse r;
  const json::Value* u = doc->find("update");
  if (!u) return r;

  constexpr const char* kNames[] = {"uptodate", "forceUpdate", "currentVersion", "description"};
  // A slot left null means the member is absent. The pointers lead into `doc`, which must live
  // until they are read.
  const json::Value* members[4] = {};
  if (u->is_object()) {
    if (auto s = no_repeated_member(*u, "`update`"); !s) return Err(s.error());
    for (size_t i = 0; i < 4; ++i) members[i] = u->find(kNames[i]);
  } else if (u->is_array()) {
    if (u->as_array().size() > 4) return Err("`update` has more than four members");
    // A short array fills the first slots only: [false, true, "1.0.0"] leaves the description null
    // and so unset.
    for (size_t i = 0; i < u->as_array().size(); ++i) members[i] = &u->as_array()[i];
  } else {
    return Err("`update` is not an object");
  }
  UpdateBlock& b = r.update;
  // The braced list runs all four reads in order before the loop starts, so with two bad members
  // the earlier one is reported.
  for (Status s :
       {read_flag(members[0], kNames[0], b.uptodate), read_flag(members[1], kNames[1], b.force_update),
        read_text(members[2], kNames[2], b.current_version), read_text(members[3], kNames[3], b.description)})
    if (!s) return Err(s.error());
  return r;
}

}  // namespace morvink::update
