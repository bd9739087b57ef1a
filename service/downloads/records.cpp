/*
 * Turns queue items into JSON and back, maps song ids to file names, tells audio types by their
 * first bytes and replaces the queue file in one step. What `items_to_json` writes is what
 * `read_queue_text` reads at the next start, so field names and status texts must agree on both
 * sides. The song, partial and cover paths are all built from `slug_id`, which makes its result
 * part of the layout on disk. The functions keep no state and take no lock.
 */
#include "service/downloads/records.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/core/args.hpp"
#include "platform/core/files.hpp"
#include "platform/core/records.hpp"
#include "service/json_text.hpp"

namespace morvink::service {

namespace fs = std::filesystem;

namespace {

// Indexed by the numeric value of `DownloadStatus` in `status_text` and cast back from the index
// in `read_item`, so the order here must be the enum's.
constexpr std::array<std::string_view, 5> kStatusTexts = {"pending", "downloading", "paused", "failed", "completed"};

std::string unknown_status(const json::Value& v) {
  std::string out = "unknown variant `" + v.as_string() + "`, expected one of ";
  for (size_t i = 0; i < kStatusTexts.size(); ++i) out += (i ? ", `" : "`") + std::string(kStatusTexts[i]) + "`";
  return out;
}

// A field reader that stores into `slot` with `decode`.
template <class T, class F>
std::function<std::string(const json::Value&)> into(T& slot, F decode) {
  // Holds a reference to `slot`, so the field list must not be used after the record it fills is
  // gone. An empty text means success; when decoding fails the slot keeps its value.
  return [&slot, decode](const json::Value& v) -> std::string {
    auto r = decode(v);
    if (!r) return r.error();
    slot = std::move(r).value();
    return {};
  };
}

// The track kept as its sorted form: members by key at every depth, the
// last of a repeated key.
Result<json::Value> sorted_track(const json::Value& v) { return json::parse(sorted_json(v)); }

constexpr RecordOptions kStrict{.members_as_written = true, .fewer_elements = true};

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // For "é", the bytes C3 A9: C3 >> 5 is 6, so n is 2; the mask 0x7f >> 2 leaves 3, and (3 << 6)
    // | 0x29 gives 0xe9.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // The least code point for each length, indexed by that length: C0 80 decodes to 0, below
    // 0x80, and is refused as overlong. Surrogates and values past 0x10ffff are refused too.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

}  // namespace

std::string os_error_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

std::string_view status_text(DownloadStatus status) { return kStatusTexts[static_cast<size_t>(status)]; }

json::Value item_to_json(const Item& item) {
  json::Value progress;
  // JSON has no NaN or infinity, so such a progress stays null.
  if (std::isfinite(item.progress)) {
    // Widened directly, 0.1f would become 0.10000000149011612; printing the float and reading that
    // text back as a double gives 0.1.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, item.progress);
    *r.ptr = '\0';
    progress = json::Value(std::strtod(buf, nullptr));  // the float's shortest digits, kept by the writer
  }
  return json::Value::object({{"id", item.id},
                              {"title", item.title},
                              {"artist", item.artist},
                              {"source", item.source},
                              {"track", item.track},
                              {"status", status_text(item.status)},
                              {"progress", std::move(progress)},
                              {"error", item.error ? json::Value(*item.error) : json::Value()},
                              {"has_art", item.has_art}});
}

json::Value items_to_json(const std::vector<Item>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const Item& item : items) a.push_back(item_to_json(item));
  return json::Value::array(std::move(a));
}

Result<Item> read_item(const json::Value& v) {
  Item item;
  auto status = [](const json::Value& x) -> Result<DownloadStatus> {
    if (!x.is_string()) return Err(args::invalid_type(x, "variant identifier"));
    for (size_t i = 0; i < kStatusTexts.size(); ++i)
      if (x.as_string() == kStatusTexts[i]) return static_cast<DownloadStatus>(i);
    return Err(unknown_status(x));
  };
  std::vector<RecordField> fields = {
      {"id", true, into(item.id, args::to_string)},          {"title", true, into(item.title, args::to_string)},
      {"artist", true, into(item.artist, args::to_string)},  {"source", true, into(item.source, args::to_string)},
      {"track", true, into(item.track, sorted_track)},       {"status", true, into(item.status, status)},
      {"progress", true, into(item.progress, args::to_f32)}, {"error", false, into(item.error, args::to_string)},
      {"has_art", false, into(item.has_art, args::to_bool)},
  };
  // Positionally only `has_art` may be left off.
  if (v.is_array() && v.as_array().size() < 8)
    return Err("invalid length " + std::to_string(v.as_array().size()) + ", expected struct Item with 9 elements");
  std::string e = read_record(v, "Item", fields, kStrict);
  if (!e.empty()) return Err(e);
  return item;
}

Result<NewItem> read_new_item(const json::Value& v) {
  NewItem item;
  std::vector<RecordField> fields = {
      {"id", true, into(item.id, args::to_string)},         {"title", true, into(item.title, args::to_string)},
      {"artist", true, into(item.artist, args::to_string)}, {"source", true, into(item.source, args::to_string)},
      {"track", true, into(item.track, sorted_track)},
  };
  std::string e = read_record(v, "NewItem", fields, kStrict);
  if (!e.empty()) return Err(e);
  return item;
}

Result<std::vector<Item>> read_queue_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(parsed.error());
  return args::to_list(*parsed, read_item);
}

Result<fs::path> downloads_dir(const AppPaths& paths) {
  if (paths.data.empty()) return Err("unknown path");
  fs::path dir = paths.downloads();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(os_error_text(ec.value()));
  return dir;
}

// An id of ASCII letters, digits and "-" is kept as it is. Otherwise each other character becomes
// "_", and "_" with the first 8 digest bytes as 16 hex digits is added: "a/b" and "a:b" both begin
// "a_b_" but differ in the digest. A plain id holds no "_", so it cannot equal a hashed one. No
// slash or dot gets through, which keeps the path inside the folder.
std::string slug_id(std::string_view id) {
  std::string out;
  bool plain = true;
  for (size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    plain = false;
    out.push_back('_');
    // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
    ++i;
    while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xc0) == 0x80) ++i;
  }
  if (plain) return out;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('_');
  for (size_t i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// The side files keep ".mp3" in their names (x.mp3.part, x.mp3.art) whatever the song's type, so
// they are still found after the audio is renamed to x.ogg.
std::string item_file_name(std::string_view id) { return slug_id(id) + ".mp3"; }

fs::path partial_path(const fs::path& dir, std::string_view id) { return dir / (item_file_name(id) + ".part"); }
fs::path art_path(const fs::path& dir, std::string_view id) { return dir / (item_file_name(id) + ".art"); }
fs::path art_type_path(const fs::path& dir, std::string_view id) { return dir / (item_file_name(id) + ".art-type"); }

// Returns the first known extension for which a file exists. The ".mp3" fallback may name a file
// that is not there, so callers check for it or let the next step fail.
fs::path downloaded_file_path(const fs::path& dir, std::string_view id) {
  const std::string base = slug_id(id);
  for (std::string_view ext : kDownloadExtensions) {
    fs::path candidate = dir / (base + "." + std::string(ext));
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return dir / (base + ".mp3");
}

std::array<char, 12> read_file_header(const fs::path& file) {
  // Zeroed at first: a file that cannot be opened yields twelve zeros, which
  // `audio_extension_for_type` takes for mp3, and a short one is padded with them.
  std::array<char, 12> head{};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  ssize_t n;
  do n = ::read(fd, head.data(), head.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return head;
}

std::string_view audio_extension_for_type(std::string_view b) {
  // In an MP4 file a four-byte box size comes before "ftyp", hence offset 4; the other marks stand
  // at the very start.
  if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return "m4a";
  if (b.size() >= 4) {
    const std::string_view magic = b.substr(0, 4);
    if (magic == "OggS") return "ogg";
    if (magic == "RIFF") return "wav";
    if (magic == "fLaC") return "flac";
  }
  return "mp3";
}

std::optional<library::CoverArt> downloaded_art(const fs::path& dir, std::string_view id) {
  auto bytes = read_whole(art_path(dir, id));
  if (!bytes) return std::nullopt;
  auto type = read_whole(art_type_path(dir, id));
  library::CoverArt art;
  art.mime = type && valid_utf8(*type) ? std::move(*type) : "image/jpeg";
  art.bytes.assign(bytes->begin(), bytes->end());
  return art;
}

Status write_queue_file(const fs::path& dir, const std::vector<Item>& items) {
  return write_queue_text(dir, items_to_json(items).dump());
}

Status write_queue_text(const fs::path& dir, std::string_view text) {
  // In the same folder, because a rename replaces its target in one step within one file system.
  // The name is fixed, so two writers must not overlap: the publishing thread writes alone, and
  // after its end `mark_published` writes under `publish_mutex`.
  const fs::path tmp = dir / "queue.json.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(os_error_text(errno));
  // A write that fails (a full disk) or a move that fails leaves no
  // temporary file behind; "queue.json" stays as it was.
  auto fail = [&tmp](int e) -> Status {
    ::unlink(tmp.c_str());
    return Err(os_error_text(e));
  };
  // Synced before the rename, or a crash could leave "queue.json" naming data that had not reached
  // the disk.
  bool written = write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  // Saved before `close`, which may change it; a failed close counts as the error only when the
  // write had succeeded.
  int e = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    e = errno;
  }
  if (!written) return fail(e);
  if (::rename(tmp.c_str(), (dir / "queue.json").c_str()) != 0) return fail(errno);
  sync_folder(dir);
  return {};
}

}  // namespace morvink::service
