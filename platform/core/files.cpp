/*
 * Wraps POSIX calls for files and folders so that callers get one plain answer, with errno as the
 * reason where a failure is reported. The functions share no state; a descriptor passed in stays
 * the caller's to close.
 */
#include "platform/core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvink {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Asked of the open descriptor, not of the path, so the file judged here is the one later read
  // even if the name is replaced in between.
  const int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e != 0) {
    ::close(fd);
    // close may change errno, so the reason is put back after it.
    errno = e;
    return -1;
  }
  // The flag was for the open alone; a regular file's reads block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_exact_at(int fd, uint64_t offset, void* out, size_t size) {
  char* p = static_cast<char*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, p + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // pread leaves errno alone at the end of a file; clearing it tells a short file from a failed
    // read.
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace morvink
