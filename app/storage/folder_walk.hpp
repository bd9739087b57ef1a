// Sizes of folder trees. Links to folders are followed, but every real
// folder (device and inode) is visited once per walk, so a cycle of links
// or a second way into the same folder is never counted twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace morvink::storage {

struct Size {
  uint64_t bytes = 0;
  uint64_t files = 0;
  Size& operator+=(const Size& o) {
    bytes += o.bytes;
    files += o.files;
    return *this;
  }
};

class FolderWalk {
 public:
  // A path that cannot be read counts (0, 0); a file (not a link) counts
  // its length and 1; a folder, or a link to a folder, counts what it
  // holds; a link to anything else counts nothing.
  Size size_of(const std::filesystem::path& path);

 private:
  std::set<std::pair<uint64_t, uint64_t>> seen_;
};

// One walk of one path.
Size directory_size(const std::filesystem::path& path);

// The total bytes of several folders in one walk: a folder named twice,
// or reached from two of them, counts once.
uint64_t app_folders_size(const std::vector<std::filesystem::path>& folders);

}  // namespace morvink::storage
