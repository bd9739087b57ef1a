#include "platform/core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

using namespace morvink;

namespace {
std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

// The pipe holds far less than the text and a slow reader keeps signalling
// the writer (no SA_RESTART) while it waits for room, so its writes come back
// short or fail with EINTR; every byte must still arrive, in order.
TEST(WriteAll, DeliversEverythingThroughShortWritesAndSignals) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  struct sigaction sa {
  }, old{};
  sa.sa_handler = count_signal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  std::string text(1 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  const pthread_t writer = ::pthread_self();
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    for (;;) {
      ::pthread_kill(writer, SIGUSR1);
      ::usleep(20);
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  const bool ok = write_all(fds[1], text.data(), text.size());
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);

  EXPECT_TRUE(ok);
  EXPECT_GT(g_signals.load(), 0);
  ASSERT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST(WriteAll, FailsWithTheSystemsReason) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(write_all(fd, "x", 1));
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}
