// The folder scan: brings the stored tracks of one watched folder in line
// with the audio files under it on disk. It reads the disk and never
// changes a file.
//
// Threads: a scan runs on the thread that calls scan_folder (start_scan
// gives it one of its own, "morvink-scan") with up to four helper threads
// for its duration ("morvink-scan-1" to "-4", no more than the cores):
// they list the folders and state the files, then read the tags of the
// files whose size or modification time differ from their row. Only the
// scan's own thread uses the database, under the library lock: it reads
// the folder's rows once, writes the rows of the changed files in scan order
// up to 256 in one transaction (the lock is held for one transaction at a
// time), and deletes the rows of files it did not find once every file is
// handled. A scan killed part way leaves the rows of the transactions it
// committed, each whole; the next scan goes on from them.
//
// A file whose name is not valid UTF-8 is stored under its text with U+FFFD
// and found again from it (track_file_path); one whose text another name
// reads as well is left out, with the line "[library] scan <folder>: left
// out <path>: its name is not valid UTF-8 and another name reads the same".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/library.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::library {

// The payload of `library-scan`.
struct ScanProgress {
  int64_t folder_id = 0;
  uint64_t done = 0;   // progress: zero-based position of the file just handled (its row and all
                       // before it stored); last event: total
  uint64_t total = 0;  // audio files the walk found
  bool finished = false;
  std::optional<std::string> error;  // only in the last event of a failed scan
};
json::Value to_json(const ScanProgress& p);

// What one scan did, for tests and the benchmark.
struct ScanStats {
  uint64_t total = 0;
  uint64_t tags_read = 0;
  uint64_t written = 0;
  uint64_t deleted = 0;
};

// The audio files under `root`, in scan order. Fails only when the root
// itself cannot be listed. Links are followed; every real folder is walked
// once, through its real path when the tree holds one.
Result<std::vector<std::string>> walk_audio_files(const std::string& root);

// One scan on the calling thread, sending `library-scan` as it goes.
Result<ScanStats> scan_folder(const LibraryApp& app, int64_t folder_id, const std::string& folder_path);

// The body of a scan thread: one scan; a failure goes to standard error as
// "[library] scan <path>: <message>" and as the last `library-scan` event
// with `finished` true and `error`.
void scan_thread_main(const LibraryApp& app, int64_t folder_id, const std::string& folder_path);

// Starts a scan on a thread of its own ("morvink-scan") and returns at
// once; the thread is never joined and runs to its end.
Status start_scan(const LibraryApp& app, int64_t folder_id, std::string folder_path);

}  // namespace morvink::library
