/*
 * Adds up file lengths with a stack of pending paths instead of recursion, so deep trees cannot
 * exhaust the call stack. The set of visited folders belongs to the FolderWalk and carries over
 * between its size_of calls.
 */
#include "app/storage/folder_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace morvink::storage {

Size FolderWalk::size_of(const std::filesystem::path& root) {
  Size total;
  std::vector<std::string> pending{root.string()};
  while (!pending.empty()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // Followed only when it leads to a folder.
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    } else if (!S_ISDIR(st.st_mode)) {
      // This is the file's length, not the disk blocks it occupies. Files are not remembered, so
      // one with two hard links inside the tree counts twice.
      total.bytes += static_cast<uint64_t>(st.st_size);
      total.files += 1;
      continue;
    }
    if (!seen_.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)).second) continue;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) continue;
    while (struct dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      // Following ".." would lead the walk out of the root.
      if (name == "." || name == "..") continue;
      pending.push_back(path + "/" + e->d_name);
    }
    ::closedir(dir);
  }
  return total;
}

Size directory_size(const std::filesystem::path& path) { return FolderWalk().size_of(path); }

uint64_t app_folders_size(const std::vector<std::filesystem::path>& folders) {
  FolderWalk walk;
  uint64_t bytes = 0;
  // With /a and /a/b, the first pass already counts b, so the second adds 0.
  for (const auto& f : folders) bytes += walk.size_of(f).bytes;
  return bytes;
}

}  // namespace morvink::storage
