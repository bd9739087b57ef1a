// The updater against a loopback server: release descriptions, signed
// downloads, installation; and the version comparison it relies on.
#include <gtest/gtest.h>

#include "platform/testing/test_server.hpp"
#include "platform/updater/testing/signing.hpp"
#include "platform/updater/updater.hpp"
#include "platform/updater/version.hpp"

namespace morvink::updater {
namespace {

using namespace testing;
using morvink::testing::RecordedRequest;
using morvink::testing::Reply;
using morvink::testing::TestServer;

// Drives an Updater through check, download and install against a loopback server, using keys and
// signatures from the minisign program. Version comparison and the parsing of release descriptions
// are tested first, without a server. The fixture prepares a signed package and an installed
// folder with an old program; `make` creates the updater and `offer` publishes a description. The
// release that check finds goes to download, and the package from there goes to install, so a test
// sets the server's answers before the call that fetches them.
TEST(Versions, ComparedAsAtMostThreeNumbers) {
  // `newer` is true just when `latest` is strictly greater. Parts compare from left to right and a
  // longer list wins a tie, so 1.2.0 is newer than 1.2 but not the reverse. A fourth number is
  // ignored, and an empty part counts as 0: 1..2 is read as 1, 0, 2. The largest uint64_t value is
  // accepted, while a number beyond it does not make a release newer.
  struct Case {
    const char* latest;
    const char* installed;
    bool newer;
  } cases[] = {
      {"0.4.0", "0.3.9", true},
      {"v0.4.0", "0.3.9", true},
      {"0.3.10", "0.3.9", true},
      {"0.3.9", "0.3.9", false},
      {"v0.3.9", "0.3.9", false},
      {"0.3.9-beta", "0.3.9", false},
      {"0.3.9.1", "0.3.9", false},
      {"0.4", "0.3.9", true},
      {"0.3", "0.3.9", false},
      {"1.2.0", "1.2", true},
      {"1.2", "1.2.0", false},
      {"V1.0.0", "0.3.9", false},
      {"", "0.3.9", false},
      {"vv1.0.0", "0.3.9", true},
      {"1.x.0", "1.0.0", false},
      {"0.3.9+2", "0.3.9", false},
      {"0.3.9-1", "0.3.9", false},
      {"99999999999999999999.0.0", "0.0.1", false},
      {"18446744073709551615", "0.0.1", true},
      {"0.0.2", "0.0.1", true},
      {"1..2", "1.0.1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.latest, c.installed), c.newer) << c.latest << " vs " << c.installed;
  // The suffix ends the last number, and the 4 behind it does not become a part of its own.
  EXPECT_EQ(version_parts("0.3.9-beta.4"), (std::vector<uint64_t>{0, 3, 9}));
  // An upper-case V is not stripped as `v` is; the first part then reads as 0, which is why V1.0.0
  // is not newer than 0.3.9.
  EXPECT_EQ(version_parts("V1.0.0"), (std::vector<uint64_t>{0, 0, 0}));
}

// The arguments go into the JSON unescaped, so they must hold no quotes, backslashes or line
// breaks. A minisign signature has several lines and therefore has to be passed in Base64. An
// empty `signature` leaves the field out altogether.
std::string description(const std::string& version, const std::string& url, const std::string& signature) {
  std::string entry = "{\"url\": \"" + url + "\"";
  if (!signature.empty()) entry += ", \"signature\": \"" + signature + "\"";
  entry += "}";
  return "{\"version\": \"" + version +
         "\", \"notes\": \"fixes\", \"pub_date\": \"2024-05-01T00:00:00Z\", "
         "\"platforms\": {\"linux-x86_64\": " +
         entry + "}}";
}

TEST(ReleaseDescription, Parsing) {
  auto r = parse_release(description("0.4.0", "https://x.test/p.tar.gz", "c2ln"), kPlatform);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "0.4.0");
  EXPECT_EQ(r->notes, "fixes");
  EXPECT_EQ(r->url, "https://x.test/p.tar.gz");
  EXPECT_EQ(r->signature, "c2ln");

  // A repeated key is an error both at the top level and inside a platform's entry, instead of one
  // of the two values winning.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"[]", "the release description is not a JSON object"},
      {R"({"version": "1.0.0", "version": "2.0.0", "platforms": {}})", "the release description gives `version` twice"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://a/b", "url": "https://c/d"}}})",
       "the release description gives `url` twice"},
      {R"({"platforms": {}})", "the release description has no `version`"},
      {R"({"version": 4, "platforms": {}})", "the release description's `version` is not a text"},
      {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://a/b"}}})",
       "the release offers no package for linux-x86_64"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd"}}})",
       "the release's package address is not an http(s) address"},
  };
  for (const auto& c : cases) {
    auto p = parse_release(c.body, kPlatform);
    ASSERT_FALSE(p.ok()) << c.body;
    EXPECT_EQ(p.error(), c.error);
  }
  // Just the failure is checked here, not its wording.
  EXPECT_FALSE(parse_release("not json", kPlatform).ok());
}

struct UpdaterFixture : ::testing::Test {
  TempDir tmp;
  TestServer server;
  Keys keys, other;
  InstallTarget target;
  std::string package;
  std::string signature;

  void SetUp() override {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
    keys = Keys::make(tmp.path() / "keys", "main");
    other = Keys::make(tmp.path() / "keys", "other");
    target = {tmp.path() / "app", "morvink"};
    write_file(target.dir / "morvink", "old");
    package = tar_gz_of(tmp.path(), {{"morvink", "new"}});
    // The minisign program signs files, so the package is written out first; the server gets the
    // same string, which keeps the served bytes and the signature in step.
    write_file(tmp.path() / "pkg.tar.gz", package);
    signature = keys.sign(tmp.path() / "pkg.tar.gz");
    server.serve("/pkg.tar.gz", package);
  }
  // The updater knows the public half of `keys` alone, so anything signed by `other` must be
  // refused. With the default version 0.3.9, an offered 0.4.0 counts as newer.
  Updater make(const std::string& current = "0.3.9") {
    Config c{{server.url("/downloads/desktop/latest.json")}, keys.setting(), target};
    auto u = Updater::create(c, current);
    EXPECT_TRUE(u.ok()) << (u.ok() ? "" : u.error());
    return *u;
  }
  void offer(const std::string& version, const std::string& sig) {
    // The handler runs after `offer` has returned, so it holds its own copy of the body.
    server.on("/downloads/desktop/latest.json",
              [body = description(version, server.url("/pkg.tar.gz"), sig)](const RecordedRequest&) {
                return Reply::text(200, body, "application/json");
              });
  }
};

TEST_F(UpdaterFixture, SetUpNeedsAnEndpointAndAKey) {
  auto none = Updater::create(Config{{}, keys.setting(), target}, "0.3.9");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no update service is configured");
  // This time an endpoint is given, so the refusal comes from the key text.
  auto bad = Updater::create(Config{{server.url("/x")}, "bm90IGEga2V5", target}, "0.3.9");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "the update public key is not a minisign key");
}

TEST_F(UpdaterFixture, CheckFindsOnlyNewerReleases) {
  // check has three outcomes: an error, success without a release, and success with one. `ok` and
  // `release` tell them apart; a 204 answer or a version that is not newer is success without a
  // release.
  struct Case {
    std::function<Reply()> answer;
    bool ok;
    bool release;
    std::string error;
  } cases[] = {
      {[&] { return Reply::text(200, description("0.4.0", server.url("/pkg.tar.gz"), "")); }, true, true, ""},
      {[&] { return Reply::text(200, description("0.3.9", server.url("/pkg.tar.gz"), "")); }, true, false, ""},
      {[&] { return Reply::text(200, description("0.3.1", server.url("/pkg.tar.gz"), "")); }, true, false, ""},
      {[] { return Reply::text(204); }, true, false, ""},
      {[] { return Reply::text(404, "gone"); }, false, false, "the update service answered 404 Not Found"},
      {[] { return Reply::text(200, "{\"version\": \"1.0.0\", \"version\": \"1.0.1\"}"); }, false, false,
       "the release description gives `version` twice"},
  };
  Updater u = make();
  for (const auto& c : cases) {
    // The handler refers to this round's `c`, which is fine because check fetches the description
    // before the round ends and the next round sets a new handler first.
    server.on("/downloads/desktop/latest.json", [&](const RecordedRequest&) { return c.answer(); });
    auto r = u.check();
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    if (!r.ok()) {
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    EXPECT_EQ(r->has_value(), c.release);
  }
}

TEST_F(UpdaterFixture, DownloadChecksTheSignature) {
  // An inline signature travels in the description. When it is empty, `offer` omits the field and
  // download has to fetch the .minisig file beside the package, so a 404 there fails the download.
  // Signing with `other` rewrites that file on disk, but `signature` was read in SetUp and is
  // unaffected.
  struct Case {
    const char* what;
    std::string inline_signature;  // empty: served as pkg.tar.gz.minisig
    std::string served_signature;
    bool ok;
    const char* error;
  } cases[] = {
      {"inline, Base64", base64(signature), "", true, ""},
      {"fetched beside the package", "", signature, true, ""},
      {"other key", base64(other.sign(tmp.path() / "pkg.tar.gz")), "", false,
       "the package was signed with another key"},
      {"missing signature file", "", "", false, "the update service answered 404 Not Found"},
  };
  Updater u = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.on("/pkg.tar.gz.minisig", [s = c.served_signature](const RecordedRequest&) {
      return s.empty() ? Reply::text(404) : Reply::text(200, s);
    });
    offer("0.4.0", c.inline_signature);
    auto rel = u.check();
    ASSERT_TRUE(rel.ok() && rel->has_value());
    // The first star opens the Result and the second the optional inside it; the assertion above
    // has checked both.
    auto p = u.download(**rel);
    ASSERT_EQ(p.ok(), c.ok) << (p.ok() ? "" : p.error());
    if (!p.ok()) {
      EXPECT_EQ(p.error(), c.error);
      continue;
    }
    EXPECT_EQ(p->bytes, package);
  }
  // A package changed on the way does not match its signature.
  server.serve("/pkg.tar.gz", package + "tail");
  // The last case left a description without a signature, so a valid one is offered again and the
  // added tail is the sole mismatch.
  offer("0.4.0", base64(signature));
  auto p = u.download(**u.check());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "the package signature does not match");
}

// install verifies the signature itself and does not rely on download having done so, since a
// Package can change between the two calls.
TEST_F(UpdaterFixture, InstallChecksAgain) {
  Updater u = make();
  offer("0.4.0", base64(signature));
  auto p = u.download(**u.check());
  ASSERT_TRUE(p.ok()) << p.error();
  // Changes a copy, so that `*p` can still be installed below.
  Package tampered = *p;
  tampered.bytes[tampered.bytes.size() / 2] ^= 0x40;
  auto s = u.install(tampered);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the package signature does not match");
  // The refusal must come before the installed folder is touched.
  EXPECT_EQ(read_file(target.dir / "morvink"), "old");
  // A refused package does not spoil the updater: the same object then installs the intact one.
  ASSERT_TRUE(u.install(*p).ok());
  EXPECT_EQ(read_file(target.dir / "morvink"), "new");
}

}  // namespace
}  // namespace morvink::updater
