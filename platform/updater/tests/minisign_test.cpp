// Signatures made by the minisign program, checked with libsodium.
#include <gtest/gtest.h>

#include "platform/updater/minisign.hpp"
#include "platform/updater/testing/signing.hpp"

namespace morvink::updater {
namespace {

using namespace testing;

// Checks keys and signatures made by the external minisign program against PublicKey::parse,
// Signature::parse and verify. The fixture makes two key pairs and writes `content` to a file; the
// program signs the file while verify gets the string in memory, so the two must stay equal.
// Refusals are compared by their exact error text. `bytes` returns a view, so its string must
// outlive the call that uses it.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Minisign : ::testing::Test {
  TempDir tmp;
  Keys keys, other;
  fs::path file;
  std::string content = "the package\n" + std::string(10000, 'p');

  void SetUp() override {
    // A skip in SetUp also skips the test body, so the tests can count on both key pairs being
    // there.
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
    keys = Keys::make(tmp.path(), "main");
    other = Keys::make(tmp.path(), "other");
    file = tmp.path() / "package.tar.gz";
    write_file(file, content);
  }
  PublicKey key(const Keys& k) {
    auto p = PublicKey::parse(k.setting());
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return *p;
  }
};

TEST_F(Minisign, KeyForms) {
  const std::string file_text = read_file(keys.pub);
  // The second line of the .pub file is the key: 42 bytes, which Base64 turns into 42 / 3 * 4 = 56
  // characters.
  const std::string line = file_text.substr(file_text.find('\n') + 1, 56);
  // The settings' form is the Base64 of the whole .pub file: 152 characters,
  // fewer when the key id printed in its comment starts with zero digits.
  EXPECT_EQ(keys.setting().size(), (file_text.size() + 2) / 3 * 4) << "the settings' form";
  EXPECT_LE(keys.setting().size(), 152u);
  for (const std::string& form : {keys.setting(), file_text, line}) {
    auto k = PublicKey::parse(form);
    ASSERT_TRUE(k.ok()) << form.size();
    EXPECT_EQ(k->key_id(), key(keys).key_id());
  }
  for (const std::string& bad :
       {std::string(), std::string("RWQ"), line.substr(0, 40), base64("untrusted comment: x\n")}) {
    auto k = PublicKey::parse(bad);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), "the update public key is not a minisign key");
  }
}

TEST_F(Minisign, BothAlgorithmsVerify) {
  struct Case {
    bool legacy;
    bool wrap;  // the signature in Base64, as release descriptions carry it
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    // The trusted comment is given explicitly so that its parsed text can be compared; the
    // program's default one holds the current time.
    std::string sig = keys.sign(file, c.legacy, "timestamp:1 file:package.tar.gz");
    auto parsed = Signature::parse(sig);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->prehashed, !c.legacy) << "ED is the prehashed form";
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:package.tar.gz");
    auto s = verify(key(keys), bytes(content), c.wrap ? base64(sig) : sig);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error()) << " legacy=" << c.legacy;
  }
}

TEST_F(Minisign, TamperingIsRefused) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    std::string sig = keys.sign(file, legacy, "release 0.4.0");
    std::string changed = content;
    // Turns the `a` of "package" (0x61) into 0x60, so the length stays the same and only the
    // content differs.
    changed[5] ^= 1;
    struct Case {
      std::string message;
      std::string signature;
      const char* error;
    } cases[] = {
        {changed, sig, "the package signature does not match"},
        {content + "x", sig, "the package signature does not match"},
        {content,
         [&] {
           std::string s = sig;
           // Both texts have 13 characters. The file's own signature still matches, so the refusal
           // has to come from the second signature, which covers the trusted comment.
           s.replace(s.find("release 0.4.0"), 13, "release 9.9.9");
           return s;
         }(),
         "the package signature's trusted comment does not match"},
        {content, other.sign(file, legacy), "the package was signed with another key"},
        {content, "untrusted comment: x\nnot base64\ntrusted comment: y\nzz\n",
         "the package signature is not a minisign signature"},
        {content, "", "the package signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
      auto s = verify(key(keys), bytes(c.message), c.signature);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
      // An error message must not quote the configured key.
      EXPECT_EQ(s.error().find(keys.setting()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvink::updater
