// Forwarding a local API request to the maker's service, and writing the
// locally stored track features into its JSON answers.
//
// Runs inside the request's task on a pool thread: it blocks on the service
// and reads the whole answer into memory. Request headers never forwarded:
// host, origin, cookie, referer, platform, x-morvink-token, and those that
// belong to one hop or to the framing (accept-encoding, connection,
// keep-alive, te, trailer, transfer-encoding, upgrade, proxy-connection,
// content-length). Added: "platform: desktop", and "cookie: token=T" for a
// visible-ASCII x-morvink-token T. Relayed from the answer (first value
// each): content-type, content-length, content-range, accept-ranges,
// cache-control.
//
// Failures: a request that cannot be sent answers 502 with the client's
// text and logs one line "[proxy] PATH: TEXT" (the path without its query:
// queries may carry tokens); a body that cannot be read, or whose length is
// not the one its content-length or content-range gives, answers 502 with
// the text, unlogged. The service's own statuses are relayed unchanged.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/json.hpp"
#include "service/api_types.hpp"

namespace morvink::service {

inline constexpr size_t kMergeLimit = size_t{8} << 20;

ApiAnswer forward_to_service(const ApiContext& ctx, const ApiRequest& request, std::string_view path_and_query);

// Rewrites a 2xx JSON answer of at most 8 MiB whose track objects have
// stored features; any other answer comes back byte for byte.
ApiAnswer merge_local_features(const ApiContext& ctx, ApiAnswer answer);
void collect_track_ids(const json::Value& value, std::vector<std::string>& ids);
void write_local_features(json::Value& value, const std::unordered_map<std::string, json::Value>& features);

}  // namespace morvink::service
