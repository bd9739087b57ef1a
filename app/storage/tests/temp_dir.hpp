// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace morvink::storage::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvink-storage-XXXXXX").string();
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string, and
    // creates the folder under that unique name.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code, a failed cleanup does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline void write_file(const std::filesystem::path& p, size_t bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

}  // namespace morvink::storage::testing
