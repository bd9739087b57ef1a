/*
 * Finds a local audio file from its stored path text and reads its title, artist, album, duration
 * and cover picture. PathTextResolver turns text that lost bytes to U+FFFD back into a real path.
 * open_track_file then picks a TagLib reader, inspect lists the file's tags in order of preference
 * with a duration, and the field and picture readers walk that list. Where TagLib finds no audio
 * stream, FFmpeg is asked for the track's details instead. The listed tags point into the open
 * reader, so the TrackFile has to outlive them.
 */
#include "library/tags.hpp"

#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/oggflacfile.h>
#include <taglib/oggpageheader.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xingheader.h>
#include <taglib/xiphcomment.h>

#include "library/text.hpp"
#include "platform/core/ffmpeg_log.hpp"
#include "platform/core/ffmpeg_memory.hpp"
#include "platform/core/files.hpp"
#include "platform/tags/pictures.hpp"

namespace morvink::library {

// Builds the id from the first 10 bytes of the SHA-256 of the path text, written as 20 hex digits
// after "local:". The same text gives the same id, and a file under a changed path gets a new one.
std::string local_track_id(std::string_view path_text) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Hashing needs no random source, so a failed start changes nothing here.
    if (sodium_init() < 0) return;
  });
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(path_text.data()), path_text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "local:";
  for (int i = 0; i < 10; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0x0F]);
  }
  return id;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Paths that read the same at most, before the resolver gives up.
constexpr size_t kMaxCandidates = 64;

}  // namespace

// Lists the entries of a folder whose readable text holds U+FFFD, as pairs of that text and the
// raw name. The result is remembered per folder, so later changes on disk are not seen by the same
// resolver.
const std::vector<std::pair<std::string, std::string>>& PathTextResolver::odd_names(const std::string& folder) {
  // The entry is made before the folder is read, so a folder that cannot be opened is remembered
  // as empty and not tried again.
  auto [it, fresh] = listings_.try_emplace(folder);
  if (!fresh) return it->second;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string text = lossy_utf8(name);
      if (text.find(kReplacement) != std::string::npos) it->second.emplace_back(std::move(text), name);
    }
    ::closedir(dir);
  }
  return it->second;
}

// Rebuilds the raw path by matching each damaged part against the names really on disk. The text
// comes back unchanged when it needs no repair, when nothing matches, when too many paths match,
// or when the matches are different files.
std::string PathTextResolver::resolve(const std::string& text) {
  if (text.find(kReplacement) == std::string::npos) return text;
  struct stat st {};
  // U+FFFD can be a true part of a name, so a path that exists as written wins. lstat lets a link
  // count even when its target is gone.
  if (::lstat(text.c_str(), &st) == 0) return text;
  // Candidates grow part by part; only the parts holding U+FFFD branch.
  std::vector<std::string> candidates{""};
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = text.find('/', start);
    std::string_view part = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    std::vector<std::string> next;
    for (const std::string& c : candidates) {
      std::string prefix = first ? c : c + "/";
      if (part.find(kReplacement) == std::string_view::npos) {
        next.push_back(prefix.append(part));
        continue;
      }
      // A first part without a leading slash is relative to the working directory; an empty
      // candidate later on stands for the root.
      const std::string folder = first ? "." : c.empty() ? "/" : c;
      for (const auto& [name_text, name] : odd_names(folder))
        if (name_text == part) next.push_back(prefix + name);
    }
    // Checked after every part, so the candidates cannot multiply from one folder level to the
    // next.
    if (next.empty() || next.size() > kMaxCandidates) return text;
    candidates = std::move(next);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string* found = nullptr;
  std::pair<dev_t, ino_t> identity{};
  for (const std::string& c : candidates) {
    // stat follows links, so the identity below is that of the target; directories and vanished
    // paths are passed over.
    if (::stat(c.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (!found) {
      found = &c;
      identity = id;
    } else if (id != identity) {
      // Two different files read the same, and choosing one could play the wrong track. Links to
      // one file share device and inode and do not count as a clash.
      return text;
    }
  }
  return found ? *found : text;
}

// The resolver and its folder listings last for this one call, so each call sees the disk afresh.
std::string track_file_path(const std::string& text) { return PathTextResolver().resolve(text); }

namespace {

// The values index the key tables in tag_item, so the order here and there must stay the same.
enum class Field { Title, Artist, Album };

// One tag of a file, in the order the tags are consulted.
struct TagRef {
  // The kind decides which class `tag` is cast to without a check, so it must name the tag's real
  // type.
  enum Kind { Id3v2, Ape, Id3v1, Xiph, Mp4, Info, Generic } kind;
  // Belongs to the TagLib file it came from and is valid only while that file is open.
  TagLib::Tag* tag;
};

std::string utf8(const TagLib::String& s) { return lossy_utf8(s.to8Bit(true)); }

std::string joined(const TagLib::StringList& values) {
  std::string out;
  for (const auto& v : values) {
    // {"A", "B"} gives "A; B"; empty values at the start add no separator.
    if (!out.empty()) out += "; ";
    out += utf8(v);
  }
  return out;
}

// The first item of a field in one tag, when it holds text.
std::optional<std::string> tag_item(const TagRef& t, Field f) {
  switch (t.kind) {
    case TagRef::Id3v2: {
      static const char* const kIds[] = {"TIT2", "TPE1", "TALB"};
      const auto& frames = static_cast<TagLib::ID3v2::Tag*>(t.tag)->frameListMap()[kIds[static_cast<int>(f)]];
      if (frames.isEmpty()) return std::nullopt;
      // Only the first frame with the id is read, though that one frame may hold several values.
      if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front()))
        return joined(text->fieldList());
      return utf8(frames.front()->toString());
    }
    case TagRef::Ape: {
      static const char* const kKeys[] = {"TITLE", "ARTIST", "ALBUM"};
      const auto& items = static_cast<TagLib::APE::Tag*>(t.tag)->itemListMap();
      auto it = items.find(kKeys[static_cast<int>(f)]);
      // APE items can also hold binary data or a locator, which are not readable as a field.
      if (it == items.end() || it->second.type() != TagLib::APE::Item::Text) return std::nullopt;
      return joined(it->second.values());
    }
    case TagRef::Xiph: {
      static const char* const kKeys[] = {"TITLE", "ARTIST", "ALBUM"};
      const auto& fields = static_cast<TagLib::Ogg::XiphComment*>(t.tag)->fieldListMap();
      auto it = fields.find(kKeys[static_cast<int>(f)]);
      if (it == fields.end() || it->second.isEmpty()) return std::nullopt;
      // Only the first value is taken here, while APE and MP4 values are joined.
      return utf8(it->second.front());
    }
    case TagRef::Mp4: {
      // An octal escape ends after three digits, so the letters that follow stay letters; a hex
      // escape would swallow the A of "ART".
      static const char* const kKeys[] = {"\251nam", "\251ART", "\251alb"};
      const auto& items = static_cast<TagLib::MP4::Tag*>(t.tag)->itemMap();
      auto it = items.find(kKeys[static_cast<int>(f)]);
      if (it == items.end()) return std::nullopt;
      return joined(it->second.toStringList());
    }
    case TagRef::Info: {
      static const char* const kIds[] = {"INAM", "IART", "IPRD"};
      // A missing field comes back as empty text rather than nullopt; first_nonblank skips both
      // alike.
      return utf8(static_cast<TagLib::RIFF::Info::Tag*>(t.tag)->fieldText(kIds[static_cast<int>(f)]));
    }
    case TagRef::Id3v1:
    case TagRef::Generic:
      switch (f) {
        case Field::Title:
          return utf8(t.tag->title());
        case Field::Artist:
          return utf8(t.tag->artist());
        case Field::Album:
          return utf8(t.tag->album());
      }
  }
  return std::nullopt;
}

// Zero and negative lengths mean the duration is unknown, so they become nullopt.
std::optional<int64_t> positive(int64_t ms) {
  if (ms > 0) return ms;
  return std::nullopt;
}

std::optional<int64_t> frames_to_ms(unsigned long long frames, long long rate) {
  if (rate <= 0) return std::nullopt;
  // The product is formed in 128 bits so that a huge frame count from a damaged file cannot
  // overflow it. The result is cut to whole milliseconds: 441000 frames at 44100 Hz give 10000,
  // while 10 frames give 0 and so nullopt.
  return positive(
      static_cast<int64_t>(static_cast<unsigned __int128>(frames) * 1000u / static_cast<unsigned long long>(rate)));
}

// Ogg streams: granule positions of the last and the first page.
std::optional<int64_t> ogg_ms(TagLib::Ogg::File& f, long long rate, long long skip) {
  const auto* first = f.firstPageHeader();
  const auto* last = f.lastPageHeader();
  if (!first || !last) return std::nullopt;
  long long start = first->absoluteGranularPosition(), end = last->absoluteGranularPosition();
  // A negative position marks a page on which no packet ends, so it tells no time. With start 0,
  // end 480312 and skip 312 at 48000 Hz, 480000 frames remain, which is 10000 ms.
  if (start < 0 || end < 0 || end - start - skip <= 0) return std::nullopt;
  return frames_to_ms(static_cast<unsigned long long>(end - start - skip), rate);
}

// MPEG audio: frames of the VBR header, else the stream length at the
// first frame's bit rate.
std::optional<int64_t> mpeg_ms(TagLib::MPEG::File& f) {
  auto* p = f.audioProperties();
  if (!p || p->sampleRate() <= 0) return std::nullopt;
  if (const auto* xing = p->xingHeader(); xing && xing->totalFrames() > 0) {
    // Samples per frame depend on layer and version: 1000 frames of MPEG-1 layer 3 at 44100 Hz are
    // 1152000 samples, or 26122 ms.
    int spf = p->layer() == 1 ? 384 : (p->layer() == 2 || p->version() == TagLib::MPEG::Header::Version1) ? 1152 : 576;
    return frames_to_ms(static_cast<unsigned long long>(xing->totalFrames()) * spf, p->sampleRate());
  }
  long first = f.firstFrameOffset();
  long last = f.lastFrameOffset();
  // Without a usable first and last frame, TagLib's own estimate is the fallback.
  if (first < 0 || last < first) return positive(p->lengthInMilliseconds());
  TagLib::MPEG::Header head(&f, first, false), tail(&f, last, false);
  if (!head.isValid() || !tail.isValid() || head.bitrate() <= 0) return positive(p->lengthInMilliseconds());
  // The last offset is where the last frame starts, so its length is added to reach the end of the
  // audio.
  long long bytes = static_cast<long long>(last - first) + tail.frameLength();
  // Bits divided by kilobits per second are milliseconds: 4000000 bytes at 128 give 250000.
  return positive(bytes * 8 / head.bitrate());
}

// MP4: duration and time scale of the first sound track's media header.
std::optional<int64_t> mp4_ms(TagLib::File& f) {
  struct Box {
    long long start, end, body;
    TagLib::ByteVector type;
  };
  // Reads the box header at `pos`, which must fit below `limit`, the end of the parent. A size
  // field of 1 means the real size follows in 64 bits, and 0 means the box runs to the parent's
  // end.
  auto read_box = [&f](long long pos, long long limit) -> std::optional<Box> {
    if (pos + 8 > limit) return std::nullopt;
    f.seek(pos);
    auto h = f.readBlock(16);
    if (h.size() < 8) return std::nullopt;
    long long size = h.toUInt(0U, true), header = 8;
    if (size == 1) {
      if (h.size() < 16) return std::nullopt;
      size = h.toLongLong(8U, true);
      header = 16;
    } else if (size == 0) {
      size = limit - pos;
    }
    // A box smaller than its header would let the walk stand still or go back, and one past the
    // parent's end is damaged; either ends the walk.
    if (size < header || pos + size > limit) return std::nullopt;
    return Box{pos, pos + size, pos + header, h.mid(4, 4)};
  };
  // Walks the boxes between two offsets and hands those of one type to `visit`. A visitor that
  // returns true stops the walk, and that true passes up through the nested calls.
  auto children = [&](long long from, long long to, const char* type, auto&& visit) {
    long long pos = from;
    while (auto b = read_box(pos, to)) {
      if (b->type == type && visit(*b)) return true;
      pos = b->end;
    }
    return false;
  };
  std::optional<int64_t> result;
  long long length = f.length();
  children(0, length, "moov", [&](const Box& moov) {
    return children(moov.body, moov.end, "trak", [&](const Box& trak) {
      return children(trak.body, trak.end, "mdia", [&](const Box& mdia) {
        bool sound = children(mdia.body, mdia.end, "hdlr", [&](const Box& hdlr) {
          // The handler type follows 4 bytes of version and flags and 4 further bytes.
          f.seek(hdlr.body + 8);
          return f.readBlock(4) == "soun";
        });
        // False lets the outer walk go on to the next track, for instance past a video track.
        if (!sound) return false;
        children(mdia.body, mdia.end, "mdhd", [&](const Box& mdhd) {
          f.seek(mdhd.body);
          auto d = f.readBlock(32);
          if (d.size() < 20) return true;
          // Version 1 has 64-bit times, which move the scale to byte 20 and the duration to byte
          // 24. In version 0 they are at 12 and 16, so 20 bytes suffice.
          if (d[0] == 1) {
            if (d.size() < 32) return true;
            long long scale = d.toUInt(20U, true);
            auto dur = static_cast<unsigned long long>(d.toLongLong(24U, true));
            result = frames_to_ms(dur, scale);
          } else {
            result = frames_to_ms(d.toUInt(16U, true), d.toUInt(12U, true));
          }
          return true;
        });
        // The first sound track settles the search even when its header gave no duration.
        return true;
      });
    });
  });
  return result;
}

// The tags of a file, the format's primary tag first, and its exact
// duration from frames and rate where the format tells them.
struct Opened {
  std::vector<TagRef> tags;
  std::optional<int64_t> duration_ms;
};

// A regular file open for reading by its descriptor, under its own name, by
// which TagLib chooses the reader.
class RegularFileStream final : public TagLib::FileStream {
 public:
  // TagLib is given the descriptor and not the path, so the file that was checked is the one read;
  // `true` asks for read-only use.
  RegularFileStream(int fd, std::string name) : TagLib::FileStream(fd, true), name_(std::move(name)) {}
  TagLib::FileName name() const override { return name_.c_str(); }

 private:
  std::string name_;
};

// A file of the user's, open for reading only (TagLib's own default opens
// files for writing too), with the reader its content needs.
struct TrackFile {
  // Declared before `ref` so that it is destroyed after it: the reader works on this stream but
  // does not own it.
  std::unique_ptr<TagLib::FileStream> stream;  // null when no regular file could be opened
  TagLib::FileRef ref;                         // null when no reader took the file
  bool null() const { return ref.isNull(); }
};

bool has_stream(const TagLib::FileRef& ref) {
  const auto* p = ref.isNull() ? nullptr : ref.audioProperties();
  // A reader can accept a file by its name and still find no audio, which shows as a sample rate
  // of zero.
  return p && p->sampleRate() > 0;
}

// The reader whose format the content shows, as TagLib's own detection by
// content picks it, or nullptr.
TagLib::File* reader_by_content(TagLib::IOStream* s, bool props, TagLib::AudioProperties::ReadStyle style) {
  namespace T = TagLib;
  // The checks run in order and the first format that accepts the content wins. The caller takes
  // ownership of the new reader.
  auto* id3 = T::ID3v2::FrameFactory::instance();
  if (T::MPEG::File::isSupported(s)) return new T::MPEG::File(s, id3, props, style);
  if (T::Ogg::Vorbis::File::isSupported(s)) return new T::Ogg::Vorbis::File(s, props, style);
  if (T::Ogg::FLAC::File::isSupported(s)) return new T::Ogg::FLAC::File(s, props, style);
  if (T::FLAC::File::isSupported(s)) return new T::FLAC::File(s, id3, props, style);
  if (T::MPC::File::isSupported(s)) return new T::MPC::File(s, props, style);
  if (T::WavPack::File::isSupported(s)) return new T::WavPack::File(s, props, style);
  if (T::Ogg::Speex::File::isSupported(s)) return new T::Ogg::Speex::File(s, props, style);
  if (T::Ogg::Opus::File::isSupported(s)) return new T::Ogg::Opus::File(s, props, style);
  if (T::TrueAudio::File::isSupported(s)) return new T::TrueAudio::File(s, id3, props, style);
  if (T::MP4::File::isSupported(s)) return new T::MP4::File(s, props, style);
  if (T::ASF::File::isSupported(s)) return new T::ASF::File(s, props, style);
  if (T::RIFF::AIFF::File::isSupported(s)) return new T::RIFF::AIFF::File(s, props, style);
  if (T::RIFF::WAV::File::isSupported(s)) return new T::RIFF::WAV::File(s, props, style);
  if (T::APE::File::isSupported(s)) return new T::APE::File(s, props, style);
  return nullptr;
}

// Opens `path` read-only with the reader its name chooses; when that reader
// fails or finds no audio stream (a FLAC file named .mp3), with the reader
// its content shows, kept only when it does better. Only a regular file is
// opened: a named pipe or a device under an audio name would never end a
// read (or its open), so it stays closed, like a missing file.
TrackFile open_track_file(const std::string& path, TagLib::AudioProperties::ReadStyle style) {
  TrackFile f;
  const int fd = open_regular_file(path);
  if (fd < 0) return f;
  f.stream = std::make_unique<RegularFileStream>(fd, path);  // owns fd from here
  if (!f.stream->isOpen()) {
    f.stream.reset();
    return f;
  }
  f.ref = TagLib::FileRef(f.stream.get(), true, style);
  if (has_stream(f.ref)) return f;
  // The first reader may have left the stream at its end or in an error state, which would spoil
  // the check by content.
  f.stream->clear();
  f.stream->seek(0);
  TagLib::FileRef other(reader_by_content(f.stream.get(), true, style));
  // A second reader without audio replaces only a missing first one; otherwise the first stays,
  // since its tags may still be readable.
  if (!other.isNull() && (f.ref.isNull() || has_stream(other))) f.ref = std::move(other);
  return f;
}

// Needs a reader that is not null. The order of the `add` calls within a branch is the order in
// which later lookups prefer the tags, so moving one changes which title or picture is shown.
Opened inspect(TagLib::FileRef& ref) {
  Opened o;
  TagLib::File* f = ref.file();
  auto* props = f->audioProperties();
  auto add = [&o](TagRef::Kind k, TagLib::Tag* t) {
    if (t) o.tags.push_back({k, t});
  };
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
    if (m->hasID3v2Tag()) add(TagRef::Id3v2, m->ID3v2Tag());
    if (m->hasAPETag()) add(TagRef::Ape, m->APETag());
    if (m->hasID3v1Tag()) add(TagRef::Id3v1, m->ID3v1Tag());
    o.duration_ms = mpeg_ms(*m);
  } else if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
    // The comment block is FLAC's native tag, so it goes ahead of any ID3 tags added to the file.
    if (fl->hasXiphComment()) add(TagRef::Xiph, fl->xiphComment());
    if (fl->hasID3v2Tag()) add(TagRef::Id3v2, fl->ID3v2Tag());
    if (fl->hasID3v1Tag()) add(TagRef::Id3v1, fl->ID3v1Tag());
    if (auto* p = fl->audioProperties()) o.duration_ms = frames_to_ms(p->sampleFrames(), p->sampleRate());
  } else if (auto* of = dynamic_cast<TagLib::Ogg::FLAC::File*>(f)) {
    if (of->hasXiphComment()) add(TagRef::Xiph, of->tag());
    if (auto* p = of->audioProperties()) o.duration_ms = frames_to_ms(p->sampleFrames(), p->sampleRate());
  } else if (auto* op = dynamic_cast<TagLib::Ogg::Opus::File*>(f)) {
    add(TagRef::Xiph, op->tag());
    auto head = op->packet(0);
    // The Opus header keeps the number of samples to drop at the start as a little-endian 16-bit
    // value at byte 10, so 12 bytes are needed to read it.
    long long pre_skip = head.size() >= 12 ? head.toUShort(10U, false) : 0;
    // Opus positions count at 48 kHz whatever the rate of the source was.
    o.duration_ms = ogg_ms(*op, 48000, pre_skip);
  } else if (auto* vo = dynamic_cast<TagLib::Ogg::Vorbis::File*>(f)) {
    add(TagRef::Xiph, vo->tag());
    if (props) o.duration_ms = ogg_ms(*vo, props->sampleRate(), 0);
  } else if (auto* sp = dynamic_cast<TagLib::Ogg::Speex::File*>(f)) {
    add(TagRef::Xiph, sp->tag());
    if (props) o.duration_ms = ogg_ms(*sp, props->sampleRate(), 0);
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) {
    if (mp4->hasMP4Tag()) add(TagRef::Mp4, mp4->tag());
    o.duration_ms = mp4_ms(*mp4);
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
    if (wav->hasID3v2Tag()) add(TagRef::Id3v2, wav->ID3v2Tag());
    if (wav->hasInfoTag()) add(TagRef::Info, wav->InfoTag());
    if (auto* p = wav->audioProperties()) o.duration_ms = frames_to_ms(p->sampleFrames(), p->sampleRate());
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) {
    if (aiff->hasID3v2Tag()) add(TagRef::Id3v2, aiff->tag());
    if (auto* p = aiff->audioProperties()) o.duration_ms = frames_to_ms(p->sampleFrames(), p->sampleRate());
  } else {
    // For the remaining formats, only TagLib's common tag interface and its own length are used.
    add(TagRef::Generic, f->tag());
    if (props) o.duration_ms = positive(props->lengthInMilliseconds());
  }
  return o;
}

// A blank value does not end the search: an ID3v2 title of spaces gives way to a filled one in the
// APE or ID3v1 tag.
std::optional<std::string> first_nonblank(const std::vector<TagRef>& tags, Field f) {
  for (const auto& t : tags) {
    auto v = tag_item(t, f);
    if (!v) continue;
    auto trimmed = trim_unicode_space(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// Formats the tag reader does not know (raw AAC streams among them): the
// container reader's metadata and duration.
std::optional<TrackTags> read_with_container_reader(const std::string& path, const std::string& stem) {
  route_ffmpeg_log();
  // The file holds its allowance of FFmpeg's memory cap while it is open, so
  // a damaged header cannot make the demuxer allocate gigabytes.
  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(path, size_error);
  // Declared before the context so that it is released only after the context is closed. An
  // unknown size counts as 0 bytes.
  FfmpegAllowance allowance(size_error ? 0 : static_cast<size_t>(bytes));
  AVFormatContext* ctx = nullptr;
  // On failure FFmpeg frees the context itself, so the closing guard is set up only after this
  // line.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  struct Close {
    AVFormatContext** c;
    ~Close() { avformat_close_input(c); }
  } close{&ctx};
  if (avformat_find_stream_info(ctx, nullptr) < 0) return std::nullopt;
  int audio = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio < 0) return std::nullopt;
  auto meta = [&](const char* key) -> std::string {
    // The container's metadata goes first; the audio stream's own is used where that is missing or
    // blank.
    for (AVDictionary* d : {ctx->metadata, ctx->streams[audio]->metadata}) {
      const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
      if (!e || !e->value) continue;
      // The trimmed view points into `text`, which outlives it.
      const std::string text = lossy_utf8(e->value);
      const std::string_view trimmed = trim_unicode_space(text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
  };
  TrackTags t;
  t.title = meta("title");
  if (t.title.empty()) t.title = stem;
  t.artist = meta("artist");
  t.album = meta("album");
  // FFmpeg gives the duration in microseconds: 10000000 becomes 10000 ms.
  if (ctx->duration != AV_NOPTS_VALUE) t.duration_ms = positive(ctx->duration / 1000);
  return t;
}

// The whole of a regular file, or nothing (missing, unreadable, or a pipe
// or device, which is never read).
std::optional<std::vector<uint8_t>> read_regular_file(const std::string& path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return std::nullopt;
  std::FILE* in = ::fdopen(fd, "rb");
  // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; when it fails, the
  // descriptor must be closed by hand.
  if (!in) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so the error flag tells them apart. It is
  // read before fclose, and a partly read file is dropped.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return bytes;
}

// Gives a picture without a declared type the JPEG type and corrects the common misspelling
// "image/jpg"; other types pass unchanged.
std::string picture_mime(const std::string& declared) {
  if (declared.empty()) return "image/jpeg";
  if (declared == "image/jpg") return "image/jpeg";
  return declared;
}

void gather_pictures(const TagRef& t, std::vector<tags::TagPicture>& out) {
  switch (t.kind) {
    case TagRef::Id3v2:
      tags::list_id3v2_pictures(static_cast<TagLib::ID3v2::Tag*>(t.tag), out);
      break;
    case TagRef::Ape:
      tags::list_ape_pictures(static_cast<TagLib::APE::Tag*>(t.tag), out);
      break;
    case TagRef::Xiph:
      tags::list_xiph_pictures(static_cast<TagLib::Ogg::XiphComment*>(t.tag), out);
      break;
    case TagRef::Mp4:
      tags::list_mp4_pictures(static_cast<TagLib::MP4::Tag*>(t.tag), out);
      break;
    // No pictures are gathered from ID3v1, RIFF INFO or generic tags.
    default:
      break;
  }
}

}  // namespace

// Answers with at least the file name's stem as title, even for a file that is missing or
// unreadable. Artist and album stay empty and the duration unset when nothing tells them.
TrackTags read_track_tags(const std::string& path) {
  TrackTags t;
  std::string stem = lossy_utf8(file_stem(path));
  TrackFile file = open_track_file(path, TagLib::AudioProperties::Average);
  // Must come before the FFmpeg fallback, which opens the path by itself and could hang on a pipe
  // that open_track_file refused.
  if (!file.stream) {
    t.title = stem;
    return t;
  }
  // Without an audio stream the tag reader does not know the format (raw
  // AAC among them): the container reader may.
  if (!has_stream(file.ref))
    if (auto other = read_with_container_reader(path, stem)) return *other;
  // Neither reader took the file, and inspect needs one.
  if (file.null()) {
    t.title = stem;
    return t;
  }
  Opened o = inspect(file.ref);
  t.title = first_nonblank(o.tags, Field::Title).value_or(stem);
  t.artist = first_nonblank(o.tags, Field::Artist).value_or("");
  t.album = first_nonblank(o.tags, Field::Album).value_or("");
  t.duration_ms = o.duration_ms;
  return t;
}

// Collects the pictures of the file and its tags, then prefers the first one marked as front
// cover, else the first found.
std::optional<CoverArt> read_tag_picture(const std::string& path) {
  TrackFile file = open_track_file(path, TagLib::AudioProperties::Fast);
  if (file.null()) return std::nullopt;
  TagLib::FileRef& ref = file.ref;
  std::vector<tags::TagPicture> found;
  // FLAC keeps pictures in blocks of its own outside the tags, so inspect does not list them.
  if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(ref.file())) tags::list_flac_pictures(fl->pictureList(), found);
  for (const auto& t : inspect(ref).tags) gather_pictures(t, found);
  if (found.empty()) return std::nullopt;
  // Points into `found`, which must not grow from here on.
  const tags::TagPicture* pick = &found.front();
  for (const auto& f : found)
    if (f.type == tags::kFrontCover) {
      pick = &f;
      break;
    }
  CoverArt art;
  art.mime = picture_mime(pick->mime);
  // The bytes are copied, so the cover stays valid after the file is closed.
  art.bytes.assign(pick->data.begin(), pick->data.end());
  return art;
}

// Looks the path up by track id, then tries the file's tags, and last hands the whole file to
// `probe`. An unknown id or a failed read gives nullopt.
std::optional<CoverArt> local_cover_art(Library& library, std::string_view track_id, const ArtProbe& probe) {
  std::string path;
  {
    // The connection is locked only for this block, so reading the audio file does not hold up
    // other users of the database. The row's statement is declared after the guard and so is
    // finalized before the lock is released.
    auto g = library.conn.lock();
    if (!g) return std::nullopt;
    auto row = (*g)->first_row("SELECT path FROM local_tracks WHERE id = ?1", track_id);
    if (!row || !*row) return std::nullopt;
    auto p = (*row)->text(0);
    if (!p) return std::nullopt;
    path = track_file_path(*p);
  }
  if (auto art = read_tag_picture(path)) return art;
  // An empty `probe` means there is nobody to search the content, so the file is not read into
  // memory.
  if (!probe) return std::nullopt;
  auto bytes = read_regular_file(path);
  if (!bytes) return std::nullopt;
  return probe(std::move(*bytes));
}

}  // namespace morvink::library
