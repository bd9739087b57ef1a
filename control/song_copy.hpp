// The saved copy of the song on a deck, from which a later stem separation
// reads the song again: one file per song in the song-copies folder, named
// by a hash of the song's bytes, so loading the same song twice writes it
// once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// SipHash-1-3 with both keys 0 over (byte length as 64-bit little-endian,
// hashed prefix length likewise, the first min(length, 65536) bytes).
uint64_t song_copy_hash(std::span<const uint8_t> bytes);

// 16 lower-case hex digits of the hash followed by ".audio".
std::string song_copy_name(std::span<const uint8_t> bytes);

// Writes `bytes` to `file` through a ".part" file of this writer's own (the
// final name, the process id and a counter, then ".part"), renamed over
// `file` once complete, so two writers of one name never share a partial
// file. The partial file is removed on failure. Failures: the system's text
// ("No such file or directory (os error 2)"). [any]
Status write_through_part(const std::filesystem::path& file, std::span<const uint8_t> bytes);
// The same with the content from `write`, which writes it all to the open
// descriptor and answers false with errno set on failure.
Status write_through_part(const std::filesystem::path& file, const std::function<bool(int fd)>& write);

// Keeps the bytes as `paths.song_copies() / song_copy_name(bytes)`: creates
// the folder when missing, writes the file through a ".part" file renamed
// into place unless the file is already there, and gives its path. Nothing
// when the folder is unknown or cannot be made, or the write fails.
std::optional<std::filesystem::path> cache_deck_audio(const AppPaths& paths, std::span<const uint8_t> bytes);

}  // namespace morvink
