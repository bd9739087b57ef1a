#include "platform/testing/file_renames.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>

namespace morvink::testing {

// Creations are watched too: the kernel merges an event into the unread one
// before it when both are the same, and a creation (of the temporary file)
// between two renames keeps them apart.
FileRenames::FileRenames(const std::filesystem::path& dir, std::string name)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO)),
      name_(std::move(name)) {}

FileRenames::~FileRenames() {
  if (fd_ >= 0) ::close(fd_);
}

size_t FileRenames::take() {
  alignas(inotify_event) char buf[1 << 16];
  size_t n = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got <= 0) return n;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_Q_OVERFLOW) n += 1'000'000;
      if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string_view(e->name) == name_) ++n;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

}  // namespace morvink::testing
