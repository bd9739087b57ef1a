/*
 * Unpacks a gzip-compressed tar package from memory, swaps it in for the installed folder and
 * starts the new executable. unpack_tar_gz inflates piece by piece into TarWriter, which creates
 * files and folders as the bytes arrive. install_package unpacks into a staging folder beside the
 * target, checks that the executable is there and then exchanges the two, so a bad package leaves
 * the installed folder as it was. Ask running_install_target before installing and pass the same
 * target to relaunch afterwards.
 */
#include "platform/updater/package.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/files.hpp"

extern char** environ;

namespace morvink::updater {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kMaxName = 4096;
constexpr size_t kMaxPaxBytes = 1 << 16;

Err refused(const std::string& why) { return Err("the update package cannot be used: " + why); }

// Reads a tar header number, normally octal digits padded with spaces or zero bytes: "0000644"
// gives 420. Returns nothing for other characters or a value that could overflow; a blank field
// counts as 0.
std::optional<uint64_t> tar_number(const uint8_t* field, size_t len) {
  if (len > 0 && (field[0] & 0x80)) {  // base-256 (GNU), positive only
    // In base-256 this bit is the sign, so the number is negative.
    if (field[0] & 0x40) return std::nullopt;
    uint64_t v = field[0] & 0x3f;
    for (size_t i = 1; i < len; ++i) {
      // The next shift by 8 would push out set bits.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | field[i];
    }
    return v;
  }
  uint64_t v = 0;
  size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = (v << 3) | uint64_t(field[i] - '0');
    any = true;
  }
  for (; i < len; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return any ? std::optional<uint64_t>(v) : std::optional<uint64_t>(0);
}

// A tar field that is completely filled has no terminating zero, so the length bounds the scan.
std::string c_string(const uint8_t* field, size_t len) {
  size_t n = 0;
  while (n < len && field[n]) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// A safe relative path: no leading "/", no "..", "./" parts dropped.
// Empty for the archive's own top folder.
Result<std::string> clean_name(const std::string& raw) {
  if (raw.empty()) return refused("an entry has no name");
  if (raw.size() > kMaxName) return refused("an entry name is too long");
  if (raw[0] == '/') return refused("an entry name is absolute");
  std::string out;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t slash = raw.find('/', start);
    std::string_view part(raw.data() + start, (slash == std::string::npos ? raw.size() : slash) - start);
    if (part == "..") return refused("an entry name leaves the folder");
    // Skips empty and "." parts, so "./bin//app" becomes "bin/app" and "./" becomes an empty name.
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// A streaming tar reader that writes entries as their blocks arrive.
class TarWriter {
 public:
  TarWriter(const fs::path& dest, const UnpackLimits& limits) : dest_(dest), limits_(limits) {}
  ~TarWriter() { close_file(); }

  // Takes pieces of any size and keeps its place between calls. Entry data comes first, then the
  // padding up to the next block, then header bytes, which are gathered until a full block is
  // there. After the end-of-archive blocks the rest is ignored.
  Status feed(const uint8_t* p, size_t n) {
    while (n > 0 && !done_) {
      if (remaining_ > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, n));
        if (auto s = data(p, take); !s) return s;
        p += take;
        n -= take;
        remaining_ -= take;
        // An entry is closed as soon as its last byte is in; header() does the same for entries
        // without data, which never get here.
        if (remaining_ == 0)
          if (auto s = end_entry(); !s) return s;
        continue;
      }
      if (padding_ > 0) {
        size_t take = std::min(padding_, n);
        p += take;
        n -= take;
        padding_ -= take;
        continue;
      }
      size_t take = std::min(kBlock - header_fill_, n);
      std::memcpy(header_.data() + header_fill_, p, take);
      header_fill_ += take;
      p += take;
      n -= take;
      if (header_fill_ == kBlock) {
        header_fill_ = 0;
        if (auto s = header(); !s) return s;
      }
    }
    return {};
  }

  // The archive must end at an entry boundary with its end-of-archive
  // blocks (GNU tar sometimes writes only one).
  Status finish() {
    close_file();
    bool at_end = done_ || (zero_blocks_ >= 1 && remaining_ == 0 && padding_ == 0 && header_fill_ == 0);
    if (!at_end) return refused("the archive is truncated");
    return {};
  }

 private:
  // Says what the data of the current entry is for: a file on disk, text collected in meta_, or
  // nothing.
  enum class Pending { None, File, LongName, Pax, Skip };

  Status header() {
    bool zero = true;
    for (uint8_t b : header_)
      if (b) zero = false;
    if (zero) {
      // Two zero blocks in a row end the archive; a real header in between starts the count again.
      if (++zero_blocks_ >= 2) done_ = true;
      return {};
    }
    zero_blocks_ = 0;
    auto sum = tar_number(header_.data() + 148, 8);
    uint64_t actual = 0;
    // The checksum is computed as if its own 8 bytes were spaces, because it was not known yet
    // when the sum was made.
    for (size_t i = 0; i < kBlock; ++i) actual += (i >= 148 && i < 156) ? ' ' : header_[i];
    if (!sum || *sum != actual) return refused("the archive is damaged");
    if (++entries_ > limits_.max_entries) return refused("the archive holds too many entries");

    auto size = tar_number(header_.data() + 124, 12);
    auto mode = tar_number(header_.data() + 100, 8);
    if (!size || !mode) return refused("the archive is damaged");
    char type = static_cast<char>(header_[156]);

    std::string name;
    // A name left by a preceding long-name or pax entry replaces the header's own, and is used
    // once.
    if (next_name_) {
      name = std::move(*next_name_);
      next_name_.reset();
    } else {
      name = c_string(header_.data(), 100);
      // The ustar format splits a path that exceeds the 100-byte name field, with the leading
      // folders in the prefix.
      if (std::memcmp(header_.data() + 257, "ustar", 5) == 0) {
        std::string prefix = c_string(header_.data() + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
    }

    remaining_ = *size;
    // Data fills whole blocks: 700 bytes are followed by 324 of padding, 512 by none. The outer
    // remainder turns a padding of 512 into 0.
    padding_ = static_cast<size_t>((kBlock - *size % kBlock) % kBlock);
    switch (type) {
      case 'L':
      case 'x':
        // These entries are collected in memory, so their size is capped before the first byte is
        // stored.
        if (*size > kMaxPaxBytes) return refused("an entry header is too long");
        pending_kind_ = type == 'L' ? Pending::LongName : Pending::Pax;
        meta_.clear();
        break;
      case 'g':
      case 'K':
        pending_kind_ = Pending::Skip;
        break;
      case '0':
      case '\0':
      case '7': {
        auto clean = clean_name(name);
        if (!clean) return Err(clean.error());
        if (clean->empty()) return refused("a file has no name");
        total_ += *size;
        // Judged by the size in the header, before the file is created or written.
        if (total_ > limits_.max_bytes) return refused("the archive unpacks to too many bytes");
        if (auto s = open_file(*clean, static_cast<mode_t>(*mode)); !s) return s;
        pending_kind_ = Pending::File;
        break;
      }
      case '5': {
        auto clean = clean_name(name);
        if (!clean) return Err(clean.error());
        // An empty name is the top folder, which is the destination itself. For the others,
        // symlink_status does not follow a link, so the path must be a real folder. The mode keeps
        // owner access, so that later entries can be written inside.
        if (!clean->empty()) {
          std::error_code ec;
          fs::create_directories(dest_ / *clean, ec);
          if (ec || !fs::is_directory(fs::symlink_status(dest_ / *clean)))
            return refused("could not create " + *clean + ": " + ec.message());
          ::chmod((dest_ / *clean).c_str(), (static_cast<mode_t>(*mode) & 0755) | 0700);
        }
        pending_kind_ = Pending::Skip;
        break;
      }
      case '1':
      case '2':
        return refused("it holds a link (" + name + ")");
      default:
        return refused("it holds a special file (" + name + ")");
    }
    if (remaining_ == 0) return end_entry();
    return {};
  }

  Status data(const uint8_t* p, size_t n) {
    switch (pending_kind_) {
      case Pending::File:
        // write_all leaves the reason in errno, so it has to be read before another call changes
        // it.
        if (!write_all(fd_, p, n)) return refused("could not write " + file_name_ + ": " + std::strerror(errno));
        return {};
      case Pending::LongName:
      case Pending::Pax:
        meta_.append(reinterpret_cast<const char*>(p), n);
        return {};
      default:
        return {};
    }
  }

  Status end_entry() {
    Pending kind = pending_kind_;
    pending_kind_ = Pending::None;
    if (kind == Pending::File) {
      // The result of fsync is kept while the file is closed, so the descriptor is released on
      // failure too.
      bool synced = ::fsync(fd_) == 0;
      close_file();
      if (!synced) return refused("could not write " + file_name_);
    } else if (kind == Pending::LongName) {
      next_name_ = c_string(reinterpret_cast<const uint8_t*>(meta_.data()), meta_.size());
    } else if (kind == Pending::Pax) {
      // Records: "LEN key=value\n"; only the path matters here.
      std::string_view rec(meta_);
      // LEN counts the whole record, including its own digits, the space and the line break. For
      // "18 path=abc/d.txt\n", sp is 2, the key and value take 18 - 2 - 2 = 14 bytes, and the path
      // starts after "path=".
      while (!rec.empty()) {
        size_t sp = rec.find(' ');
        if (sp == std::string_view::npos) break;
        size_t len = 0;
        for (char c : rec.substr(0, sp)) len = c >= '0' && c <= '9' ? len * 10 + size_t(c - '0') : SIZE_MAX / 20;
        if (len <= sp + 1 || len > rec.size()) return refused("the archive is damaged");
        std::string_view kv = rec.substr(sp + 1, len - sp - 2);
        if (kv.rfind("path=", 0) == 0) next_name_ = std::string(kv.substr(5));
        rec.remove_prefix(len);
      }
    }
    return {};
  }

  Status open_file(const std::string& rel, mode_t mode) {
    fs::path path = dest_ / rel;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return refused("could not create the folder of " + rel + ": " + ec.message());
    // O_EXCL makes a repeated name fail instead of overwriting the earlier file. The mode loses
    // set-id bits and write access for others but keeps owner read and write: 04777 becomes 0755
    // and 0444 becomes 0644. The umask can cut the mode given to open, so fchmod sets it again.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode & 0755) | 0600);
    if (fd_ < 0) {
      if (errno == EEXIST) return refused("it lists " + rel + " twice");
      return refused("could not create " + rel + ": " + std::strerror(errno));
    }
    ::fchmod(fd_, (mode & 0755) | 0600);
    file_name_ = rel;
    return {};
  }

  void close_file() {
    // Can be called repeatedly, since fd_ becomes -1; finish and the destructor both rely on that.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  fs::path dest_;
  UnpackLimits limits_;
  std::array<uint8_t, kBlock> header_{};
  size_t header_fill_ = 0;
  uint64_t remaining_ = 0;
  size_t padding_ = 0;
  Pending pending_kind_ = Pending::None;
  std::string meta_;
  std::optional<std::string> next_name_;
  int fd_ = -1;
  std::string file_name_;
  uint64_t entries_ = 0;
  uint64_t total_ = 0;
  int zero_blocks_ = 0;
  bool done_ = false;
};

struct Inflater {
  z_stream z{};
  bool ok = false;
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  Inflater() { ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

}  // namespace

Status unpack_tar_gz(std::span<const uint8_t> archive, const fs::path& dest, const UnpackLimits& limits) {
  Inflater inf;
  if (!inf.ok) return refused("the decompressor could not start");
  TarWriter tar(dest, limits);
  std::vector<uint8_t> out(256 * 1024);
  inf.z.next_in = const_cast<Bytef*>(archive.data());
  inf.z.avail_in = static_cast<uInt>(archive.size());
  // zlib counts input in 32 bits, so a larger archive must be refused before inflate reads the
  // shortened count.
  if (archive.size() > UINT32_MAX) return refused("the archive is too large");
  for (;;) {
    inf.z.next_out = out.data();
    inf.z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&inf.z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return refused("the archive is not a valid gzip file");
    size_t produced = out.size() - inf.z.avail_out;
    if (auto s = tar.feed(out.data(), produced); !s) return s;
    // Decompression runs to the end of the gzip stream even after the tar reader is done, so the
    // gzip checksum is still compared.
    if (rc == Z_STREAM_END) {
      if (inf.z.avail_in == 0) break;
      inflateReset(&inf.z);  // another gzip member follows
      continue;
    }
    // No progress is possible and the stream has not ended, so input is missing.
    if (rc == Z_BUF_ERROR || (produced == 0 && inf.z.avail_in == 0)) return refused("the archive is truncated");
  }
  return tar.finish();
}

Result<InstallTarget> running_install_target() {
  std::error_code ec;
  // The link follows the running file, not its path: once the folders are swapped it no longer
  // names the install location.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err("could not find the running executable: " + ec.message());
  return InstallTarget{exe.parent_path(), exe.filename().string()};
}

namespace {

// Moves `staging` into place at `dir`; afterwards `staging` holds the old
// folder, if there was one. Answers whether an old folder was moved out.
Result<bool> swap_into_place(const fs::path& staging, const fs::path& dir) {
  // The exchange is a single step, so there is no moment at which dir is missing.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) return true;
  // No folder at dir yet, as on a first install, so a plain rename is enough and nothing is left
  // in staging.
  if (errno == ENOENT) {
    if (::rename(staging.c_str(), dir.c_str()) == 0) return false;
    return Err(std::string("could not move the new version into place: ") + std::strerror(errno));
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return Err(std::string("could not move the new version into place: ") + std::strerror(errno));
  // The file system cannot exchange: two renames, undone on failure.
  fs::path old = staging.string() + ".old";
  if (::rename(dir.c_str(), old.c_str()) != 0)
    return Err(std::string("could not move the old version aside: ") + std::strerror(errno));
  if (::rename(staging.c_str(), dir.c_str()) != 0) {
    // Kept because the rename that puts the old version back may change errno.
    int e = errno;
    ::rename(old.c_str(), dir.c_str());
    return Err(std::string("could not move the new version into place: ") + std::strerror(e));
  }
  // Moves the old version to where the caller's cleanup looks. If that fails it is deleted here,
  // and the caller then finds nothing to remove.
  if (::rename(old.c_str(), staging.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(old, ec);
  }
  return true;
}

}  // namespace

Status install_package(std::span<const uint8_t> package, const InstallTarget& target, const UnpackLimits& limits) {
  const fs::path dir = target.dir;
  if (!dir.is_absolute() || !dir.has_filename() || target.executable.empty() ||
      target.executable.find('/') != std::string::npos)
    return Err("the install folder is not usable: " + dir.string());
  // A sibling folder lies under the same parent, where a rename can normally move it without
  // copying. For /opt/app the pattern is /opt/.app.update-XXXXXX, and mkdtemp replaces the X
  // characters in place.
  std::string tmpl = (dir.parent_path() / ("." + dir.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return Err("could not prepare the update beside " + dir.string() + ": " + std::strerror(errno));
  const fs::path staging = tmpl;
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };

  if (auto s = unpack_tar_gz(package, staging, limits); !s) {
    cleanup();
    return s;
  }
  const fs::path exe = staging / target.executable;
  struct stat st {};
  // lstat looks at the entry itself, so a folder or a link with the executable's name does not
  // count.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    cleanup();
    return Err("the update package cannot be used: it holds no " + target.executable);
  }
  ::chmod(exe.c_str(), (st.st_mode & 0755) | 0700 | S_IXGRP | S_IXOTH);
  // mkdtemp creates the folder with mode 0700; it takes over the installed folder's mode, or 0755
  // if there is none.
  struct stat old {};
  ::chmod(staging.c_str(), ::stat(dir.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755);
  sync_folder(staging);

  auto swapped = swap_into_place(staging, dir);
  if (!swapped) {
    cleanup();
    return Err(swapped.error());
  }
  sync_folder(dir.parent_path());
  // Staging now holds the old version. A process still running from it keeps its open executable
  // on Linux after the files are deleted.
  if (*swapped) cleanup();  // the old version
  return {};
}

Status relaunch(const InstallTarget& target, const std::vector<std::string>& args) {
  fs::path exe = target.dir / target.executable;
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_s, which must not change or go away before
  // posix_spawn returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the new process from this one's terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return Err("could not restart " + exe.string() + ": " + std::strerror(rc));
  return {};
}

}  // namespace morvink::updater
