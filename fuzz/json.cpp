// JSON reader: whatever parses writes back to text that parses to the same
// value, and writing that again gives the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvink;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) return 0;
  (void)v->first_duplicate_key();
  (void)v->sorted_unique_members();
  (void)json::describe(*v);
  const std::string once = v->dump();
  auto again = json::parse(once);
  if (!again) abort();  // written text must read back
  if (!(*again == *v)) abort();
  if (again->dump() != once) abort();
  return 0;
}
