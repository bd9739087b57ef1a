// A folder scan in a process of its own, for the test that kills one part
// way: opens the library in DATA, adds FOLDER as a watched folder when it is
// missing and scans it on the calling thread, writing every `library-scan`
// payload to standard output as one line, unbuffered.
//
//   morvink_library_scan_child DATA FOLDER
//
// Exits 0 after a scan that finished, 1 after a failed one, 2 on bad use or
// a library that cannot be opened.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "library/library.hpp"
#include "library/scan.hpp"
#include "platform/core/ipc.hpp"

namespace {

class LineSink final : public morvink::EventSink {
 public:
  void emit(std::string_view event, const morvink::json::Value& payload) override {
    if (event != "library-scan") return;
    std::string line = payload.dump() + "\n";
    for (size_t off = 0; off < line.size();) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace morvink::library;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA FOLDER\n", argv[0]);
    return 2;
  }
  LibraryApp app;
  app.paths.data = argv[1];
  app.paths.cache = app.paths.data / "cache";
  auto lib = open_library(app.paths);
  if (!lib) {
    std::fprintf(stderr, "%s\n", lib.error().c_str());
    return 2;
  }
  app.library = *lib;
  app.events = std::make_shared<LineSink>();
  const std::string folder = argv[2];
  int64_t id = 0;
  {
    auto g = app.library->conn.lock();
    if (!g) return 2;
    auto ins = (*g)->execute("INSERT OR IGNORE INTO folders (path, name, added_at) VALUES (?1, 'music', 0)", folder);
    auto row = (*g)->first_row("SELECT id FROM folders WHERE path = ?1", folder);
    if (!ins || !row || !*row || !(*row)->integer(0)) {
      std::fprintf(stderr, "cannot add the folder\n");
      return 2;
    }
    id = *(*row)->integer(0);
  }
  return scan_folder(app, id, folder) ? 0 : 1;
}
