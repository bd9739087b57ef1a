/*
 * Collects the pictures of six kinds of tag into one list of TagPicture, so that callers need not
 * know how a tag format stores them. Each function appends to the caller's list, and the Xiph one
 * hands its pictures to the FLAC one. Entries that cannot be read as a picture are skipped without
 * an error where the format allows such entries.
 */
#include "platform/tags/pictures.hpp"

#include <taglib/apetag.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

namespace morvink::tags {

namespace {
// True asks TagLib for UTF-8; otherwise it would give Latin-1.
std::string text(const TagLib::String& s) { return s.to8Bit(true); }
}  // namespace

void list_id3v2_pictures(TagLib::ID3v2::Tag* tag, std::vector<TagPicture>& out) {
  if (!tag) return;
  // The frame list holds base-class pointers, so a frame that is not an attached picture fails the
  // cast and is passed over.
  for (auto* frame : tag->frameList("APIC"))
    if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
      out.push_back({static_cast<int>(pic->type()), text(pic->mimeType()), {}, pic->picture()});
}

void list_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<TagPicture>& out) {
  for (auto* pic : pictures) out.push_back({static_cast<int>(pic->type()), text(pic->mimeType()), {}, pic->data()});
}

void list_xiph_pictures(TagLib::Ogg::XiphComment* tag, std::vector<TagPicture>& out) {
  if (tag) list_flac_pictures(tag->pictureList(), out);
}

void list_ape_pictures(TagLib::APE::Tag* tag, std::vector<TagPicture>& out) {
  if (!tag) return;
  for (const auto& [key, item] : tag->itemListMap()) {
    // The key is compared in upper case, so the spelling of the item's name does not matter.
    const TagLib::String k = key.upper();
    if (item.type() != TagLib::APE::Item::Binary || !k.startsWith("COVER ART")) continue;
    const TagLib::ByteVector value = item.binaryData();
    const int zero = value.find('\0');
    // Without the zero byte the file name cannot be told from the picture.
    if (zero < 0) continue;
    const int type = k == "COVER ART (FRONT)" ? kFrontCover : k == "COVER ART (BACK)" ? 4 : 0;
    // For "a.jpg", a zero byte and the data, zero is 5: the name is bytes 0 to 4 and the picture
    // starts at byte 6.
    out.push_back(
        {type, {}, std::string(value.data(), static_cast<size_t>(zero)), value.mid(static_cast<unsigned>(zero) + 1)});
  }
}

void list_mp4_pictures(TagLib::MP4::Tag* tag, std::vector<TagPicture>& out) {
  if (!tag) return;
  const auto& items = tag->itemMap();
  auto it = items.find("covr");
  if (it == items.end()) return;
  for (const auto& art : it->second.toCoverArtList()) {
    std::string mime;
    switch (art.format()) {
      case TagLib::MP4::CoverArt::JPEG:
        mime = "image/jpeg";
        break;
      case TagLib::MP4::CoverArt::PNG:
        mime = "image/png";
        break;
      case TagLib::MP4::CoverArt::BMP:
        mime = "image/bmp";
        break;
      case TagLib::MP4::CoverArt::GIF:
        mime = "image/gif";
        break;
      // Another format leaves the MIME type empty, but the picture is still listed.
      default:
        break;
    }
    out.push_back({0, std::move(mime), {}, art.data()});
  }
}

void list_asf_pictures(TagLib::ASF::Tag* tag, std::vector<TagPicture>& out) {
  if (!tag || !tag->contains("WM/Picture")) return;
  for (const auto& attr : tag->attribute("WM/Picture")) {
    TagLib::ASF::Picture pic = attr.toPicture();
    if (pic.isValid()) out.push_back({static_cast<int>(pic.type()), text(pic.mimeType()), {}, pic.picture()});
  }
}

}  // namespace morvink::tags
