// The stem files of a separated song and their way onto a deck: the WAV
// writer (stereo 32-bit float at 44,100 Hz), the decoded stems back into
// 16-bit deck buffers with the stem mix, the conversion of a decoded song to
// planar 44,100 Hz, and the export copies under readable names.
//
// Threads: [any]; the routines hold no lock of their own. load_stems_into_deck
// takes the engine lock, and under it (one at a time) the pending-stems slot
// of AudioState, as deck loading does: the deck's load generation is checked
// under the engine lock, so a load that ends meanwhile is never given this
// song's stems.
//
// Failure texts: the system's text of a file ("No such file or directory (os
// error 2)"), the decoder's texts, "the song is too long for stem files" (a
// WAV's 32-bit sizes hold at most 536,870,907 frames), "not enough memory
// to separate this song", "no audio parameters" (a decoded rate of 0),
// "these stems are no longer saved", "poisoned lock: another task failed
// inside", "audio command queue full".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/buffers.hpp"
#include "audio/decode/decode.hpp"
#include "control/audio_state.hpp"
#include "library/library.hpp"
#include "platform/core/result.hpp"
#include "stems/engine.hpp"

namespace morvink::stems {

// The stem files in the order they are written and loaded, with the engine
// source each one comes from and its label in exported names.
struct StemName {
  std::string_view name;  // the file is name + ".wav"
  size_t source;          // index into SeparatedSources
  std::string_view label;
};
inline constexpr std::array<StemName, 4> kStemNames{{
    {"vocals", 3, "Vocal"},
    {"drums", 0, "Drums"},
    {"bass", 1, "Bass"},
    {"other", 2, "Melody"},
}};

// The most frames a stem file can describe: data size + 36 within 32 bits.
inline constexpr size_t kMaxStemFrames = 536870907;
inline constexpr const char* kTooLongForStemFiles = "the song is too long for stem files";
inline constexpr size_t kStemWavHeader = 44;

// The 44-byte header of a stem file of `frames` frames (at most
// kMaxStemFrames).
std::array<uint8_t, 44> stem_wav_header(size_t frames);

// Writes the stem file at `path`: the header, then per frame the left and
// the right sample, through a ".part" file of its own
// (control/song_copy.hpp write_through_part), a block of frames at a time.
Status write_stem_wav(const std::filesystem::path& path, std::span<const float> left, std::span<const float> right);

// True when the folder holds all four stem files.
bool stem_files_present(const std::filesystem::path& dir);

// One decoded stem as a deck buffer: peak = deck_peak, quantize_to_i16 from
// the dither's start, scale = peak x 2^-15.
audio::TrackBuffer stem_to_track_buffer(const audio::DecodedAudio& stem);

// Reads and decodes the four stem files of `dir` and builds the stem mix and
// the stem buffers from them.
Result<LoadedStems> read_stem_set(const std::filesystem::path& dir);

// Writes the four stem files of a separation into `dir` (in kStemNames
// order, each through its ".part" file) and builds from the same samples
// the stem set that read_stem_set would make of those files, bit for bit,
// without reading them back. Each source is freed once its file is written;
// `after_each` is told how many files are written so far. The first failure
// is the answer (the files written before it stay).
Result<LoadedStems> write_stem_files(const std::filesystem::path& dir, SeparatedSources& sources,
                                     const std::function<void(size_t written)>& after_each = {});

// Under the engine lock, while the deck's load generation still equals
// `load_generation`, fills the deck's pending-stems slot with `stems` and
// pushes the stems command. Answers false (nothing changed) when the deck
// has loaded another song.
Result<bool> put_stems_on_deck(AudioState& state, uint64_t deck, LoadedStems stems, uint64_t load_generation);

// read_stem_set, then put_stems_on_deck.
Result<bool> load_stems_into_deck(AudioState& state, uint64_t deck, const std::filesystem::path& dir,
                                  uint64_t load_generation);

// Interleaved stereo at `rate` to planar 44,100 Hz (linear interpolation).
Result<StereoInput> to_planar_44100(std::span<const float> samples, uint32_t rate);

// Every `/ \ : * ? " < > |`, control character below U+0020 and character
// U+007F ... U+009F becomes a space.
std::string sanitize_title(std::string_view title);

// The export: copies the chosen stems of `track` into `dest` under
// "{title} ({label}).wav", or with " 2", " 3", ... before ".wav" where the
// name is taken; the title is sanitised and trimmed, and its leading dots
// dropped, so that no copy is a hidden file. A copy never replaces a file: a name taken while the copy
// is made moves on to the next number. Answers the written paths.
Result<std::vector<std::string>> export_stems(library::Library& library, std::string_view track,
                                              const std::filesystem::path& dest, const std::vector<std::string>& parts,
                                              std::string_view title);

}  // namespace morvink::stems
