/*
 * Names a song after a hash of its length and beginning, and keeps its bytes under that name in
 * the song-copies folder. cache_deck_audio returns at once when the named file exists, and
 * otherwise writes a partial file and renames it into place. The existence check is enough because
 * a copy gets its final name only after a complete write.
 */
#include "control/song_copy.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/core/files.hpp"

namespace morvink {

namespace {

constexpr size_t kHashedPrefix = 65536;

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Between calls tail holds the ntail bytes, 0 to 7, that do not yet fill a word, lowest first, and
// length counts all bytes so far. finish() does not reset the state, so each hash needs a fresh
// object.
struct Sip13 {
  uint64_t v0 = 0x736f6d6570736575ull;
  uint64_t v1 = 0x646f72616e646f6dull;
  uint64_t v2 = 0x6c7967656e657261ull;
  uint64_t v3 = 0x7465646279746573ull;
  uint64_t tail = 0;
  unsigned ntail = 0;
  uint64_t length = 0;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  void write(const uint8_t* p, size_t n) {
    length += n;
    size_t i = 0;
    while (ntail && i < n) {  // finish a partial word
      tail |= static_cast<uint64_t>(p[i++]) << (8 * ntail);
      if (++ntail == 8) {
        block(tail);
        tail = 0;
        ntail = 0;
      }
    }
    for (; i + 8 <= n; i += 8) {
      uint64_t m = 0;
      for (int k = 0; k < 8; ++k) m |= static_cast<uint64_t>(p[i + k]) << (8 * k);
      block(m);
    }
    for (; i < n; ++i) tail |= static_cast<uint64_t>(p[i]) << (8 * ntail++);
  }
  void write_u64(uint64_t x) {
    uint8_t b[8];
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(x >> (8 * k));
    write(b, 8);
  }
  uint64_t finish() {
    // The top byte takes the byte count modulo 256; it is free because at most 7 bytes wait in
    // tail. For a song of 65536 bytes or more, length is 16 + 65536 = 65552, so that byte is 16
    // and tail is 0.
    block(tail | (length << 56));
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

uint64_t song_copy_hash(std::span<const uint8_t> bytes) {
  Sip13 h;  // keys 0: the initial state is the constants themselves
  const size_t prefix = std::min(bytes.size(), kHashedPrefix);
  // The full size goes in first, so songs that share their first 65536 bytes but differ in length
  // still feed the hash different input.
  h.write_u64(bytes.size());
  h.write_u64(prefix);
  h.write(bytes.data(), prefix);
  return h.finish();
}

std::string song_copy_name(std::span<const uint8_t> bytes) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(song_copy_hash(bytes)));
  return std::string(hex) + ".audio";
}

Status write_through_part(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  return write_through_part(file, [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

Status write_through_part(const std::filesystem::path& file, const std::function<bool(int fd)>& write) {
  namespace fs = std::filesystem;
  static std::atomic<uint64_t> writers{0};
  fs::path part = file;
  // Only a suffix is added, so the partial file lies in its target's folder and the rename stays
  // within one directory.
  part += "." + std::to_string(::getpid()) + "-" + std::to_string(writers.fetch_add(1)) + ".part";
  auto fail = [&part](int e) -> Status {
    std::error_code ignored;
    fs::remove(part, ignored);
    return Err(std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
  };
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  const bool written = write(fd);
  // Saved before close(), which can overwrite errno. A close() failure is reported only when the
  // write succeeded; otherwise the write's own error wins.
  const int write_error = errno;
  if (::close(fd) != 0 && written) return fail(errno);
  if (!written) return fail(write_error);
  if (::rename(part.c_str(), file.c_str()) != 0) return fail(errno);
  return {};
}

std::optional<std::filesystem::path> cache_deck_audio(const AppPaths& paths, std::span<const uint8_t> bytes) {
  if (paths.cache.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = paths.song_copies();
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
  const fs::path file = dir / song_copy_name(bytes);
  if (fs::exists(file, ec)) return file;
  if (!write_through_part(file, bytes)) return std::nullopt;
  return file;
}

}  // namespace morvink
