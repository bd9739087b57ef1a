// Small file-system steps shared by the modules. [any] thread; no locks.
// Failures are answered as false with errno set, for the caller's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace morvink {

// Whether `path` names a folder (a link to a folder counts).
bool is_folder(const std::filesystem::path& path);

// Opens `path` for reading when it names a regular file (links followed);
// else -1 with errno set, EINVAL for a named pipe, a device, a socket or a
// folder. Never waits: a named pipe without a writer is refused at once
// instead of blocking the open, and a device is never read.
int open_regular_file(const std::filesystem::path& path);

// Writes all `size` bytes to `fd`, again after short writes and signals
// (EINTR). False with errno set on failure; a write that makes no progress
// fails with EIO.
bool write_all(int fd, const void* data, size_t size);

// Reads exactly `size` bytes at `offset` of `fd` (pread, again after short
// reads and signals); false when the file ends first (errno 0) or a read
// fails.
bool read_exact_at(int fd, uint64_t offset, void* out, size_t size);

// Flushes the folder's entries (new names, renames) to disk; best effort,
// failures are ignored.
void sync_folder(const std::filesystem::path& dir);

}  // namespace morvink
