// The update package and its installation.
//
// A package is a gzip-compressed tar archive of the application's folder:
// the executable named by the install target at its top level, with
// whatever else the folder holds. Only plain files and folders are
// accepted: an absolute name, a ".." part, a link, a device or a name given
// twice refuses the whole package. Set-id bits are dropped.
//
// Installing unpacks into a fresh folder beside the installed one and then
// swaps the two with one rename (renameat2 RENAME_EXCHANGE), so the
// application is always either the old or the new version; the old one is
// removed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::updater {

struct UnpackLimits {
  uint64_t max_bytes = 4ull << 30;  // unpacked file contents in total
  uint64_t max_entries = 100000;
};

// Unpacks a tar.gz archive into `dest`, an existing empty folder.
Status unpack_tar_gz(std::span<const uint8_t> archive, const std::filesystem::path& dest,
                     const UnpackLimits& limits = {});

struct InstallTarget {
  std::filesystem::path dir;           // the installed application's folder (absolute)
  std::string executable = "morvink";  // the program inside it
};

// The folder of the running executable, with its file name.
Result<InstallTarget> running_install_target();

// Replaces the application's folder by the package's content.
Status install_package(std::span<const uint8_t> package, const InstallTarget& target, const UnpackLimits& limits = {});

// Starts the installed executable with `args` in a session of its own;
// the caller then ends its own process.
Status relaunch(const InstallTarget& target, const std::vector<std::string>& args);

}  // namespace morvink::updater
