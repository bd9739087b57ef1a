/*
 * Answers interface requests by trying a table of routes in order, where each handler either
 * answers or declines. handle_api_request() normalises the header names, checks the origin and
 * builds one Call that the handlers share. Most handlers finish before they return; a song range
 * instead lives on in a RangeWait, which poll_song_range() passes from one timer step to the next
 * until it can answer. Answers from the routes leave through Finish, so the handlers need not set
 * cross-origin headers themselves.
 */
#include "service/api.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "config/app_config.hpp"
#include "service/forward.hpp"
#include "service/local_answers.hpp"

namespace morvink::service {

namespace {

constexpr std::string_view kAnalysisPath = "/api/playback/analysis";
constexpr std::string_view kArtPrefix = "/api/local-art/";
constexpr std::string_view kSongPrefix = "/api/mp3/";
constexpr std::string_view kApiPrefix = "/api/";
// The application's pages as the Windows web view names them.
constexpr std::string_view kAppHttpOrigin = "http://morvink.localhost";

// Range bounds come from the request and can be as large as 2^64 - 1. For such an end, a plain end
// + 1 would wrap to 0 and empty the range.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Compares names exactly, so request headers must already be in lower case. The first of several
// equal names wins, and the pointer is into `headers`.
const std::string* first_header(const ApiHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

struct Target {
  // Kept whole for forwarding and as the song cache key, while the routes match on `path` alone.
  std::string path_and_query;
  std::string path;
  std::string query;
};

// "SCHEME://AUTHORITY/path?query" -> its path and query, "/" without a path.
Target split_uri(std::string_view uri) {
  Target t;
  std::string_view rest = uri;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const size_t slash = rest.find_first_of("/?");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  t.path_and_query = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  const size_t q = t.path_and_query.find('?');
  t.path = t.path_and_query.substr(0, q);
  if (q != std::string::npos) t.query = t.path_and_query.substr(q + 1);
  return t;
}

// ------------------------------------------------------------ song ranges

struct RangeWait {
  std::shared_ptr<const ApiContext> ctx;
  std::string key;
  ByteRange range;
  std::shared_ptr<MediaCacheEntry> entry;
  std::chrono::steady_clock::time_point began;
  // Called once, when the wait ends. An empty answer means the direct fetch failed and the request
  // is still to be forwarded.
  std::function<void(std::optional<ApiAnswer>)> done;
};

std::string song_type(const ApiContext& ctx, const std::string& key, std::optional<std::string_view> first) {
  return ctx.song_types->type_for(key, first);
}

ApiAnswer answer_from_memory(RangeWait& w, uint64_t held, uint64_t known) {
  const uint64_t start = w.range.start;
  // Nothing can be sent when the start is at or past the held bytes, or when the end lies below
  // the start, as in "bytes=100-50".
  if (held <= start || (w.range.end && *w.range.end < start)) return range_not_satisfiable(known);
  // `stop` is exclusive, while the range's end and content-range are inclusive. With 5000000 bytes
  // held and known, "bytes=0-" gives stop 4194304 and "bytes 0-4194303/5000000".
  uint64_t stop = std::min(held, add_saturating(start, kAnswerCap));
  if (w.range.end) stop = std::min(stop, add_saturating(*w.range.end, 1));
  ApiAnswer a;
  a.status = 206;
  a.shared_body = w.entry->slice(static_cast<size_t>(start), static_cast<size_t>(stop));
  const std::string_view bytes = a.shared_body.view;
  a.headers.reserve(8);  // these four and the cross-origin ones
  // Only a slice from offset 0 holds the opening bytes that the type is sniffed from; other slices
  // rely on what the memo already has.
  a.set_header("content-type",
               song_type(*w.ctx, w.key, start == 0 ? std::optional<std::string_view>(bytes) : std::nullopt));
  a.set_header("accept-ranges", "bytes");
  a.set_header("content-length", std::to_string(bytes.size()));
  a.set_header("content-range",
               "bytes " + std::to_string(start) + "-" + std::to_string(stop - 1) + "/" + std::to_string(known));
  return a;
}

// A far start, asked of the service itself; nothing when that fails.
std::optional<ApiAnswer> fetch_directly(const RangeWait& w) {
  const uint64_t start = w.range.start;
  // Inclusive, hence the cap minus one: a start of 10000000 asks for bytes up to 14194303.
  uint64_t last = add_saturating(start, kAnswerCap - 1);
  if (w.range.end) last = std::min(last, *w.range.end);
  auto request = http::Request::get(w.ctx->service.base_url() + w.key);
  request.headers.emplace_back("range", "bytes=" + std::to_string(start) + "-" + std::to_string(last));
  auto response = w.ctx->service.http().send(std::move(request));
  if (!response) return std::nullopt;
  http::ReadOptions limit;
  limit.max_bytes = kAnswerCap;
  auto body = response->read_all(limit);
  if (!body) return std::nullopt;
  ApiAnswer a;
  // The service's status is passed on as it is, errors included; only a failed exchange or read
  // returns nothing and leads to forwarding.
  a.status = static_cast<uint16_t>(response->status());
  a.body = std::move(*body);
  a.set_header("content-type", song_type(*w.ctx, w.key, std::nullopt));
  a.set_header("accept-ranges", "bytes");
  if (const std::string* range = response->header("content-range")) a.set_header("content-range", *range);
  return a;
}

// One step of a waiting range: it answers, hands over to a direct fetch, gives up, or schedules
// itself again. Ownership of `w` moves along with whichever comes next.
void poll_song_range(std::shared_ptr<RangeWait> w) {
  MediaCacheEntry& e = *w->entry;
  if (const uint16_t failed = e.failed_status.load()) {
    return w->done(text_answer(failed >= 100 && failed <= 999 ? failed : 502, "audio unavailable"));
  }
  const bool complete = e.complete.load();  // before the length: a complete entry's length is final
  const uint64_t held = e.held();
  const uint64_t known = complete ? held : e.total.load();
  const uint64_t start = w->range.start;
  uint64_t requested = kReadinessWindow;
  // An end below the start asks for 0 bytes, so such a range does not wait for the readiness
  // window before it is refused.
  if (w->range.end) requested = *w->range.end < start ? 0 : add_saturating(*w->range.end - start, 1);
  const uint64_t wanted = add_saturating(start, std::min(kReadinessWindow, requested));
  // "bytes=0-99" needs only 100 bytes, and an open range from 1000000 wants 1262144. With a known
  // length of 1100000 that drops to 1100000, since the full window could never fill.
  const uint64_t needed = known != 0 ? std::min(wanted, known) : wanted;
  // While the fill runs, the held bytes must also pass the start. Otherwise a start beyond the
  // announced length would be refused before the final length is certain.
  if (held >= needed && (complete || held > start)) return w->done(answer_from_memory(*w, held, known));
  if (start > add_saturating(held, kDirectFetchDistance)) {
    // A copy, because `w` moves into the task. The fetch blocks, so it goes to the executor
    // instead of holding up the timer thread.
    auto ctx = w->ctx;
    return ctx->executor->run([w = std::move(w)] { w->done(fetch_directly(*w)); });
  }
  // Checked after the held bytes, so data that arrived late is still answered.
  if (std::chrono::steady_clock::now() - w->began > w->ctx->times.wait_limit)
    return w->done(text_answer(504, "audio unavailable"));
  auto ctx = w->ctx;
  ctx->executor->after(ctx->times.poll, [w = std::move(w)]() mutable { poll_song_range(std::move(w)); });
}

}  // namespace

// ------------------------------------------------------------ answers

const std::string* ApiAnswer::header(std::string_view name) const { return first_header(headers, name); }

void ApiAnswer::set_header(std::string name, std::string value) {
  // Must come before the move below, while `name` still holds its text.
  remove_header(name);
  headers.emplace_back(std::move(name), std::move(value));
}

void ApiAnswer::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
}

std::string SongTypeMemo::type_for(const std::string& key, std::optional<std::string_view> first) {
  // Held across both lookup and insertion, so two threads cannot add the same key twice.
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(types_.begin(), types_.end(), [&](const auto& p) { return p.first == key; });
  // Shorter openings are not sniffed; the key then keeps its stored type or gets the default.
  if (first && first->size() >= 12) {
    std::string type(sniff_audio_type(first->substr(0, 12)));
    if (it == types_.end()) {
      types_.emplace_back(key, type);
      return type;
    }
    it->second = std::move(type);
  }
  return it == types_.end() ? "audio/mpeg" : it->second;
}

std::vector<std::string> default_origins() {
  // An `origin` header carries no trailing slash and origin_allowed() compares whole texts, so one
  // left here would never match.
  std::string dev = config::kDevServerUrl;
  while (!dev.empty() && dev.back() == '/') dev.pop_back();
  return {config::kAppOrigin, std::string(kAppHttpOrigin), dev};
}

std::shared_ptr<ApiContext> make_api_context(std::shared_ptr<library::Library> library, ServiceEndpoint service) {
  auto ctx = std::make_shared<ApiContext>();
  ctx->library = std::move(library);
  ctx->service = std::move(service);
  ctx->origins = default_origins();
  ctx->executor = std::make_shared<ServiceExecutor>();
  // Built from ctx->service because the parameter has been moved from; the executor and the
  // service must therefore be set first.
  ctx->songs = std::make_shared<MediaCache>(ctx->executor, ctx->service);
  ctx->song_types = std::make_shared<SongTypeMemo>();
  return ctx;
}

bool stop_local_api(const ApiContext& ctx, std::chrono::milliseconds wait) {
  ctx.songs->clear();
  return ctx.executor->shutdown(wait);
}

std::optional<ByteRange> parse_song_range(std::string_view value) {
  if (!is_visible_ascii(value) || !value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_decimal_u64(value.substr(0, dash));
  // On nothing, song_range() declines and the untouched request can still be forwarded with its
  // original range header.
  if (!start) return std::nullopt;
  // An end that does not parse leaves the range open, as it is for "bytes=100-".
  return ByteRange{*start, parse_decimal_u64(value.substr(dash + 1))};
}

ApiAnswer range_not_satisfiable(uint64_t length) {
  ApiAnswer a = text_answer(416, "");
  a.set_header("content-range", "bytes */" + std::to_string(length));
  return a;
}

bool origin_allowed(const ApiContext& ctx, const std::string* origin) {
  // A request without an origin passes; a given one must equal an entry exactly, including scheme,
  // port and case.
  return !origin || std::find(ctx.origins.begin(), ctx.origins.end(), *origin) != ctx.origins.end();
}

void add_cors_headers(ApiAnswer& answer, const std::string* origin, const std::string* requested_headers) {
  answer.headers.reserve(answer.headers.size() + 4);
  answer.set_header("access-control-allow-origin", origin ? *origin : "*");
  answer.set_header("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  answer.set_header("access-control-allow-headers",
                    requested_headers ? *requested_headers : "authorization, content-type");
  answer.set_header("access-control-expose-headers", "content-length, content-range, accept-ranges");
}

// ------------------------------------------------------------ dispatch

namespace {

// Adds the cross-origin headers to an answer and hands it on.
struct Finish {
  // Own copies, since song_range() moves the request away while its answer is still pending.
  std::optional<std::string> origin;
  std::optional<std::string> requested_headers;
  ApiResponder done;

  void operator()(ApiAnswer answer) const {
    add_cors_headers(answer, origin ? &*origin : nullptr, requested_headers ? &*requested_headers : nullptr);
    done(std::move(answer));
  }
};

// One request on its way through the routes.
struct Call {
  std::shared_ptr<const ApiContext> ctx;
  ApiRequest request;
  Target target;
  Finish finish;
};

// A route's handler answers through `finish` and returns true, or returns
// false (leaving `finish` alone) to let the next route try.
using RouteHandler = bool (*)(Call&);

enum class Match { Exact, Prefix };

struct Route {
  std::string_view method;  // empty: any method
  Match match;
  std::string_view path;  // the request path, whole or its start
  RouteHandler handle;
};

// The cross-origin headers from Finish are the real content of this answer. The route's empty
// prefix matches any path, so an OPTIONS request goes no further.
bool preflight(Call& c) {
  c.finish(text_answer(204, ""));
  return true;
}

bool stored_analysis(Call& c) {
  StoredAnalysis stored = get_playback_analysis(*c.ctx, c.target.query);
  if (stored.answer) {
    c.finish(std::move(*stored.answer));
    return true;
  }
  // With nothing stored the request falls through to to_service(), whose "/api/" prefix covers
  // this path as well.
  if (stored.found.empty()) return false;
  c.finish(add_stored_analysis(forward_to_service(*c.ctx, c.request, c.target.path_and_query), stored.found));
  return true;
}

bool local_art(Call& c) {
  c.finish(serve_local_art(*c.ctx, std::string_view(c.target.path).substr(kArtPrefix.size())));
  return true;
}

bool finished_download(Call& c) {
  if (!c.ctx->downloads.finished_file) return false;
  auto file = c.ctx->downloads.finished_file(c.target.path);
  if (!file) return false;
  // Stays empty for a range with other than visible ASCII, so that header is treated as absent
  // rather than refused.
  std::optional<std::string_view> usable;
  if (const std::string* range = first_header(c.request.headers, "range"); range && is_visible_ascii(*range))
    usable = *range;
  c.finish(serve_local_audio(*file, usable));
  return true;
}

bool song_range(Call& c) {
  const std::string* range = first_header(c.request.headers, "range");
  if (!range) return false;
  auto parsed = parse_song_range(*range);
  // The last point at which this handler may decline: below, the request and `finish` are moved
  // out, and a later route would find them emptied.
  if (!parsed) return false;
  auto w = std::make_shared<RangeWait>();
  w->ctx = c.ctx;
  w->key = c.target.path_and_query;
  w->range = *parsed;
  w->entry = c.ctx->songs->get(w->key);
  w->began = std::chrono::steady_clock::now();
  // Captures the context and key but not `w`: `w` owns this function, so holding it here would
  // form a cycle that is never freed.
  w->done = [ctx = c.ctx, request = std::move(c.request), key = w->key,
             finish = std::move(c.finish)](std::optional<ApiAnswer> answer) mutable {
    if (answer) return finish(std::move(*answer));
    // A failed direct fetch: forwarded like any other request.
    ctx->executor->run([ctx, request = std::move(request), key = std::move(key), finish = std::move(finish)] {
      finish(forward_to_service(*ctx, request, key));
    });
  };
  poll_song_range(std::move(w));
  return true;
}

bool to_service(Call& c) {
  c.finish(forward_to_service(*c.ctx, c.request, c.target.path_and_query));
  return true;
}

// In order: the first route whose method and path match and whose handler
// answers ends the request; none: 404 "not an api path".
constexpr Route kRoutes[] = {
    {"OPTIONS", Match::Prefix, "", preflight},       {"", Match::Exact, kAnalysisPath, stored_analysis},
    {"", Match::Prefix, kArtPrefix, local_art},      {"GET", Match::Prefix, "", finished_download},
    {"GET", Match::Prefix, kSongPrefix, song_range}, {"", Match::Prefix, kApiPrefix, to_service},
};

bool route_matches(const Route& r, std::string_view method, std::string_view path) {
  if (!r.method.empty() && r.method != method) return false;
  // The query has been cut off already, so "/api/playback/analysis?id=1" still matches the exact
  // route.
  return r.match == Match::Exact ? path == r.path : path.starts_with(r.path);
}

}  // namespace

void handle_api_request(std::shared_ptr<const ApiContext> ctx, ApiRequest request, ApiResponder done) {
  // Must precede the origin lookup: an "Origin" left in mixed case would look absent, and an
  // absent origin is let through.
  for (auto& [name, value] : request.headers)
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string* origin = first_header(request.headers, "origin");
  if (!origin_allowed(*ctx, origin)) return done(text_answer(403, "origin not allowed"));

  Finish finish{std::nullopt, std::nullopt, std::move(done)};
  if (origin) finish.origin = *origin;
  if (const std::string* h = first_header(request.headers, "access-control-request-headers"))
    finish.requested_headers = *h;
  // Split before the request is moved into the Call, which takes its URI and headers along.
  Target target = split_uri(request.uri);
  Call call{std::move(ctx), std::move(request), std::move(target), std::move(finish)};
  for (const Route& route : kRoutes)
    if (route_matches(route, call.request.method, call.target.path) && route.handle(call)) return;
  call.finish(text_answer(404, "not an api path"));
}

ApiAnswer handle_api_request_blocking(std::shared_ptr<const ApiContext> ctx, ApiRequest request) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<ApiAnswer>>();
  auto future = promise->get_future();
  handle_api_request(std::move(ctx), std::move(request), [promise](ApiAnswer a) { promise->set_value(std::move(a)); });
  return future.get();
}

void api_scheme_handler(std::shared_ptr<const ApiContext> ctx, ApiRequest request, ApiResponder respond) {
  // Fetched before `ctx` moves into the task, which from then on keeps the context alive.
  auto* executor = ctx->executor.get();
  executor->run([ctx = std::move(ctx), request = std::move(request), respond = std::move(respond)]() mutable {
    handle_api_request(std::move(ctx), std::move(request), std::move(respond));
  });
}

}  // namespace morvink::service
