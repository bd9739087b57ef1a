#include "stems/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "audio/engine.hpp"
#include "control/deck_track.hpp"
#include "control/song_copy.hpp"
#include "control/sources.hpp"
#include "library/records.hpp"
#include "platform/core/files.hpp"
#include "platform/core/song_memory.hpp"

namespace morvink::stems {

namespace fs = std::filesystem;

namespace {

void put_u32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

audio::TrackBuffer quantized(std::span<const float> samples, float peak, uint32_t rate) {
  DitherState dither;
  audio::TrackBuffer t;
  t.samples = quantize_to_i16(samples, peak, dither, QuantizeWork{deck_quantize_threads()});
  t.rate = rate;
  t.scale = peak * 0x1p-15f;
  return t;
}

// The byte length of the UTF-8 sequence led by `c` (1 for a stray byte).
size_t sequence_length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  return 1;
}

// The white space (Unicode's White_Space property) that starts at `i`, in bytes.
size_t white_space_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view w : kWide)
    if (s.substr(i).starts_with(w)) return w.size();
  return 0;
}

std::string trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size())
    if (size_t w = white_space_at(s, begin))
      begin += w;
    else
      break;
  size_t end = begin;  // one past the last character that is not white space
  for (size_t i = begin; i < s.size();) {
    if (size_t w = white_space_at(s, i)) {
      i += w;
      continue;
    }
    i += std::min(sequence_length(static_cast<unsigned char>(s[i])), s.size() - i);
    end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// Copies `bytes` to a new file at `path`; false (errno EEXIST) when the name is taken.
Status create_new_file(const fs::path& path, std::span<const uint8_t> bytes, bool& taken) {
  taken = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      taken = true;
      return {};
    }
    return Err(os_error(errno));
  }
  const bool written = write_all(fd, bytes.data(), bytes.size());
  const int e = errno;
  if (::close(fd) != 0 && written) return Err(os_error(errno));
  if (!written) return Err(os_error(e));
  return {};
}

}  // namespace

std::array<uint8_t, 44> stem_wav_header(size_t frames) {
  std::array<uint8_t, 44> h{};
  const auto data = static_cast<uint32_t>(frames * 8);
  uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_u32(p + 4, data + 36);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_u32(p + 16, 16);
  put_u16(p + 20, 3);
  put_u16(p + 22, 2);
  put_u32(p + 24, kStemRate);
  put_u32(p + 28, kStemRate * 8);
  put_u16(p + 32, 8);
  put_u16(p + 34, 32);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data);
  return h;
}

Status write_stem_wav(const fs::path& path, std::span<const float> left, std::span<const float> right) {
  const size_t frames = left.size();
  if (frames > kMaxStemFrames) return Err(kTooLongForStemFiles);
  return write_through_part(path, [&](int fd) {
    const auto header = stem_wav_header(frames);
    if (!write_all(fd, header.data(), header.size())) return false;
    constexpr size_t kBlock = 32768;  // frames per write
    std::vector<float> block(2 * std::min(frames, kBlock));
    for (size_t at = 0; at < frames; at += kBlock) {
      const size_t count = std::min(kBlock, frames - at);
      for (size_t i = 0; i < count; ++i) {
        block[2 * i] = left[at + i];  // little-endian floats, as this processor stores them
        block[2 * i + 1] = at + i < right.size() ? right[at + i] : 0.0f;
      }
      if (!write_all(fd, block.data(), count * 2 * sizeof(float))) return false;
    }
    return true;
  });
}

bool stem_files_present(const fs::path& dir) {
  std::error_code ec;
  for (const StemName& s : kStemNames)
    if (!fs::exists(dir / (std::string(s.name) + ".wav"), ec)) return false;
  return true;
}

audio::TrackBuffer stem_to_track_buffer(const audio::DecodedAudio& stem) {
  return quantized(stem.samples, deck_peak(stem.samples), stem.rate);
}

namespace {

// Builds a deck's stem set one stem at a time, in file order: each stem's
// interleaved samples become its buffer and are added into the mix, which
// is quantised as one track at the end.
class StemSetBuilder {
 public:
  void add(size_t k, std::span<const float> interleaved, uint32_t rate) {
    if (k == 0) rate_ = rate;
    if (mix_.size() < interleaved.size()) {
      // a longer stem: the mix grows with zeros, as a mix as long as the longest
      std::vector<float> grown = song_vector<float>(interleaved.size());
      std::copy(mix_.begin(), mix_.end(), grown.begin());
      mix_ = std::move(grown);
    }
    for (size_t j = 0; j < interleaved.size(); ++j) mix_[j] += interleaved[j];
    set_.stems.stems[k] =
        std::make_shared<const audio::TrackBuffer>(quantized(interleaved, deck_peak(interleaved), rate));
  }
  LoadedStems finish() {
    set_.mix = std::make_shared<const audio::TrackBuffer>(quantized(mix_, deck_peak(mix_), rate_));
    mix_ = {};
    return std::move(set_);
  }

 private:
  std::vector<float> mix_;
  uint32_t rate_ = 0;
  LoadedStems set_;
};

}  // namespace

Result<LoadedStems> read_stem_set(const fs::path& dir) {
  // The four files are read and decoded side by side; the first failure in
  // stem order is the answer.
  auto read_stem = [&dir](size_t k) -> Result<audio::DecodedAudio> {
    try {
      auto bytes = read_whole_file(dir / (std::string(kStemNames[k].name) + ".wav"));
      if (!bytes) return Err(bytes.error());
      return audio::decode_file_to_pcm(std::move(*bytes));
    } catch (const std::bad_alloc&) { return Err("not enough memory to separate this song"); }
  };
  std::array<std::optional<Result<audio::DecodedAudio>>, 4> results;
  {
    std::vector<std::thread> readers;
    for (size_t k = 1; k < kStemNames.size(); ++k) {
      try {
        readers.emplace_back([&, k] { results[k].emplace(read_stem(k)); });
      } catch (const std::system_error&) { break; }  // the rest on this thread
    }
    results[0].emplace(read_stem(0));
    for (auto& t : readers) t.join();
  }
  for (size_t k = 0; k < kStemNames.size(); ++k) {
    if (!results[k]) results[k].emplace(read_stem(k));
    if (!*results[k]) return Err(results[k]->error());
  }
  StemSetBuilder set;
  for (size_t k = 0; k < kStemNames.size(); ++k) {
    set.add(k, (**results[k]).samples, (**results[k]).rate);
    results[k].reset();
  }
  return set.finish();
}

Result<LoadedStems> write_stem_files(const fs::path& dir, SeparatedSources& sources,
                                     const std::function<void(size_t written)>& after_each) {
  const size_t frames = sources.sources[0][0].size();
  if (frames > kMaxStemFrames) return Err(kTooLongForStemFiles);
  StemSetBuilder set;
  std::vector<float> file;  // one stem as the file holds it: the header's 44 bytes, then the frames
  for (size_t k = 0; k < kStemNames.size(); ++k) {
    auto& source = sources.sources[kStemNames[k].source];
    if (file.empty()) file = song_vector<float>(kStemWavHeader / sizeof(float) + 2 * frames);
    const auto header = stem_wav_header(frames);
    std::memcpy(file.data(), header.data(), header.size());
    const std::span<float> samples(file.data() + kStemWavHeader / sizeof(float), 2 * frames);
    const auto& left = source[0];
    const auto& right = source[1];
    for (size_t i = 0; i < frames; ++i) {
      samples[2 * i] = left[i];  // little-endian floats, as this processor stores them
      samples[2 * i + 1] = i < right.size() ? right[i] : 0.0f;
    }
    source = {};
    auto written = write_through_part(dir / (std::string(kStemNames[k].name) + ".wav"),
                                      [&](int fd) { return write_all(fd, file.data(), file.size() * sizeof(float)); });
    if (!written) return Err(written.error());
    // The same samples the file gives back when it is read and decoded.
    set.add(k, samples, kStemRate);
    if (after_each) after_each(k + 1);
  }
  return set.finish();
}

Result<bool> put_stems_on_deck(AudioState& state, uint64_t deck, LoadedStems loaded, uint64_t load_generation) {
  auto engine = state.engine->lock();
  if (!engine) return Err(engine.error());
  // Deck loading installs under this lock too: a load that ended before it
  // has moved the generation, one that ends after it finds these stems and
  // clears them.
  if (state.load_generation[deck].load() != load_generation) return false;
  audio::cmd::UseStems command{loaded.mix, std::make_unique<audio::StemSet>(loaded.stems),
                               static_cast<audio::DeckIndex>(deck)};
  if (auto slots = state.loaded_stems.lock(); slots.ok()) slots->get()[deck] = std::move(loaded);
  if (auto pushed = audio::push_audio_command(**engine, std::move(command)); !pushed) return Err(pushed.error());
  return true;
}

Result<bool> load_stems_into_deck(AudioState& state, uint64_t deck, const fs::path& dir, uint64_t load_generation) {
  auto loaded = read_stem_set(dir);
  if (!loaded) return Err(loaded.error());
  return put_stems_on_deck(state, deck, std::move(*loaded), load_generation);
}

Result<StereoInput> to_planar_44100(std::span<const float> x, uint32_t rate) {
  if (rate == 0) return Err("no audio parameters");
  const double ratio = static_cast<double>(rate) / 44100.0;
  const double length = static_cast<double>(x.size() / 2) / ratio;
  const size_t n = length <= 0 ? 0 : static_cast<size_t>(length);
  StereoInput in;
  try {
    for (auto& ch : in.channels) ch = song_vector<float>(n);
  } catch (const std::bad_alloc&) { return Err("not enough memory to separate this song"); }
  const size_t len = x.size();
  for (size_t c = 0; c < 2; ++c) {
    float* out = in.channels[c].data();
    size_t i = 0;
    if (rate == 44100) {
      // p = i exactly and its fraction 0: the same sum, without the doubles,
      // for every frame whose next frame exists
      const size_t whole = len / 2 >= 1 ? std::min(n, len / 2 - 1) : 0;
      for (; i < whole; ++i) {
        const float a = x[2 * i + c], b = x[2 * i + 2 + c];
        out[i] = (b - a) * 0.0f + a;
      }
    }
    for (; i < n; ++i) {
      const double p = static_cast<double>(i) * ratio;
      const size_t k = static_cast<size_t>(p) * 2 + c;
      const float a = k < len ? x[k] : 0.0f;
      const float b = k + 2 < len ? x[k + 2] : a;
      out[i] = (b - a) * static_cast<float>(p - std::floor(p)) + a;
    }
  }
  return in;
}

std::string sanitize_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (size_t i = 0; i < title.size();) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      out += ' ';
      ++i;
      continue;
    }
    if (c == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
      out += ' ';
      i += 2;
      continue;
    }
    out += title[i];
    ++i;
  }
  return out;
}

Result<std::vector<std::string>> export_stems(library::Library& library, std::string_view track, const fs::path& dest,
                                              const std::vector<std::string>& parts, std::string_view title) {
  auto dir = library::stems_dir_by_track(library, track);
  if (!dir) return Err("these stems are no longer saved");
  // A name beginning with "." would hide the file: leading dots go like the
  // other characters a name cannot hold, and so does the white space after them.
  std::string clean = trim_white_space(sanitize_title(title));
  while (clean.starts_with('.')) clean = trim_white_space(std::string_view(clean).substr(1));
  std::vector<std::string> written;
  for (const std::string& part : parts) {
    const StemName* stem = nullptr;
    for (const StemName& s : kStemNames)
      if (s.name == part) stem = &s;
    if (!stem) continue;
    auto bytes = read_whole_file(*dir / (part + ".wav"));
    if (!bytes) return Err(bytes.error());
    const std::string base = clean + " (" + std::string(stem->label) + ")";
    for (uint64_t n = 1;; ++n) {
      const fs::path target = dest / (n == 1 ? base + ".wav" : base + " " + std::to_string(n) + ".wav");
      bool taken = false;
      if (auto made = create_new_file(target, *bytes, taken); !made) return Err(made.error());
      if (taken) continue;  // a file or folder of that name exists
      written.push_back(target.string());
      break;
    }
  }
  return written;
}

}  // namespace morvink::stems
