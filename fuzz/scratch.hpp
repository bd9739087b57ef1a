// A scratch folder of the fuzz process, made on first use under the
// temporary folder as morvink-fuzz-NAME-XXXXXX; a failure to make it aborts.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morvink::fuzz {

inline std::filesystem::path make_scratch(const std::string& name) {
  std::string t = (std::filesystem::temp_directory_path() / ("morvink-fuzz-" + name + "-XXXXXX")).string();
  if (!mkdtemp(t.data())) abort();
  return t;
}

}  // namespace morvink::fuzz
