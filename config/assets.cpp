/*
 * Serves front-end files out of records that hold one brotli stream each. A request URL is cut
 * down to its path, percent-decoded, turned into a key and searched for in a sorted index; a miss
 * goes through a fixed chain of fallbacks that ends at index.html. A stream is decompressed anew
 * on every successful key match and nothing is cached, so the table keeps the same state after
 * construction. The content type is picked last, because it depends on both the requested path and
 * the bytes that were found.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace morvink::config {

// The table keeps views, not copies: records_ and the paths in index_ point into the caller's
// storage, which has to outlive it. Pairs sort by path and then by position, so of two records
// with the same path the earlier one is found.
AssetTable::AssetTable(std::span<const AssetRecord> records, std::vector<std::string> script_digests)
    : records_(records), digests_(std::move(script_digests)) {
  index_.reserve(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) index_.emplace_back(records_[i].path, i);
  std::sort(index_.begin(), index_.end());
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  size_t avail_in = 0;
  const uint8_t* next_in = stream.data();
  size_t offset = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // Input is refilled only once the decoder has used up the last piece, since next_in and
    // avail_in carry its progress between rounds. A 10000-byte stream goes in as 4096, 4096 and
    // 1808 bytes.
    if (avail_in == 0 && offset < stream.size()) {
      size_t take = std::min<size_t>(4096, stream.size() - offset);
      next_in = stream.data() + offset;
      avail_in = take;
      offset += take;
    }
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder moves next_out past what it wrote, so this range is exactly the new output and
    // may be empty. Each round then starts again with the whole buffer free.
    out.insert(out.end(), buf, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (r == BROTLI_DECODER_RESULT_ERROR) break;
    // A truncated or empty stream ends here; without this test the loop would keep asking for
    // input that does not exist. When the decoder wants more output room instead, the loop simply
    // goes round again.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && offset >= stream.size()) break;
  }
  BrotliDecoderDestroyInstance(st);
  // Output gathered before an error or a premature end is dropped, so a caller gets the whole file
  // or nothing.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> AssetTable::lookup(std::string_view key) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  // lower_bound gives the first path not less than the key, which may be a different path or the
  // end, hence both tests.
  if (it == index_.end() || it->first != key) return std::nullopt;
  return brotli_decompress(records_[it->second].compressed);
}

// Visits in record order, not index order, and skips records that fail to decompress. The bytes
// passed to visit live only until that call returns.
void AssetTable::list_files(const std::function<void(std::string_view, const std::vector<uint8_t>&)>& visit) const {
  for (const auto& r : records_) {
    auto bytes = brotli_decompress(r.compressed);
    if (bytes) visit(r.path, *bytes);
  }
}

std::vector<std::string> AssetTable::page_script_digests(std::string_view) const { return digests_; }

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%2" at the end is copied as it stands,
    // as is "%zz". "%20" gives 2 * 16 + 0 = 32, a space. Decoded output is not scanned again:
    // "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// "/" + the path's parts joined with "/"; "." and ".." stay as "./" and
// "../" so they can never name a record.
std::string make_key(std::string_view path) {
  // "docs/../index.html" becomes "/docs/..//index.html": the slash added after the dots and the
  // one before the next part stand side by side.
  std::string key = "/";
  size_t start = 0;
  bool first = true;
  // The comparison includes the end so that a trailing slash yields a last empty part: "a/" gives
  // "/a/", and an empty path gives "/".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!first) key.push_back('/');
    if (part == "." || part == "..") {
      key.append(part);
      key.push_back('/');
    } else {
      key.append(part);
    }
    first = false;
    start = end + 1;
  }
  return key;
}

bool starts_with(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  if (b.size() < at + sig.size()) return false;
  return std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// The sv suffix keeps the full length of signatures with zero bytes; as plain C strings, those
// that begin with a zero would be empty and match everything.
std::optional<std::string> sniff(std::span<const uint8_t> b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  // RIFF is a container shared by WebP and WAV, so the form name at offset 8, after the size
  // field, has to tell them apart.
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(b, "\x00\x00\x01\x00"sv) && b.size() > 4 && b[4] != 0) return "image/vnd.microsoft.icon";
  if (starts_with(b, "wOFF"sv) || starts_with(b, "wOF2"sv)) return "application/font-woff";
  if (starts_with(b, "\x00\x01\x00\x00\x00"sv) || starts_with(b, "OTTO"sv) || starts_with(b, "true"sv))
    return "application/font-sfnt";
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WAVE"sv, 8)) return "audio/x-wav";
  if (starts_with(b, "ID3"sv)) return "audio/mpeg";
  // This catches MPEG audio without an ID3 tag: eleven set sync bits and a nonzero layer field. FF
  // FB passes (FB & 06 = 02), while FF F1, an AAC header, has layer 0 and does not.
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x06) != 0) return "audio/mpeg";
  if (starts_with(b, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, "fLaC"sv)) return "audio/flac";
  if (starts_with(b, "%PDF-"sv)) return "application/pdf";
  return std::nullopt;
}

std::string by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  // Without a dot the whole path is taken as the extension. Matching is case-sensitive, and
  // "x.d.ts" is looked up as "ts", which ends in the text/html default.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct E {
    std::string_view ext, type;
  };
  static const E table[] = {
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& e : table)
    if (e.ext == ext) return std::string(e.type);
  return "text/html";
}

}  // namespace

std::string asset_content_type(std::string_view path, std::span<const uint8_t> bytes) {
  // The name wins over the bytes here, so a path ending in ".svg" is never typed by a signature.
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".svg") return "image/svg+xml";
  if (auto t = sniff(bytes)) return *t;
  return by_extension(path);
}

AssetAnswer answer_asset_request(const AssetTable& table, std::string_view url,
                                 const std::function<void(const std::string&)>& log_debug) {
  // Keep only the path of a full address.
  std::string_view rest = url;
  if (auto s = rest.find("://"); s != std::string_view::npos) {
    rest = rest.substr(s + 3);
    auto slash = rest.find('/');
    // An address with a host but no slash has an empty path and so leads to index.html.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Decoding comes before make_key, so encoded dots and slashes are split and treated like plain
  // ones.
  std::string path = percent_decode(rest);
  if (path.empty()) {
    path = "index.html";
  } else if (path[0] == '/') {
    path.erase(0, 1);
  }
  // Content type follows the requested path, not the fallback.
  const std::string requested = path;

  // For "dj" the keys tried are "/dj", "/dj.html", "/dj/index.html" and "/index.html", in that
  // order. A record whose stream does not decompress counts as a miss too.
  std::optional<std::vector<uint8_t>> bytes = table.lookup(make_key(path));
  if (!bytes) {
    // Calling an empty std::function throws, and log_debug is empty by default.
    auto note = [&](const std::string& t) {
      if (log_debug) log_debug(t);
    };
    note("Asset `" + path + "` not found; fallback to " + path + ".html");
    bytes = table.lookup(make_key(path + ".html"));
    if (!bytes) {
      note("Asset `" + path + "` not found; fallback to " + path + "/index.html");
      bytes = table.lookup(make_key(path + "/index.html"));
    }
    if (!bytes) {
      note("Asset `" + path + "` not found; fallback to index.html");
      bytes = table.lookup(make_key("index.html"));
    }
  }
  AssetAnswer a;
  // Reached only when index.html itself yields nothing.
  if (!bytes) {
    a.status = 500;
    a.content_type = "text/plain";
    std::string msg = "asset not found: " + path;
    a.body.assign(msg.begin(), msg.end());
    return a;
  }
  // The type has to be worked out before the next line moves the bytes away.
  a.content_type = asset_content_type(requested, *bytes);
  a.body = std::move(*bytes);
  return a;
}

}  // namespace morvink::config
