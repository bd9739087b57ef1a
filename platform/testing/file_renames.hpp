// Counts the renames that put a file of a given name into a folder (a file
// replaced whole through a temporary one), for tests and benchmarks.
//
//   morvink::testing::FileRenames writes(dir, "queue.json");
//   ...                                  // the code under test
//   writes.take();                       // renames onto dir/queue.json so far
//
// Linux (inotify). One owner; no locks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace morvink::testing {

class FileRenames {
 public:
  FileRenames(const std::filesystem::path& dir, std::string name);
  ~FileRenames();
  FileRenames(const FileRenames&) = delete;
  FileRenames& operator=(const FileRenames&) = delete;

  bool watching() const { return fd_ >= 0 && watch_ >= 0; }
  // The renames since the last call. An overflowed event queue counts as a
  // million, more than any test would allow.
  size_t take();

 private:
  int fd_;
  int watch_;
  std::string name_;
};

}  // namespace morvink::testing
