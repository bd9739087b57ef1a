// tar.gz unpacking: whatever the archive holds, nothing lands outside the
// target folder and no link is made (links are refused, so none may exist).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz/scratch.hpp"
#include "platform/updater/package.hpp"

namespace fs = std::filesystem;

namespace {
// A scratch folder per process: ROOT/dest is the target, ROOT must hold
// nothing else afterwards.
const fs::path& root() {
  static const fs::path r = morvink::fuzz::make_scratch("untar");
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dest = root() / "dest";
  fs::create_directory(dest);
  morvink::updater::UnpackLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_entries = 256;
  (void)morvink::updater::unpack_tar_gz(std::span(data, size), dest, limits);
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path() != dest) abort();  // something landed beside the target
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_symlink()) abort();  // a link was made
  std::error_code ec;
  fs::remove_all(dest, ec);
  if (ec) abort();
  return 0;
}
