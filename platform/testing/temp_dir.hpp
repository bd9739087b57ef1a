// Scratch folders and files for tests.
//
//   morvink::testing::TempDir tmp;          // a fresh /tmp/morvink-test-XXXXXX
//   write_file(tmp / "a/b.txt", "bytes");   // makes a/ first
//   read_file(tmp / "a/b.txt");             // "bytes"
//
// The destructor removes the folder with everything in it, first giving the
// owner every permission again so that a test which took some away cannot
// stop the removal half way. The constructor throws std::runtime_error when
// the folder cannot be made. [any] thread; no locks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvink::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Replaces `p` with `bytes`, making its folders first.
void write_file(const std::filesystem::path& p, std::string_view bytes);
// Replaces `p` with `size` bytes of 'x', making its folders first.
void write_file(const std::filesystem::path& p, size_t size);
// The whole of `p`; "" when it cannot be read.
std::string read_file(const std::filesystem::path& p);

}  // namespace morvink::testing
