// Minisign public keys and signatures, and verification with whatever
// parsed, over the input itself.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvink::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)base64_decode(text);
  (void)Signature::parse(text);
  // The first line is tried as a key, the rest as a signature over the key.
  const size_t nl = text.find('\n');
  std::string_view key_text = text.substr(0, nl);
  std::string_view sig_text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  auto key = PublicKey::parse(key_text);
  (void)PublicKey::parse(text);
  if (key) (void)verify(*key, std::span(reinterpret_cast<const uint8_t*>(key_text.data()), key_text.size()), sig_text);
  return 0;
}
