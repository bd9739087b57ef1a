// Tag reading (TagLib, and the container reader when TagLib cannot open the
// file). The reader works on files and chooses by name: the first byte of
// the input picks the extension, the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/scratch.hpp"
#include "library/tags.hpp"

namespace fs = std::filesystem;

namespace {
const char* const kExtensions[] = {".mp3", ".flac", ".m4a", ".ogg", ".opus", ".wav", ".aiff", ".aac", ".wma", ".ape"};

const fs::path& scratch() {
  static const fs::path dir = morvink::fuzz::make_scratch("tags");
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto* ext = kExtensions[data[0] % std::size(kExtensions)];
  const fs::path file = scratch() / (std::string("track") + ext);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  auto t = morvink::library::read_track_tags(file.string());
  if (t.title.empty()) abort();  // the stem at least
  (void)morvink::library::read_tag_picture(file.string());
  fs::remove(file);
  return 0;
}
