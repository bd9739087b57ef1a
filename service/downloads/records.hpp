// The downloads queue's records and everything about them outside memory:
// their JSON form (the queue file, the `downloads_list` answer and the
// `downloads` event carry the same), the record `downloads_add` receives,
// the queue file, the per-item file names in the downloads folder, and the
// small file steps the queue, the worker, the export and the local API share.
//
// Pure functions and file steps, [any] thread, no locks. Failures are texts:
// the JSON reader's messages for records; the system's text
// ("No such file or directory (os error 2)") for files.
//
// Per-item files, S = slug_id(id), N = S + ".mp3": N.part (bytes received),
// S.EXT (the finished song, EXT from its first bytes), N.art (the embedded
// cover) and N.art-type (its MIME type as plain text).
//
// The slug keeps an id made only of A-Z, a-z, 0-9 and "-"; any other id has
// each other character (counted as a Unicode character) made "_", followed
// by "_" and the first 16 hex digits of the SHA-256 of the id, so that two
// ids never share their files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/tags.hpp"
#include "platform/core/json.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"

namespace morvink::service {

enum class DownloadStatus { Pending, Downloading, Paused, Failed, Completed };

std::string_view status_text(DownloadStatus status);
// "pending" or "downloading".
inline bool is_active(DownloadStatus s) { return s == DownloadStatus::Pending || s == DownloadStatus::Downloading; }

struct Item {
  std::string id;
  std::string title;
  std::string artist;
  std::string source;  // a service path beginning "/api/"
  json::Value track;   // the interface's own object, members sorted by key at every depth
  DownloadStatus status = DownloadStatus::Pending;
  float progress = 0.0f;  // 0 to 1
  std::optional<std::string> error;
  bool has_art = false;
};

struct NewItem {
  std::string id;
  std::string title;
  std::string artist;
  std::string source;
  json::Value track;
};

// The compact object of the nine members in their order; `progress` as the
// shortest decimal of the 32-bit value (0.0, 0.25, 1.0), null when not finite.
json::Value item_to_json(const Item& item);
json::Value items_to_json(const std::vector<Item>& items);
// An object (members in any order, others skipped, a repeated key fails) or
// the positional array of eight or nine values.
Result<Item> read_item(const json::Value& v);
// An object or the positional array of exactly five values.
Result<NewItem> read_new_item(const json::Value& v);
// The whole queue file's text: one array of items, white space around it
// allowed; one unreadable record makes the whole text unreadable.
Result<std::vector<Item>> read_queue_text(std::string_view text);

// "<data>/downloads", created with its parents on every call.
Result<std::filesystem::path> downloads_dir(const AppPaths& paths);

std::string slug_id(std::string_view id);
std::string item_file_name(std::string_view id);  // slug + ".mp3"
std::filesystem::path partial_path(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path art_path(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path art_type_path(const std::filesystem::path& dir, std::string_view id);

inline constexpr std::array<std::string_view, 5> kDownloadExtensions = {"mp3", "m4a", "flac", "wav", "ogg"};

// The first of slug.mp3, .m4a, .flac, .wav, .ogg that exists in `dir`;
// slug.mp3 when none does.
std::filesystem::path downloaded_file_path(const std::filesystem::path& dir, std::string_view id);
// The first 12 bytes of a file, zeros where it has none. Never fails.
std::array<char, 12> read_file_header(const std::filesystem::path& file);
// "m4a", "ogg", "wav", "flac" or "mp3" by the first bytes.
std::string_view audio_extension_for_type(std::string_view first_bytes);
// The saved cover of a download in `dir`: the .art bytes and the .art-type
// text unchanged ("image/jpeg" when that cannot be read or is not UTF-8).
std::optional<library::CoverArt> downloaded_art(const std::filesystem::path& dir, std::string_view id);

// Writes the queue file: "queue.json.tmp", synced, renamed over
// "queue.json", the folder synced. A failure leaves the previous file.
Status write_queue_file(const std::filesystem::path& dir, const std::vector<Item>& items);
// The same with the list's text already made (`items_to_json(..).dump()`).
Status write_queue_text(const std::filesystem::path& dir, std::string_view text);

// The system's text of errno `e`: "TEXT (os error E)".
std::string os_error_text(int e);

}  // namespace morvink::service
