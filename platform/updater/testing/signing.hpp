// Test helpers for signed packages: minisign keys and signatures made by
// the minisign program, and tar.gz archives, real or hand-made.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace morvink::updater::testing {

namespace fs = std::filesystem;

// The scratch folders and files of the package tests.
using morvink::testing::read_file;
using morvink::testing::TempDir;
using morvink::testing::write_file;

inline bool have_minisign() { return ::access("/usr/bin/minisign", X_OK) == 0; }

// Runs a command line with /bin/sh; answers its exit status.
inline int sh(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Standard Base64 with padding.
inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += t[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A minisign key pair without a password, in `dir`.
struct Keys {
  fs::path pub, sec;
  // The public key as the updater settings hold it: Base64 of the key file.
  std::string setting() const { return base64(read_file(pub)); }

  static Keys make(const fs::path& dir, const std::string& name = "key") {
    fs::create_directories(dir);
    Keys k{dir / (name + ".pub"), dir / (name + ".key")};
    sh("minisign -G -f -W -p " + quoted(k.pub) + " -s " + quoted(k.sec));
    return k;
  }

  // The .minisig text of `file` (prehashed unless `legacy`).
  std::string sign(const fs::path& file, bool legacy = false, const std::string& trusted = "") const {
    fs::path sig = file.string() + ".minisig";
    std::string cmd = "minisign -S -s " + quoted(sec) + " -m " + quoted(file) + " -x " + quoted(sig);
    if (legacy) cmd += " -l";
    if (!trusted.empty()) cmd += " -t '" + trusted + "'";
    sh(cmd);
    return read_file(sig);
  }
};

// gzip of `data` (one member).
inline std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A hand-made ustar archive, for entries that tar itself would not write.
struct TarBuilder {
  std::string data;

  TarBuilder& entry(const std::string& name, char type, const std::string& content = "", unsigned mode = 0644,
                    const std::string& link = "") {
    char h[512] = {};
    std::snprintf(h, 100, "%s", name.c_str());
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(content.size()));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = type;
    std::snprintf(h + 157, 100, "%s", link.c_str());
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    data.append(h, 512);
    data += content;
    data.append((512 - content.size() % 512) % 512, '\0');
    return *this;
  }
  TarBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
    return entry(name, '0', content, mode);
  }
  std::string finish() const { return data + std::string(1024, '\0'); }
  std::string tar_gz() const { return gzip(finish()); }
};

// A package made by the tar program from a folder of `files` (name → text);
// `executable` gets mode 0755.
inline std::string tar_gz_of(const fs::path& work, const std::vector<std::pair<std::string, std::string>>& files,
                             const std::string& executable = "morvink", const std::string& format = "gnu") {
  fs::path root = work / "pkg-root";
  fs::remove_all(root);
  for (const auto& [name, text] : files) write_file(root / name, text);
  if (fs::exists(root / executable)) fs::permissions(root / executable, fs::perms(0755));
  fs::path out = work / "package.tar.gz";
  sh("tar --format=" + format + " -czf " + quoted(out) + " -C " + quoted(root) + " .");
  return read_file(out);
}

}  // namespace morvink::updater::testing
