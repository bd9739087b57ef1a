// Text and path helpers shared by the library: lossy UTF-8, Unicode
// white-space trimming, the parts of a path name, the audio extensions and
// the order in which a scan handles its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvink::library {

// `bytes` as valid UTF-8: every ill-formed sequence becomes U+FFFD (one per
// maximal ill-formed subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view utf8);
// The first `count` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view utf8, size_t count);

// The last name component of a path, as the bytes of the path hold it:
// trailing separators and "." components do not count; nothing for a root,
// an empty path or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path);
// The extension of a name: the part after its last "."; nothing when the
// name has no "." or its only "." is its first character.
std::optional<std::string_view> name_extension(std::string_view name);
// The file stem of a path for the fallback title: the last component without
// its last extension; ".." stays whole; "" without a last component.
std::string file_stem(std::string_view path);

// True for the nine extensions the library keeps, compared after folding
// the letters A to Z.
bool is_audio_extension(std::string_view ext);
// True when the path's last component carries an audio extension.
bool has_audio_extension(std::string_view path);

// `dir` joined with `name`, with one separator between them.
std::string join_path(std::string_view dir, std::string_view name);

// The order of scanned paths: component by component, each name compared
// byte by byte, a name before any longer name it begins with.
bool path_order_less(std::string_view a, std::string_view b);

// Whole seconds since 1970-01-01 UTC from the system clock, 0 before it.
int64_t unix_now();

}  // namespace morvink::library
