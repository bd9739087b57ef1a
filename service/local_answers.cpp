/*
 * Answers requests from the library, the downloads and local files, and completes a forwarded
 * analysis answer with what is stored here. For analysis, the query is split into ids and each is
 * looked up: a full set is answered at once, while a partial one is returned so that the caller
 * can forward the request and pass the answer and the records to add_stored_analysis. For audio,
 * the range first becomes an inclusive span, from which the status, the range header and the
 * length are derived.
 */
#include "service/local_answers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>

#include "library/records.hpp"
#include "platform/core/files.hpp"
#include "service/json_text.hpp"

namespace morvink::service {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from`
  // cannot be replaced again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool is_json_type(const std::string* type) {
  return type && is_visible_ascii(*type) && type->find("json") != std::string::npos;
}

}  // namespace

std::string_view sniff_audio_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return "audio/mp4";
  const std::string_view head = b.substr(0, 4);
  if (head == "OggS") return "audio/ogg";
  if (head == "RIFF") return "audio/wav";
  if (head == "fLaC") return "audio/flac";
  return "audio/mpeg";
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  // from_chars takes no leading plus sign, so it is removed first; a lone "+" then counts as
  // empty. The end check below refuses trailing characters, as in "12a".
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

ApiAnswer text_answer(uint16_t status, std::string_view text) {
  ApiAnswer a;
  a.status = status;
  a.body = std::string(text);
  return a;
}

std::vector<std::string> analysis_query_ids(std::string_view query) {
  std::vector<std::string> ids;
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view segment = query.substr(0, amp);
    if (segment.size() > 2 && segment.starts_with("id=")) {
      // Both spellings of the escape lead to the same id, so "id=a%3Ab&id=a%3ab" yields the single
      // id "a:b".
      std::string id = replace_all(replace_all(std::string(segment.substr(3)), "%3A", ":"), "%3a", ":");
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return ids;
}

ApiAnswer stored_analysis_answer(const json::Members& records) {
  ApiAnswer a;
  a.set_header("content-type", "application/json");
  // Written around the records in place: no copy of them into a new object.
  a.body = "{\"tracks\":";
  write_sorted_members(a.body, records);
  a.body.push_back('}');
  return a;
}

StoredAnalysis get_playback_analysis(const ApiContext& ctx, std::string_view query) {
  StoredAnalysis out;
  const auto ids = analysis_query_ids(query);
  if (ids.empty() || !ctx.library) return out;
  for (const auto& id : ids)
    if (auto record = library::analysis_json_by_track(*ctx.library, id)) out.found.emplace_back(id, std::move(*record));
  // The ids are distinct, so equal counts mean that each one was found.
  if (!out.found.empty() && out.found.size() == ids.size()) {
    out.answer = stored_analysis_answer(out.found);
    out.found.clear();
  }
  return out;
}

ApiAnswer add_stored_analysis(ApiAnswer forwarded, const json::Members& records) {
  if (forwarded.status >= 200 && forwarded.status <= 299 && is_json_type(forwarded.header("content-type"))) {
    if (auto value = json::parse(forwarded.body); value && value->is_object()) {
      if (json::Value* tracks = value->find("tracks"); tracks && tracks->is_object()) {
        for (const auto& [id, record] : records) tracks->set(id, record);
        forwarded.body = sorted_json(*value);
        // The body has just been rewritten, so the length the service announced no longer fits it.
        forwarded.remove_header("content-length");
        return forwarded;
      }
    }
  }
  return stored_analysis_answer(records);
}

ApiAnswer serve_local_art(const ApiContext& ctx, std::string_view rest) {
  const std::string id = replace_all(std::string(rest), "%3A", ":");
  std::optional<library::CoverArt> picture;
  if (id.starts_with("local:")) {
    if (ctx.library) picture = library::local_cover_art(*ctx.library, id, ctx.probe_art);
  } else if (ctx.downloads.art) {
    picture = ctx.downloads.art(id);
  }
  if (!picture) return text_answer(404, "no picture");
  ApiAnswer a;
  a.body.assign(picture->bytes.begin(), picture->bytes.end());
  // A type with other bytes, a line break for instance, would break the header block; the picture
  // then goes out without a type.
  if (is_visible_ascii(picture->mime)) a.set_header("content-type", picture->mime);
  return a;
}

ApiAnswer serve_local_audio(const std::filesystem::path& file, std::optional<std::string_view> range) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return text_answer(404, "gone");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const LocalAudioSpan span = local_audio_span(size, range);
  ApiAnswer a;
  // Both ends are inclusive: 200 to 299 is 100 bytes. An empty file still has the span 0 to 0, so
  // one byte is asked for and the read fails into the 500 below.
  a.body.resize(static_cast<size_t>(span.end - span.start + 1));
  if (!read_exact_at(fd, span.start, a.body.data(), a.body.size())) {
    ::close(fd);
    return text_answer(500, "read failed");
  }
  // The type comes from the start of the file, not of the span, so a seek reports the same type as
  // the whole song.
  const std::string type = local_audio_type(fd);
  ::close(fd);
  set_local_audio_headers(a, span, type, size);
  a.set_header("content-length", std::to_string(a.body.size()));
  return a;
}

LocalAudioSpan local_audio_span(uint64_t size, std::optional<std::string_view> range) {
  const uint64_t last = size == 0 ? 0 : size - 1;
  LocalAudioSpan span{0, last, false};
  if (!range || range->size() < 6 || !range->starts_with("bytes=")) return span;
  const std::string_view bounds = range->substr(6);
  const size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return span;
  // For 1000 bytes, "bytes=200-" gives 200 to 999 and "bytes=900-5000" is cut to 900 to 999.
  // "bytes=-500" has no start and gives the whole file, as does "bytes=1000-", whose start lies
  // behind the last byte.
  auto s = parse_decimal_u64(bounds.substr(0, dash));
  if (!s) return span;
  uint64_t e = last;
  if (auto given = parse_decimal_u64(bounds.substr(dash + 1))) e = std::min(*given, last);
  if (*s <= e) span = {*s, e, true};
  return span;
}

std::string local_audio_type(int fd) {
  char first[12];
  return std::string(read_exact_at(fd, 0, first, sizeof first) ? sniff_audio_type({first, sizeof first})
                                                               : "audio/mpeg");
}

void set_local_audio_headers(ApiAnswer& a, const LocalAudioSpan& span, const std::string& type, uint64_t size) {
  a.status = span.partial ? 206 : 200;
  a.set_header("content-type", type);
  a.set_header("accept-ranges", "bytes");
  if (span.partial)
    a.set_header("content-range",
                 "bytes " + std::to_string(span.start) + "-" + std::to_string(span.end) + "/" + std::to_string(size));
}

}  // namespace morvink::service
