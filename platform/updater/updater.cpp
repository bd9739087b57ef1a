/*
 * Looks up the newest release, decides whether it is newer than the running version, and fetches
 * and installs its package. A caller passes the Release from check() to download(), and the
 * Package from that to install(). Every network step goes through fetch(), which turns transport
 * failures, statuses outside 200 to 299 and failed reads into error texts. The public methods are
 * const and keep nothing between calls, so what one step learns travels only in the values it
 * returns.
 */
#include "platform/updater/updater.hpp"

#include "platform/core/json.hpp"
#include "platform/updater/version.hpp"

namespace morvink::updater {

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMaxDescriptionBytes = 1u << 20;
constexpr uint64_t kMaxSignatureBytes = 16u << 10;
// The `ull` matters: 2 << 30 is 2^31, one more than a 32-bit int can hold.
constexpr uint64_t kMaxPackageBytes = 2ull << 30;

struct Fetched {
  // Kept because 204 also passes fetch(), and check() must tell it from an answer that carries a
  // description.
  int status = 0;
  std::string body;
};

Result<Fetched> fetch(const http::Client& client, const std::string& url, http::Timeouts timeouts, uint64_t max_bytes) {
  auto req = http::Request::get(url);
  req.timeouts = timeouts;
  auto resp = client.send(std::move(req));
  if (!resp) return Err("could not reach the update service: " + resp.error());
  int status = resp->status();
  if (status < 200 || status > 299) return Err("the update service answered " + http::status_text(status));
  http::ReadOptions ro;
  ro.max_bytes = max_bytes;
  auto body = resp->read_all(ro);
  if (!body) return Err("could not read from the update service: " + body.error());
  return Fetched{status, std::move(*body)};
}

// Refuses a member given twice anywhere in the document.
Status no_repeats(const json::Value& v) {
  if (v.is_object()) {
    // An object's own keys are checked before its members are entered, so {"a": {"b": 1, "b": 2}}
    // passes at the top and fails inside `a`.
    if (auto dup = v.first_duplicate_key(); !dup.empty())
      return Err("the release description gives `" + dup + "` twice");
    for (const auto& m : v.members())
      if (auto s = no_repeats(m.second); !s) return s;
  } else if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (auto s = no_repeats(e); !s) return s;
  }
  return {};
}

Result<std::string> text_member(const json::Value& obj, std::string_view key, bool required) {
  const json::Value* v = obj.find(key);
  // A JSON null counts as absent. A required member given as "" still passes, since only presence
  // and type are checked.
  if (!v || v->is_null()) {
    if (required) return Err("the release description has no `" + std::string(key) + "`");
    return std::string();
  }
  if (!v->is_string()) return Err("the release description's `" + std::string(key) + "` is not a text");
  return v->as_string();
}

http::Timeouts short_exchange() {
  http::Timeouts t;
  t.connect = 15s;
  t.total = 30s;
  return t;
}

}  // namespace

Result<Release> parse_release(std::string_view body, std::string_view platform) {
  auto doc = json::parse(body);
  if (!doc) return Err("the release description is not JSON: " + doc.error());
  if (!doc->is_object()) return Err("the release description is not a JSON object");
  if (auto s = no_repeats(*doc); !s) return Err(s.error());
  Release r;
  for (auto [field, key, required] : {std::tuple{&r.version, "version", true}, std::tuple{&r.notes, "notes", false},
                                      std::tuple{&r.pub_date, "pub_date", false}}) {
    auto v = text_member(*doc, key, required);
    if (!v) return Err(v.error());
    *field = std::move(*v);
  }
  const json::Value* platforms = doc->find("platforms");
  if (!platforms || !platforms->is_object()) return Err("the release description has no `platforms`");
  const json::Value* entry = platforms->find(platform);
  if (!entry || !entry->is_object()) return Err("the release offers no package for " + std::string(platform));
  auto url = text_member(*entry, "url", true);
  if (!url) return Err(url.error());
  auto sig = text_member(*entry, "signature", false);
  if (!sig) return Err(sig.error());
  r.url = std::move(*url);
  r.signature = std::move(*sig);
  if (r.url.rfind("https://", 0) != 0 && r.url.rfind("http://", 0) != 0)
    return Err("the release's package address is not an http(s) address");
  return r;
}

Result<Updater> Updater::create(Config config, std::string current_version,
                                std::shared_ptr<const http::Client> client) {
  if (config.endpoints.empty()) return Err("no update service is configured");
  auto key = PublicKey::parse(config.pubkey);
  if (!key) return Err(key.error());
  if (!client) client = std::make_shared<const http::Client>();
  return Updater(std::move(config), *key, std::move(current_version), std::move(client));
}

Result<std::optional<Release>> Updater::check() const {
  std::string last_error;
  // Only a failed fetch moves on to the next endpoint; a 204, an unreadable description or a
  // version that is not newer ends the search. create() refuses an empty list, so last_error is
  // set whenever the loop runs out.
  for (const auto& endpoint : config_.endpoints) {
    auto got = fetch(*client_, endpoint, short_exchange(), kMaxDescriptionBytes);
    if (!got) {
      last_error = got.error();
      continue;
    }
    if (got->status == 204) return std::optional<Release>();
    auto release = parse_release(got->body, config_.platform);
    if (!release) return Err(release.error());
    if (!compare_versions(release->version, current_)) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }
  return Err(last_error);
}

Result<Package> Updater::download(const Release& release) const {
  Package p;
  p.signature = release.signature;
  // Settled before the package is requested, so an unobtainable signature fails without
  // transferring up to 2 GiB.
  if (p.signature.empty()) {
    auto sig = fetch(*client_, release.url + ".minisig", short_exchange(), kMaxSignatureBytes);
    if (!sig) return Err(sig.error());
    p.signature = std::move(sig->body);
  }
  http::Timeouts t;
  t.connect = 15s;
  // Unlike short_exchange(), this sets no total time, which a large package on a slow line could
  // exceed; the low-speed pair is set instead.
  t.low_speed_bytes = 1024;
  t.low_speed_time = 30s;
  auto body = fetch(*client_, release.url, t, kMaxPackageBytes);
  if (!body) return Err(body.error());
  p.bytes = std::move(body->body);
  if (auto s = verify(key_, p.view(), p.signature); !s) return Err(s.error());
  return p;
}

Status Updater::install(const Package& package) const {
  // Package is a plain struct, so its bytes may have changed since download() checked them.
  if (auto s = verify(key_, package.view(), package.signature); !s) return s;
  return install_package(package.view(), config_.target);
}

}  // namespace morvink::updater
