// Writes tags and pictures into test files with TagLib itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvink::library::testing {

enum class TagKind { Id3v2, Ape, Id3v1, Xiph, Mp4, RiffInfo };

struct Fields {
  std::optional<std::string> title{}, artist{}, album{}, album_artist{};
};

// Adds (or replaces the fields of) one tag of `kind` to the file. Id3v2, Ape
// and Id3v1 go to MP3 files (Id3v2 also to WAV, AIFF and FLAC), Xiph to FLAC,
// Ogg Vorbis and Opus, Mp4 to M4A, RiffInfo to WAV.
void write_tag(const std::filesystem::path& p, TagKind kind, const Fields& f);

struct Picture {
  int type = 3;  // ID3v2 picture type: 3 front cover, 4 back cover
  std::string mime;
  std::string bytes;
};
// Appends a picture in the file's own way: APIC frames for MP3, WAV and
// AIFF, picture blocks for FLAC, METADATA_BLOCK_PICTURE for Ogg, covr for M4A
// (the MIME type picks its format), an APE cover item with `kind` Ape.
void add_picture(const std::filesystem::path& p, const Picture& pic, std::optional<TagKind> kind = std::nullopt);

}  // namespace morvink::library::testing
