/*
 * HTTP requests run here over libcurl's multi interface, driven by the thread that waits for them.
 * Client::send checks and starts a transfer, pumps it until the headers are complete, follows
 * redirects itself and returns a Response whose body is still arriving. Response::next_chunk and
 * read_all pump the same transfer further, and the callbacks fill its buffer meanwhile. Transfers
 * of one client share DNS and TLS session data under locks, while each borrows a multi handle of
 * its own from a pool. A transfer keeps the client's shared state alive, so a Response may outlive
 * its Client.
 */
#include "platform/http/http.hpp"
#include "platform/http/header_lines.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/text.hpp"

namespace morvink::http {

namespace {

// Body bytes buffered ahead of the reader before the transfer is paused.
constexpr size_t kReadAhead = 1u << 20;

// libcurl's global set-up must come before its other use, and clients may be built on several
// threads at once; call_once makes the later ones wait for the first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    // This also drops the zero byte before strchr sees it; strchr would count the string's
    // terminator as a match.
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

// A line break inside a value would end the header and start another, and a zero byte would cut
// the C string given to libcurl. An empty value passes.
bool is_field_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

// The host is lower-cased because host names compare without case. A URL that cannot be parsed
// gives an empty string.
std::string host_of(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  if (!u) return host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      host = h;
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  return ascii_lower(host);
}

// `reference` (absolute or relative, as in a Location header) resolved
// against `base`; empty when it cannot be resolved.
std::string resolve_reference(const std::string& base, const std::string& reference) {
  std::string out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// Removes every entry of that name, whatever its case, since a list may hold repeated headers.
void remove_header(Headers& headers, std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.first, name); }),
                headers.end());
}

}  // namespace

// Answers the first match when a name repeats. The pointer leads into `headers` and is good only
// until that list changes.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals(h.first, name)) return &h.second;
  return nullptr;
}

// Codes outside the table give an empty view, which status_text replaces with a placeholder: 404
// becomes "404 Not Found", 299 becomes "299 <unknown status code>".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string status_text(int status) {
  std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

bool unreachable(std::string_view error_text) {
  // libcurl's texts for a name that does not resolve and for a connection
  // that nobody takes, in the forms its versions use.
  static constexpr std::string_view kWords[] = {
      "could not resolve", "couldn't resolve",  "name or service not known", "failed to connect",
      "couldn't connect",  "could not connect", "connection refused",        "network is unreachable"};
  // The phrases above are in lower case and are sought in the folded text, so an entry with a
  // capital letter would never match.
  const std::string lower = ascii_lower(error_text);
  for (std::string_view words : kWords)
    if (lower.find(words) != std::string::npos) return true;
  return false;
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned for the shift to give a table index from 0 to 15. The byte 0xC3
  // gives 12 and 3, hence "%C3"; a space gives "%20".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& params) {
  if (params.empty()) return url;
  size_t hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  if (sep == '&' && (url.back() == '?' || url.back() == '&')) sep = 0;
  for (const auto& [k, v] : params) {
    if (sep) url.push_back(sep);
    url += url_encode(k);
    url.push_back('=');
    url += url_encode(v);
    sep = '&';
  }
  return url + fragment;
}

RedirectPolicy follow_up_to(size_t redirects) {
  // The chain starts with the first URL, so its size is one more than the redirects already
  // followed. With a limit of 2, sizes 1 and 2 pass and size 3 is refused.
  return [redirects](const std::string&, const std::vector<std::string>& chain) { return chain.size() <= redirects; };
}

RedirectPolicy never_follow() {
  return [](const std::string&, const std::vector<std::string>&) { return false; };
}

// ---------------------------------------------------------------------------
// Client internals

struct Client::Shared {
  ClientOptions options;
  CURLSH* share = nullptr;
  curl_slist* resolve = nullptr;  // the host pins of the options
  // One mutex for each kind of shared data, indexed by libcurl's own constant, so that DNS lookups
  // and TLS sessions do not hold each other up.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURLM*> idle;  // multi handles, each with its own connection cache

  // Runs after the last transfer has let go of its shared_ptr, and a transfer cleans up its easy
  // handle before that. No easy handle therefore still uses the share or the pins.
  ~Shared() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    curl_slist_free_all(resolve);
    if (share) curl_share_cleanup(share);
  }

  // Lends a multi handle to one transfer at a time; two threads must not drive the same one. The
  // most recently returned handle goes first, with whatever open connections it kept. The answer
  // is null when libcurl cannot make a new one, which start() checks.
  CURLM* take_multi() {
    {
      std::lock_guard<std::mutex> g(pool_mutex);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (m) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 8L);
    return m;
  }

  // The easy handle must have been removed from `m` before this call, since the next transfer may
  // take it at once. Beyond idle_pools the handle is destroyed, after the mutex is released, so
  // that closing connections holds up nobody.
  void give_back(CURLM* m) {
    {
      std::lock_guard<std::mutex> g(pool_mutex);
      if (idle.size() < options.idle_pools) {
        idle.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }
};

namespace {
// libcurl calls this around its use of shared data. The access kind is ignored, so readers exclude
// each other as well.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<Client::Shared*>(userp)->locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<Client::Shared*>(userp)->locks[static_cast<size_t>(data)].unlock();
}

// Adds the options' authorities to the system store of a TLS context that
// libcurl is about to use; a file that cannot be read fails the handshake.
CURLcode add_trusted_authorities(CURL*, void* ssl_ctx, void* userp) {
  const auto* shared = static_cast<const Client::Shared*>(userp);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, shared->options.ca_file.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}
}  // namespace

HeaderLine read_header_line(int& status, Headers& headers, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer begins (an interim 1xx, a proxy's CONNECT answer, the real one).
    headers.clear();
    status = 0;
    size_t sp = line.find(' ');
    // Takes up to three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. The
    // copy supplies the terminator atoi needs, and text that is no number gives 0.
    if (sp != std::string_view::npos) status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return HeaderLine::kStatus;
  }
  if (line.empty()) return HeaderLine::kEnd;
  // A leading blank before any header has nothing to continue, so such a line is read as an
  // ordinary one.
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // One space between the parts, none around an empty one, so that the
    // value stays trimmed.
    std::string& value = headers.back().second;
    const std::string_view more = trim(line);
    if (!value.empty() && !more.empty()) value += ' ';
    value += more;
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return HeaderLine::kField;
}

struct Response::Transfer {
  std::shared_ptr<Client::Shared> shared;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // Set once the multi handle has accepted the easy one, so the destructor removes only what was
  // added.
  bool added = false;
  curl_slist* header_list = nullptr;
  // libcurl reads the body from here without copying it, so it must stay unchanged until the easy
  // handle is gone.
  std::string request_body;
  std::string url;

  int status = 0;
  Headers headers;
  // The signal send() waits for: the final answer's headers are complete, although the body may
  // still be on its way.
  bool headers_done = false;
  std::optional<uint64_t> content_length;

  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // a multi-level failure, when there is one
  bool paused = false;
  // The client's stall limit (zero: none), measured from the last byte that
  // arrived or, when later, from the moment the caller began to wait.
  std::chrono::steady_clock::duration stall_limit{0};
  std::chrono::steady_clock::time_point last_arrival;
  std::string buffer;  // body bytes not handed out yet
  std::string handed;  // the chunk handed out last
  // libcurl writes its detailed error text here through a raw pointer, so the buffer has to
  // outlive the easy handle.
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The order matters: the easy handle leaves the multi handle, then is cleaned up, and only
    // then may the header list it points to be freed and the multi handle go back to the pool.
    if (easy) {
      if (added) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(header_list);
    if (multi) shared->give_back(multi);
  }

  // The first call settles the status, and later ones change nothing. libcurl's own code replaces
  // the one parsed from the status line whenever it has one.
  void mark_headers_done() {
    if (headers_done) return;
    headers_done = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) status = static_cast<int>(code);
  }

  std::string error_text() const {
    // The most specific text wins: a failure recorded by pump(), then libcurl's detail, then the
    // generic text of the result code.
    if (!failure.empty()) return failure;
    std::string detail(errbuf);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (!detail.empty()) return detail;
    return curl_easy_strerror(result);
  }

  // Drives the transfer until `ready()` holds or the transfer has ended.
  template <class F>
  void pump(F ready) {
    last_arrival = std::chrono::steady_clock::now();  // the time the caller spent away is no silence
    while (!done && !ready()) {
      int running = 0;
      // The header and body callbacks run inside this call, on the calling thread, which is why
      // the transfer's state needs no lock.
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        failure = curl_multi_strerror(mc);
        return;
      }
      int queued = 0;
      // A finished transfer is reported only through this queue. Its result may be an error, so
      // `done` alone does not mean success.
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
          done = true;
          result = m->data.result;
        }
      }
      // Checked again before sleeping, because perform may just have delivered what the caller
      // wants.
      if (done || ready()) return;
      int wait_ms = 1000;
      if (stall_limit.count() > 0) {
        // With a limit of 30 s and the last byte 29.2 s ago, 800 ms are left, and the poll below
        // waits that long at most. Rounding up and the minimum of 1 ms prevent a busy loop of zero
        // waits near the limit.
        const auto left = last_arrival + stall_limit - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
          done = true;
          result = CURLE_OPERATION_TIMEDOUT;
          failure = "no data arrived for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall_limit).count()) + " s";
          return;
        }
        wait_ms = static_cast<int>(
            std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, wait_ms));
      }
      // Returns early when a socket becomes ready, so the wait does not delay arriving data.
      mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        failure = curl_multi_strerror(mc);
        return;
      }
    }
  }

  static size_t on_header(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t len = size * n;
    t->last_arrival = std::chrono::steady_clock::now();
    if (read_header_line(t->status, t->headers, std::string_view(data, len)) == HeaderLine::kEnd) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      // An interim 1xx block also ends with an empty line, but send() must go on waiting for the
      // real answer.
      if (code >= 200) t->mark_headers_done();
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t len = size * n;
    t->last_arrival = std::chrono::steady_clock::now();
    // The first body byte proves that the headers are over.
    t->mark_headers_done();
    // The size is tested before the append, so the buffer may pass the mark by one piece. When
    // pausing, the piece is not stored: libcurl keeps it and delivers it again after the transfer
    // resumes, so storing it here would double it.
    if (t->buffer.size() >= kReadAhead) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buffer.append(data, len);
    return len;
  }
};

Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
// Defaulted here, where Transfer is a complete type, as unique_ptr needs that to delete it.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

// This and the other accessors read through t_, which a move empties, so a moved-from Response
// must not be asked.
int Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
std::optional<uint64_t> Response::content_length() const { return t_->content_length; }
const std::string& Response::url() const { return t_->url; }

// An empty view means the body has ended. A non-empty one points into `handed`, which the next
// call clears, so the caller must use or copy it first.
Result<std::string_view> Response::next_chunk() {
  Transfer& t = *t_;
  t.handed.clear();
  if (t.buffer.empty() && !t.done) {
    if (t.paused) {
      // Cleared before resuming, because on_body may run inside the call below and set it again.
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may deliver held data right here
    }
    t.pump([&] { return !t.buffer.empty(); });
  }
  // Bytes that arrived before a failure are handed out first; the error follows on the next call.
  // The swap avoids a copy and leaves the emptied string as the new buffer.
  if (!t.buffer.empty()) {
    std::swap(t.handed, t.buffer);
    return std::string_view(t.handed);
  }
  if (t.result != CURLE_OK || !t.failure.empty()) return Err(t.error_text());
  return std::string_view();
}

// Gives the whole body or an error; a failure part way drops what was read. With no announced
// length, on_progress gets a total of 0.
Result<std::string> Response::read_all(const ReadOptions& options) {
  std::string out;
  uint64_t total = t_->content_length.value_or(0);
  // An announced length over the limit is refused before any of the body is requested here. The
  // check in the loop covers answers that announce none: with a limit of 100, 90 bytes held and a
  // chunk of 20 fail before the append.
  if (t_->content_length && *t_->content_length > options.max_bytes)
    return Err("the answer is larger than " + std::to_string(options.max_bytes) + " bytes");
  // The length is only the server's word, so reserve_cap bounds the memory taken in advance. A
  // longer body still fits, as the string grows.
  if (total > 0) out.reserve(static_cast<size_t>(std::min<uint64_t>(total, options.reserve_cap)));
  for (;;) {
    auto chunk = next_chunk();
    if (!chunk) return Err(chunk.error());
    if (chunk->empty()) return out;
    if (out.size() + chunk->size() > options.max_bytes)
      return Err("the answer is larger than " + std::to_string(options.max_bytes) + " bytes");
    out.append(chunk->data(), chunk->size());
    if (options.on_progress) options.on_progress(out.size(), total);
  }
}

Client::Client(ClientOptions options) : shared_(std::make_shared<Shared>()) {
  global_init();
  // send() calls the policy without testing it, so an unset one has to be replaced here.
  if (!options.redirect) options.redirect = never_follow();
  shared_->options = std::move(options);
  for (const auto& pin : shared_->options.resolve) shared_->resolve = curl_slist_append(shared_->resolve, pin.c_str());
  shared_->share = curl_share_init();
  if (shared_->share) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    // The raw pointer stays good because Shared lives on the heap and owns the share handle.
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    // Only DNS results and TLS sessions are shared. Open connections stay with the multi handles.
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

Client::~Client() = default;

namespace {

Result<std::unique_ptr<Response::Transfer>> start(const std::shared_ptr<Client::Shared>& shared, const Request& req) {
  // The checks come before any handle is taken. Method, names and values go into the request as
  // they are, so a stray separator or line break would change its structure.
  if (!is_token(req.method)) return Err("invalid HTTP method \"" + req.method + "\"");
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name)) return Err("invalid header name \"" + name + "\"");
    if (!is_field_value(value)) return Err("invalid value for header " + name);
  }
  if (req.url.find_first_of("\r\n") != std::string::npos || req.url.find('\0') != std::string::npos)
    return Err("invalid URL");

  auto t = std::make_unique<Response::Transfer>();
  // From here on `t` owns each resource, so an early return releases them through its destructor,
  // including when only one of the two handles could be made.
  t->shared = shared;
  t->url = req.url;
  t->multi = shared->take_multi();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy) return Err("http client: out of memory");
  CURL* e = t->easy;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // send() follows redirects itself, so that the client's policy is asked about each hop and the
  // headers are adjusted for it.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Transfer::on_header);
  // The address stays the same when the unique_ptr is moved into the Response, so the callbacks
  // keep finding the transfer.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (shared->share) curl_easy_setopt(e, CURLOPT_SHARE, shared->share);
  if (!shared->options.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &add_trusted_authorities);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, shared.get());
  }
  if (shared->resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, shared->resolve);

  Timeouts to = req.timeouts;
  // The stall limit is checked by pump(), not by libcurl's low-speed check:
  // that one samples the speed once per whole second and keeps the sample, so
  // a first byte that comes late (a busy server) leaves a zero that fails the
  // transfer a second later while bytes are flowing, and a few early bytes
  // keep a silent one alive for seconds.
  if (to.low_speed_bytes == 0) t->stall_limit = shared->options.stall_limit;
  if (to.connect.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(to.connect.count()));
  if (to.total.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(to.total.count()));
  if (to.low_speed_bytes > 0 && to.low_speed_time.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(to.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, to.low_speed_time.count())));
  }

  // POST, PUT and PATCH send a body even when it is empty, so the server sees a length of 0 and
  // not a request without one.
  bool send_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !send_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    // Setting the post fields already makes libcurl send POST. Other methods need their name set,
    // such as DELETE, or a GET that carries a body.
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (send_body) {
      t->request_body = req.body;
      // The explicit size lets the body contain zero bytes; libcurl would otherwise measure it
      // with strlen.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    }
  }

  for (const auto& [name, value] : req.headers) {
    // libcurl takes "Name:" with nothing after it as an order to leave the header out. The form
    // "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form content type that the
  // caller did not ask for.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (send_body && !find_header(req.headers, "Content-Type"))
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return Err("http client: cannot start the transfer");
  t->added = true;
  return t;
}

}  // namespace

// Takes the request by value because each redirect rewrites it. A 3xx answer is returned like any
// other when it has no usable Location or the policy refuses the target.
Result<Response> Client::send(Request request) const {
  std::vector<std::string> chain{request.url};
  for (;;) {
    auto started = start(shared_, request);
    if (!started) return Err(started.error());
    std::unique_ptr<Response::Transfer> t = std::move(*started);
    t->pump([&] { return t->headers_done; });
    if (!t->headers_done) {
      if (t->result != CURLE_OK || !t->failure.empty()) return Err(t->error_text());
      t->mark_headers_done();  // ended cleanly without a header block
    }

    if (t->status >= 300 && t->status < 400) {
      const std::string* location = find_header(t->headers, "Location");
      std::string target = location ? resolve_reference(request.url, *location) : std::string();
      if (!target.empty()) {
        if (shared_->options.redirect(target, chain)) {
          // The status is copied out because the reset destroys the transfer. Resetting now also
          // returns its multi handle, so the next hop may take it from the pool.
          int code = t->status;
          t.reset();
          bool to_get =
              (code == 303 && request.method != "HEAD") || ((code == 301 || code == 302) && request.method == "POST");
          // A POST answered with 302 goes on as a GET, so the body and the headers describing it
          // are dropped. Codes 307 and 308 repeat the method and body unchanged.
          if (to_get) {
            request.method = "GET";
            request.body.clear();
            remove_header(request.headers, "Content-Type");
            remove_header(request.headers, "Content-Length");
          }
          if (host_of(target) != host_of(request.url)) {
            remove_header(request.headers, "Authorization");
            remove_header(request.headers, "Cookie");
            remove_header(request.headers, "Proxy-Authorization");
          }
          request.url = target;
          chain.push_back(target);
          continue;
        }
      }
    }

    // libcurl answers -1 when the length is unknown, and content_length then stays unset; 0 is a
    // real length.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      t->content_length = static_cast<uint64_t>(length);
    t->url = chain.back();
    return Response(std::move(t));
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are trimmed only at the back. The result is a view into the caller's text, and text
  // of nothing but blanks gives an empty one.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace morvink::http
