/*
 * Parses minisign keys and signatures and checks a message against them with libsodium. Both
 * parsers first unwrap an optional outer Base64 layer, then decode the inner Base64 lines into
 * fixed-size fields. verify parses the signature, compares key ids, checks the signature over the
 * message or its digest, and finally checks the global signature over the trusted comment. A
 * failure at one of these steps ends the call with an error.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace morvink::updater {

namespace {

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads calling. It returns 1 when the
  // library was already initialised, so only negative values are failures, and a failure is
  // remembered.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The views point into text, so the caller must keep that string alive. A final line break adds no
// empty line, and a carriage return before a break is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// A text that is not a minisign file itself may be one in Base64.
std::string unwrap(std::string_view text) {
  text = trim(text);
  if (text.rfind(kUntrusted, 0) == 0) return std::string(text);
  // A bare key line is valid Base64 too, but what it decodes to lacks the comment prefix, so it is
  // returned as it came.
  auto decoded = base64_decode(text);
  if (decoded && trim(*decoded).rfind(kUntrusted, 0) == 0) return std::string(trim(*decoded));
  return std::string(text);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return Err("the signature library could not start");
  // Four characters give three bytes; the extra 3 cover a last incomplete group.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium stops at the first character it cannot use and still
  // reports success, so the end must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Err("not Base64");
  out.resize(len);
  return out;
}

Result<PublicKey> PublicKey::parse(std::string_view text) {
  std::string file = unwrap(text);
  std::string_view line = trim(file);
  if (line.rfind(kUntrusted, 0) == 0) {
    auto lines = lines_of(line);
    if (lines.size() < 2) return Err("the update public key is not a minisign key");
    line = trim(lines[1]);
  }
  auto raw = base64_decode(line);
  // The 42 bytes are a 2-byte algorithm, an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Err("the update public key is not a minisign key");
  PublicKey k;
  std::memcpy(k.key_id_.data(), raw->data() + 2, 8);
  std::memcpy(k.key_.data(), raw->data() + 10, 32);
  return k;
}

Result<Signature> Signature::parse(std::string_view text) {
  std::string file = unwrap(text);
  auto lines = lines_of(file);
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return Err("the package signature is not a minisign signature");
  auto sig = base64_decode(trim(lines[1]));
  // The 74 bytes are the algorithm, the key id and a 64-byte signature.
  if (!sig || sig->size() != 74) return Err("the package signature is not a minisign signature");
  Signature s;
  if (sig->compare(0, 2, "ED") == 0)
    s.prehashed = true;
  else if (sig->compare(0, 2, "Ed") != 0)
    return Err("the package signature uses an unknown algorithm");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // Not trimmed: the global signature covers the comment's exact bytes, spaces at its end
  // included.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return Err("the package signature is not a minisign signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Status verify(const PublicKey& key, std::span<const uint8_t> message, std::string_view signature) {
  if (!sodium_ready()) return Err("the signature library could not start");
  auto sig = Signature::parse(signature);
  if (!sig) return Err(sig.error());
  if (sig->key_id != key.key_id_) return Err("the package was signed with another key");

  int rc;
  if (sig->prehashed) {
    // The maximum length is 64 bytes, the BLAKE2b-512 size that minisign signs; a shorter digest
    // would never match.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig->signature.data(), digest, sizeof digest, key.key_.data());
  } else {
    rc = crypto_sign_verify_detached(sig->signature.data(), message.data(), message.size(), key.key_.data());
  }
  if (rc != 0) return Err("the package signature does not match");

  // Rebuilds the signed bytes in their order: the 64 signature bytes, then the comment without its
  // prefix.
  std::vector<uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key.key_.data()) != 0)
    return Err("the package signature's trusted comment does not match");
  return {};
}

}  // namespace morvink::updater
