/*
 * Turns plain C++ values into TagLib calls that tag audio files already on disk. Both public
 * functions pick the TagLib file class from the path's extension, check that it opened as valid
 * audio, change the tag in memory and then save, since nothing reaches the disk before save()
 * succeeds. The helpers above them convert strings and bytes, fill the fields common to each tag
 * type, and build picture objects that the receiving tag or file then owns. The ASSERT macros
 * return only from the function they stand in, so a failure is recorded while the calling test
 * goes on.
 */
#include "tag_writer.hpp"

#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "platform/core/text.hpp"

namespace morvink::library::testing {

namespace {

// The encoding is named because TagLib reads a std::string as Latin-1 by default, which would turn
// the two bytes of one accented letter into two characters.
TagLib::String u(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
// The explicit length keeps zero bytes inside the data; a conversion from a C string would cut a
// PNG off at its first one.
TagLib::ByteVector bytes(const std::string& s) { return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size())); }

// std::filesystem sees no extension in a name that is only a leading dot and a word, so a path
// ending in "/.mp3" gives an empty string here and matches no branch below.
std::string ext_of(const std::filesystem::path& p) { return ascii_lower(p.extension().string()); }

// An unset optional leaves the item as the tag has it, while a set but empty string is still
// passed to the setter. Album artist is left out because TagLib::Tag has no setter for it; the
// format-specific callers add it themselves.
void fill(TagLib::Tag* t, const Fields& f) {
  if (f.title) t->setTitle(u(*f.title));
  if (f.artist) t->setArtist(u(*f.artist));
  if (f.album) t->setAlbum(u(*f.album));
}

void fill_id3v2(TagLib::ID3v2::Tag* t, const Fields& f) {
  fill(t, f);
  if (f.album_artist) {
    // The frame must be allocated with new: addFrame hands it to the tag, which deletes it later.
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TPE2", TagLib::String::UTF8);
    frame->setText(u(*f.album_artist));
    t->addFrame(frame);
  }
}

void fill_xiph(TagLib::Ogg::XiphComment* t, const Fields& f) {
  fill(t, f);
  if (f.album_artist) t->addField("ALBUMARTIST", u(*f.album_artist));
}

// Returns an owning raw pointer. The caller must pass it to addPicture, which takes it over;
// otherwise it leaks.
TagLib::FLAC::Picture* flac_picture(const Picture& pic) {
  auto* p = new TagLib::FLAC::Picture();
  p->setType(static_cast<TagLib::FLAC::Picture::Type>(pic.type));
  p->setMimeType(u(pic.mime));
  p->setData(bytes(pic.bytes));
  return p;
}

// As with flac_picture, the result is owned by nobody until addFrame takes it.
TagLib::ID3v2::AttachedPictureFrame* apic(const Picture& pic) {
  auto* f = new TagLib::ID3v2::AttachedPictureFrame();
  f->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(pic.type));
  f->setMimeType(u(pic.mime));
  f->setPicture(bytes(pic.bytes));
  return f;
}

}  // namespace

// An extension without a branch leaves saved false, so the last assertion fails instead of the
// file silently staying untagged.
void write_tag(const std::filesystem::path& p, TagKind kind, const Fields& f) {
  const std::string ext = ext_of(p);
  const char* name = p.c_str();
  bool saved = false;
  if (ext == ".mp3") {
    TagLib::MPEG::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    // Passing true creates the tag when the file has none, so the pointer can be filled at once.
    // The tag stays the property of the file object.
    if (kind == TagKind::Id3v2) fill_id3v2(file.ID3v2Tag(true), f);
    if (kind == TagKind::Ape) fill(file.APETag(true), f);
    if (kind == TagKind::Id3v1) fill(file.ID3v1Tag(true), f);
    // Keep every tag already present; write ID3v2 as version 4.
    saved = file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4,
                      TagLib::File::DoNotDuplicate);
  } else if (ext == ".flac") {
    TagLib::FLAC::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    if (kind == TagKind::Xiph) fill_xiph(file.xiphComment(true), f);
    if (kind == TagKind::Id3v2) fill_id3v2(file.ID3v2Tag(true), f);
    saved = file.save();
  } else if (ext == ".ogg") {
    TagLib::Ogg::Vorbis::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    // A Vorbis file has a single comment block, so kind is not consulted here, nor in the Opus,
    // M4A and AIFF branches.
    fill_xiph(file.tag(), f);
    saved = file.save();
  } else if (ext == ".opus") {
    TagLib::Ogg::Opus::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    fill_xiph(file.tag(), f);
    saved = file.save();
  } else if (ext == ".m4a") {
    TagLib::MP4::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    fill(file.tag(), f);
    if (f.album_artist) file.tag()->setItem("aART", TagLib::StringList(u(*f.album_artist)));
    saved = file.save();
  } else if (ext == ".wav") {
    TagLib::RIFF::WAV::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    if (kind == TagKind::Id3v2) fill_id3v2(file.ID3v2Tag(), f);
    if (kind == TagKind::RiffInfo) fill(file.InfoTag(), f);
    // StripNone keeps the tag of the other kind, so INFO and ID3v2 can be written by separate
    // calls.
    saved = file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone);
  } else if (ext == ".aiff" || ext == ".aif") {
    TagLib::RIFF::AIFF::File file(name);
    ASSERT_TRUE(file.isValid()) << p;
    fill_id3v2(file.tag(), f);
    saved = file.save();
  }
  ASSERT_TRUE(saved) << "could not tag " << p;
}

void add_picture(const std::filesystem::path& p, const Picture& pic, std::optional<TagKind> kind) {
  const std::string ext = ext_of(p);
  const char* name = p.c_str();
  bool saved = false;
  if (ext == ".mp3") {
    TagLib::MPEG::File file(name);
    ASSERT_TRUE(file.isValid());
    // An empty optional compares unequal to Ape, so the default argument leads to the ID3v2
    // branch.
    if (kind == TagKind::Ape) {
      // An APE cover item holds a file name, a zero byte and then the image. A 3-byte image
      // therefore becomes 9 + 1 + 3 = 13 bytes. The zero is pushed separately because appending a
      // C string would stop before it.
      std::string data = "cover.jpg";
      data.push_back('\0');
      data += pic.bytes;
      // The item key alone tells the picture's role: type 3 is stored as front, each other type as
      // back. The MIME type is not stored.
      file.APETag(true)->setData(pic.type == 3 ? "COVER ART (FRONT)" : "COVER ART (BACK)", bytes(data));
    } else {
      file.ID3v2Tag(true)->addFrame(apic(pic));
    }
    saved = file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4,
                      TagLib::File::DoNotDuplicate);
  } else if (ext == ".flac") {
    TagLib::FLAC::File file(name);
    ASSERT_TRUE(file.isValid());
    file.addPicture(flac_picture(pic));
    saved = file.save();
  } else if (ext == ".ogg") {
    TagLib::Ogg::Vorbis::File file(name);
    ASSERT_TRUE(file.isValid());
    file.tag()->addPicture(flac_picture(pic));
    saved = file.save();
  } else if (ext == ".m4a") {
    TagLib::MP4::File file(name);
    ASSERT_TRUE(file.isValid());
    // A covr entry carries a format code instead of a MIME text, so each type other than image/png
    // is marked as JPEG.
    auto format = pic.mime == "image/png" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG;
    TagLib::MP4::CoverArtList list;
    // setItem replaces the whole item, so the covers already there are fetched first and the new
    // one is appended to them.
    if (file.tag()->contains("covr")) list = file.tag()->item("covr").toCoverArtList();
    list.append(TagLib::MP4::CoverArt(format, bytes(pic.bytes)));
    file.tag()->setItem("covr", TagLib::MP4::Item(list));
    saved = file.save();
  } else if (ext == ".wav") {
    TagLib::RIFF::WAV::File file(name);
    ASSERT_TRUE(file.isValid());
    file.ID3v2Tag()->addFrame(apic(pic));
    saved = file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone);
  }
  ASSERT_TRUE(saved) << "could not add a picture to " << p;
}

}  // namespace morvink::library::testing
