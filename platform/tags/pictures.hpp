// The pictures a TagLib tag holds, in their stored order, as the tag gives
// them. Both the library's cover answer and the decoder's picture probe
// list pictures here; each applies its own choice and MIME rules.
#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tlist.h>

#include <string>
#include <vector>

namespace TagLib {
namespace APE {
class Tag;
}
namespace ASF {
class Tag;
}
namespace FLAC {
class Picture;
}
namespace ID3v2 {
class Tag;
}
namespace MP4 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
}  // namespace TagLib

namespace morvink::tags {

// The ID3v2 picture type that marks a front cover.
inline constexpr int kFrontCover = 3;

struct TagPicture {
  int type = 0;           // ID3v2 picture type; 0 when the tag gives no usage
  std::string mime;       // as declared; empty when the tag declares none
  std::string file_name;  // APE cover items only: the stored file name
  TagLib::ByteVector data;
};

// Each appends the tag's pictures to `out`; a null tag adds nothing.
void list_id3v2_pictures(TagLib::ID3v2::Tag* tag, std::vector<TagPicture>& out);
void list_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<TagPicture>& out);
void list_xiph_pictures(TagLib::Ogg::XiphComment* tag, std::vector<TagPicture>& out);
// Binary items "Cover Art (...)": a file name, a zero byte, the picture;
// "(Front)" and "(Back)" give types 3 and 4.
void list_ape_pictures(TagLib::APE::Tag* tag, std::vector<TagPicture>& out);
// "covr" items carry no usage; the MIME type follows the item's format.
void list_mp4_pictures(TagLib::MP4::Tag* tag, std::vector<TagPicture>& out);
void list_asf_pictures(TagLib::ASF::Tag* tag, std::vector<TagPicture>& out);

}  // namespace morvink::tags
