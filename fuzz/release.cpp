// The update answers: the release description (for each platform name the
// updater asks for) and the configuration service's answer.
#include <cstdint>
#include <string_view>

#include "app/update/config_response.hpp"
#include "platform/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  for (std::string_view platform : {std::string_view(morvink::updater::kPlatform), std::string_view("")})
    (void)morvink::updater::parse_release(body, platform);
  (void)morvink::update::parse_config_response(body);
  return 0;
}
