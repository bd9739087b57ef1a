// The Message reader and audio_send_many's arguments: any JSON either reads
// or is refused with a text; what reads writes back to JSON that reads to
// the same message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/message.hpp"
#include "platform/core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvink;
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  (void)read_send_many_args(*v);
  auto m = message_from_content(*v);
  if (!m) {
    if (m.error().empty()) abort();  // a refusal always says why
    return 0;
  }
  const json::Value written = message_to_json(*m);
  auto back = message_from_content(written);
  if (!back) abort();
  if (!(message_to_json(*back) == written)) abort();
  return 0;
}
