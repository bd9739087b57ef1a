// The requests answered from this computer: stored analysis, cover art and
// finished downloads; and the audio type of a song from its first bytes.
//
// They run inside the request's task on a pool thread ([any] thread,
// blocking: library queries and file reads) and keep no state. None of
// their failures is logged; failures are answers: 404 "no picture",
// 404 "gone", 500 "read failed".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/json.hpp"
#include "service/api_types.hpp"

namespace morvink::service {

// "audio/mp4" ("ftyp" at 4), "audio/ogg", "audio/wav", "audio/flac" by the
// first four bytes, else "audio/mpeg". Needs at least 8 bytes.
std::string_view sniff_audio_type(std::string_view first_bytes);

// The outcome of the stored-analysis route for every "id=" of a query.
struct StoredAnalysis {
  // Set when the request is answered here (every id has a stored record).
  std::optional<ApiAnswer> answer;
  // The stored records found, by id (in order of the query), when some ids
  // have none: the request is forwarded and these are added to the answer.
  json::Members found;
};

// The ids of a query's "id=" segments, in order, each once; "%3A" and "%3a"
// become ":", nothing else is decoded.
std::vector<std::string> analysis_query_ids(std::string_view query);
StoredAnalysis get_playback_analysis(const ApiContext& ctx, std::string_view query);
// The "tracks" answer for the given records (status 200, JSON).
ApiAnswer stored_analysis_answer(const json::Members& records);
// Adds `records` to the "tracks" object of a 2xx JSON answer of the service;
// an answer that has none is replaced by the records alone.
ApiAnswer add_stored_analysis(ApiAnswer forwarded, const json::Members& records);

// `rest` is the path after "/api/local-art/".
ApiAnswer serve_local_art(const ApiContext& ctx, std::string_view rest);

// `range` is the request's range value, when it had a usable one.
ApiAnswer serve_local_audio(const std::filesystem::path& file, std::optional<std::string_view> range);

// What serve_local_audio answers of a file of `size` bytes: a partial span
// for a usable range ("bytes=START-[END]", START within the file), else the
// whole file.
struct LocalAudioSpan {
  uint64_t start = 0, end = 0;  // inclusive
  bool partial = false;
};
LocalAudioSpan local_audio_span(uint64_t size, std::optional<std::string_view> range);
// The type of an open file by its first 12 bytes ("audio/mpeg" when shorter).
std::string local_audio_type(int fd);
// Status (206 or 200), content type, accept-ranges and, when partial,
// content-range; not the length.
void set_local_audio_headers(ApiAnswer& a, const LocalAudioSpan& span, const std::string& type, uint64_t size);

// A status and text body, no headers.
ApiAnswer text_answer(uint16_t status, std::string_view text);

// Digits only (an optional leading "+"), not empty, fits 64 bits unsigned.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);
// Visible ASCII (32..126) and tabs only.
bool is_visible_ascii(std::string_view text);

}  // namespace morvink::service
