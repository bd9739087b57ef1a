// Embedded cover pictures: the container is probed with FFmpeg, the pictures
// are read with TagLib (which keeps each picture's MIME type and usage as
// stored), and FFmpeg's attached pictures serve containers TagLib does not
// read.
#include <cstring>
#include <string_view>
#include <type_traits>

#include "audio/decode/decode.hpp"
#include "audio/decode/ffmpeg_input.hpp"
#include "platform/core/ffmpeg_log.hpp"
#include "platform/core/text.hpp"
#include "platform/tags/pictures.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

namespace morvink::audio {

namespace {

// Keeps the first picture met, replaced once by the first front cover.
class PictureChoice {
 public:
  // The first picture is taken whatever its kind; after that only a front cover gets in, and once
  // one is kept nothing replaces it. Offered a back cover, front A and front B in turn, it ends
  // with A. The bytes are copied, so the caller's tag or packet may go away afterwards.
  void offer(const char* data, size_t size, std::string mime, bool front) {
    if (have_ && kept_front_) return;
    if (have_ && !front) return;
    pic_.data.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
    // JPEG is the fallback for every source that could not name a type.
    pic_.mime_type = mime.empty() ? "image/jpeg" : std::move(mime);
    have_ = true;
    kept_front_ = front;
  }
  bool have() const { return have_; }
  // Moves the picture out without clearing `have_`, so call it once, as the last step.
  std::optional<EmbeddedPicture> take() {
    if (!have_) return std::nullopt;
    return std::move(pic_);
  }

 private:
  EmbeddedPicture pic_;
  bool have_ = false;
  bool kept_front_ = false;
};

// An APE cover item declares no MIME type; its stored file name may tell it.
std::string mime_of_file_name(const std::string& name) {
  // Only the part after the last dot counts, in any case: "Front.PNG" gives "image/png". A .jpg
  // name or an unknown ending gives "", which offer() turns into JPEG.
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  return {};
}

// Offers the pictures one tag (or picture list) holds, in stored order.
template <class Source>
void from_tag(void (*list)(Source, std::vector<tags::TagPicture>&), std::type_identity_t<Source> source,
              PictureChoice& choice) {
  // `Source` is deduced from the list function alone, so the tag argument may be of another type
  // that converts to it.
  std::vector<tags::TagPicture> pictures;
  list(source, pictures);
  for (const auto& p : pictures)
    choice.offer(p.data.data(), p.data.size(), p.mime.empty() ? mime_of_file_name(p.file_name) : p.mime,
                 p.type == tags::kFrontCover);
}

// Attached pictures as FFmpeg exports them (Matroska and the like).
void from_attached_pictures(AVFormatContext* fmt, PictureChoice& choice) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) continue;
    std::string mime;
    // A declared MIME type wins over the codec. With neither known, `mime` stays empty and offer()
    // assumes JPEG.
    if (auto* e = av_dict_get(st->metadata, "mimetype", nullptr, 0))
      mime = e->value;
    else if (st->codecpar->codec_id == AV_CODEC_ID_PNG)
      mime = "image/png";
    else if (st->codecpar->codec_id == AV_CODEC_ID_GIF)
      mime = "image/gif";
    else if (st->codecpar->codec_id == AV_CODEC_ID_BMP)
      mime = "image/bmp";
    else if (st->codecpar->codec_id == AV_CODEC_ID_WEBP)
      mime = "image/webp";
    bool front = false;
    if (auto* e = av_dict_get(st->metadata, "comment", nullptr, 0))
      front = std::string_view(e->value) == "Cover (front)";
    if (auto* e = av_dict_get(st->metadata, "filename", nullptr, 0)) {
      // Matches only at the start and in lower case: "cover.jpg" is a front cover,
      // "small_cover.jpg" is not.
      std::string_view n = e->value;
      front = front || n.rfind("cover.", 0) == 0;
    }
    choice.offer(reinterpret_cast<const char*>(st->attached_pic.data), static_cast<size_t>(st->attached_pic.size), mime,
                 front);
  }
}

// True when the two comma-separated lists share a whole entry. For "mov,mp4,m4a" against
// "mp4,m4a,mov", the first part "mov" fails on the first two names and matches the third.
// Comparing whole entries keeps a short name from matching inside a longer one.
bool format_is(const AVFormatContext* fmt, std::string_view names) {
  // iformat->name may be a comma-separated list ("mov,mp4,m4a,3gp,3g2,mj2").
  std::string_view n = fmt->iformat->name;
  size_t start = 0;
  // Equality is allowed so that an empty entry after a trailing comma is still compared; the break
  // on a missing comma ends the loop.
  while (start <= n.size()) {
    size_t end = n.find(',', start);
    std::string_view part = n.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t s2 = 0;
    while (s2 <= names.size()) {
      size_t e2 = names.find(',', s2);
      if (names.substr(s2, e2 == std::string_view::npos ? std::string_view::npos : e2 - s2) == part) return true;
      if (e2 == std::string_view::npos) break;
      s2 = e2 + 1;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Opens the bytes with FFmpeg to learn the container, lets the matching TagLib reader offer its
// pictures, and falls back to FFmpeg's own. Answers nullopt when FFmpeg cannot open the data or no
// picture turns up.
std::optional<EmbeddedPicture> probe_embedded_art(std::vector<uint8_t> bytes) {
  route_ffmpeg_log();
  auto input = FfmpegInput::open(std::move(bytes));
  if (!input) return std::nullopt;
  AVFormatContext* fmt = input->format();

  const auto& b = input->bytes();
  // ByteVector copies the bytes, so TagLib reads and seeks in its own stream without moving
  // FFmpeg's position.
  TagLib::ByteVector data(reinterpret_cast<const char*>(b.data()), static_cast<unsigned>(b.size()));
  TagLib::ByteVectorStream stream(data);
  PictureChoice choice;

  // Pictures offered before an exception stay in `choice`; the fallback below then runs only if
  // there were none.
  try {
    if (format_is(fmt, "mp3")) {
      // The `false` here and in the readers below skips the audio properties, which pictures do
      // not need.
      TagLib::MPEG::File f(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (f.isValid()) {
        // Order sets the priority among equals: an APE picture wins over an ID3v2 one only if it
        // is a front cover and the ID3v2 tag had none.
        from_tag(tags::list_id3v2_pictures, f.ID3v2Tag(), choice);
        from_tag(tags::list_ape_pictures, f.APETag(), choice);
      }
    } else if (format_is(fmt, "flac")) {
      TagLib::FLAC::File f(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (f.isValid()) {
        // Same priority rule over three places: a leading ID3v2 tag, then FLAC's picture blocks,
        // then pictures inside the Vorbis comment.
        from_tag(tags::list_id3v2_pictures, f.ID3v2Tag(), choice);
        from_tag(tags::list_flac_pictures, f.pictureList(), choice);
        from_tag(tags::list_xiph_pictures, f.xiphComment(), choice);
      }
    } else if (format_is(fmt, "mp4,m4a,mov")) {
      TagLib::MP4::File f(&stream, false);
      if (f.isValid()) from_tag(tags::list_mp4_pictures, f.tag(), choice);
    } else if (format_is(fmt, "ogg")) {
      // Vorbis, Opus or FLAC in Ogg: the codec decides the TagLib class.
      TagLib::Ogg::Vorbis::File v(&stream, false);
      if (v.isValid()) {
        from_tag(tags::list_xiph_pictures, v.tag(), choice);
      } else {
        // The failed attempt has moved the shared stream, so it goes back to the start before the
        // next reader tries.
        stream.seek(0);
        TagLib::Ogg::Opus::File o(&stream, false);
        if (o.isValid()) {
          from_tag(tags::list_xiph_pictures, o.tag(), choice);
        } else {
          stream.seek(0);
          TagLib::Ogg::FLAC::File fl(&stream, false);
          if (fl.isValid()) from_tag(tags::list_xiph_pictures, fl.tag(), choice);
        }
      }
    } else if (format_is(fmt, "wav")) {
      TagLib::RIFF::WAV::File f(&stream, false);
      if (f.isValid()) from_tag(tags::list_id3v2_pictures, f.ID3v2Tag(), choice);
    } else if (format_is(fmt, "aiff")) {
      TagLib::RIFF::AIFF::File f(&stream, false);
      if (f.isValid()) from_tag(tags::list_id3v2_pictures, f.tag(), choice);
    } else if (format_is(fmt, "asf")) {
      TagLib::ASF::File f(&stream, false);
      if (f.isValid()) from_tag(tags::list_asf_pictures, f.tag(), choice);
    } else if (format_is(fmt, "ape")) {
      TagLib::APE::File f(&stream, false);
      if (f.isValid()) from_tag(tags::list_ape_pictures, f.APETag(), choice);
    }
  } catch (...) {
    // A tag reader failure means no picture from it.
  }
  // Reached with nothing chosen when the container has no branch above, its reader failed, or its
  // tags held no picture. `input` still owns `fmt` here, and offer() copies the packet data before
  // it is released.
  if (!choice.have()) from_attached_pictures(fmt, choice);
  return choice.take();
}

}  // namespace morvink::audio
