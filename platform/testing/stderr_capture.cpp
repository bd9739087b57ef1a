/*
 * Points descriptor 2 at an unlinked scratch file, then reads that file back as lines. A
 * non-negative saved_ marks an active redirect, so take() and the destructor can both call
 * restore().
 */
#include "platform/testing/stderr_capture.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace morvink::testing {

StderrCapture::StderrCapture() {
  // Text buffered earlier must go to the old target, not into the capture.
  std::fflush(stderr);
  char name[] = "/tmp/morvink-stderr-XXXXXX";
  fd_ = ::mkstemp(name);
  if (fd_ < 0) return;
  ::unlink(name);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  restore();
  if (fd_ >= 0) ::close(fd_);
}

void StderrCapture::restore() {
  if (saved_ < 0) return;
  // Flushed while descriptor 2 still leads to the scratch file.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

std::vector<std::string> StderrCapture::take() {
  restore();
  std::string all;
  if (fd_ >= 0) {
    char buf[65536];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace morvink::testing
