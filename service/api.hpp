// The local API: every request of the interface on the `morvink-api`
// scheme, checked and answered from local data or by the maker's service.
//
// `api_scheme_handler` is what the shell calls per request: it starts one
// task on the context's executor and returns at once; the task answers
// through the responder, exactly once, from a pool or timer thread.
//
// Dispatch: a foreign `origin` gets 403 "origin not allowed" with no headers
// at all; then the route table in api.cpp (method, path, handler; the first
// route that answers ends it), in this order: OPTIONS 204;
// "/api/playback/analysis" (any method) the stored analysis; "/api/local-art/"
// the cover art; a GET of a finished download the file; a GET of "/api/mp3/"
// with a parsable `range` the song cache; any other "/api/" path the
// service; anything else 404 "not an api path". Every answer but the 403
// then gets the four cross-origin headers.
//
// Song ranges wait on the timer thread in 15 ms steps (no thread is held)
// until 256 KiB past the start are held, answer 206 with up to 4 MiB from
// memory, fetch a start more than 768 KiB beyond the bytes held directly
// (up to 4 MiB), and give up with 504 "audio unavailable" after the wait
// limit; a failed fill answers its status (502 when none) "audio
// unavailable"; a start at or past the end of a complete song, or an end
// below the start, answers 416 with "content-range: bytes */LENGTH".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/api_types.hpp"

namespace morvink::service {

inline constexpr uint64_t kReadinessWindow = 262144;
inline constexpr uint64_t kDirectFetchDistance = 786432;
inline constexpr uint64_t kAnswerCap = 4194304;

// [any] Starts the request's task and returns.
void api_scheme_handler(std::shared_ptr<const ApiContext> ctx, ApiRequest request, ApiResponder respond);

// For the application's exit: the song cache lets go of its songs, pending
// range waits are dropped unanswered, new requests too, and the requests and
// fills under way get up to `wait` to end. True when none is left; until
// then, one of them may still hold the context.
bool stop_local_api(const ApiContext& ctx, std::chrono::milliseconds wait);

// Answers `request` through `done` (once, from any thread). Blocks the
// calling thread for the local answers and the forwarding: call it from a
// pool thread of the context's executor.
void handle_api_request(std::shared_ptr<const ApiContext> ctx, ApiRequest request, ApiResponder done);
// The same, waiting for the answer (tests, benchmarks).
ApiAnswer handle_api_request_blocking(std::shared_ptr<const ApiContext> ctx, ApiRequest request);

struct ByteRange {
  uint64_t start = 0;
  std::optional<uint64_t> end;  // inclusive
};
// "bytes=START-[END]"; nothing when the song-range route does not apply.
std::optional<ByteRange> parse_song_range(std::string_view value);

void add_cors_headers(ApiAnswer& answer, const std::string* origin, const std::string* requested_headers);

// Whether a request with this `origin` value (none: nullptr) may be served.
bool origin_allowed(const ApiContext& ctx, const std::string* origin);
// 416 with "content-range: bytes */LENGTH".
ApiAnswer range_not_satisfiable(uint64_t length);

}  // namespace morvink::service
