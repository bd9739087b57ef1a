// Minisign (Ed25519) signatures, checked with libsodium.
//
// A signature line starts with its algorithm: "Ed" signs the file itself,
// "ED" signs its BLAKE2b-512 digest. Either way a second, global signature
// covers the first one together with the trusted comment, so the comment
// cannot be changed either. Error texts never show the key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace morvink::updater {

class PublicKey {
 public:
  // Accepts the key as the updater settings hold it (Base64 of the two-line
  // key file), the key file's text itself, or its bare Base64 key line.
  static Result<PublicKey> parse(std::string_view text);

  const std::array<uint8_t, 8>& key_id() const { return key_id_; }

 private:
  friend Status verify(const PublicKey&, std::span<const uint8_t>, std::string_view);
  std::array<uint8_t, 8> key_id_{};
  std::array<uint8_t, 32> key_{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};

  // The text of a .minisig file, or that text in Base64.
  static Result<Signature> parse(std::string_view text);
};

// Checks `signature` (a .minisig text, or its Base64) over `message`.
Status verify(const PublicKey& key, std::span<const uint8_t> message, std::string_view signature);

// Standard Base64 with padding; line breaks are skipped. Nothing on error.
Result<std::string> base64_decode(std::string_view text);

}  // namespace morvink::updater
