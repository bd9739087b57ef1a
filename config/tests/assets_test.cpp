/*
 * Exercises asset answers from small tables built in memory, and then the embedded table itself.
 * Most tests compress their contents, wrap them in records and compare status, body and content
 * type with what the request should give. The backing storage, the records and the table depend on
 * one another by view, so they are built in that order and kept alive together.
 */
#include "config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace morvink::config;

namespace {
std::vector<uint8_t> compress(const std::string& s) {
  // Sized for the worst case, because the encoder fails when its output does not fit. n goes in as
  // the capacity and comes back as the compressed length, to which the vector is then cut.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, out.data());
  out.resize(n);
  return out;
}

// Owns everything the table points to: records view the strings and bytes in files, and the table
// views records. None of these may change once the table exists.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  std::vector<AssetRecord> records;
  std::unique_ptr<AssetTable> table;

  explicit Fixture(const std::vector<std::pair<std::string, std::string>>& contents) {
    for (const auto& [p, c] : contents) files.emplace_back(p, compress(c));
    // A separate loop, because files must have stopped growing first: reallocation moves the
    // strings, and views of short ones stored inside the string object would dangle.
    for (const auto& f : files) records.push_back({f.first, f.second});
    table = std::make_unique<AssetTable>(records);
  }
};

const std::string kIndex = "<!doctype html><html lang=\"en\"><title>Morvink DJ</title></html>";
const std::string kScript = "console.log('main')";
// The explicit length is needed because the literal begins with a zero byte, at which a plain C
// string would end.
const std::string kFont = std::string("\x00\x01\x00\x00\x00\x10", 6) + "glyf";
const std::string kWav("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
const std::string kMp3("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
const std::string kIco = std::string("\x00\x00\x01\x00\x01\x00\x10\x10", 8);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
}  // namespace

TEST(Assets, AnswersByTheRequestedPathWithFallbacks) {
  Fixture fx({{"/index.html", kIndex},
              {"/assets/index-abc.js", kScript},
              {"/fonts/sf-arabic/SFArabic- Bold.ttf", kFont},
              {"/audio/samples/kick.wav", kWav},
              {"/empty.mp3", kMp3},
              {"/logo/favicon.ico", kIco},
              {"/icons/play.svg", kSvg},
              {"/audio/automix-loop-worklet.d.ts", "export {}"},
              {"/docs/guide.html", "<p>guide</p>"},
              {"/docs/index.html", "<p>docs</p>"}});
  struct Case {
    const char* url;
    const std::string* body;
    const char* type;
  };
  const std::string guide = "<p>guide</p>", docs = "<p>docs</p>", dts = "export {}";
  // Body and type are checked apart because they can come from different paths:
  // "/assets/missing.js" gets the body of index.html but keeps text/javascript. "/INDEX.HTML"
  // shows that keys are case-sensitive; it falls back to index.html, and its unlisted extension
  // gives the default type.
  const Case cases[] = {
      {"/", &kIndex, "text/html"},
      {"", &kIndex, "text/html"},
      {"morvink://localhost/", &kIndex, "text/html"},
      {"/dj", &kIndex, "text/html"},
      {"/profile/storage", &kIndex, "text/html"},
      {"/assets/missing.js", &kIndex, "text/javascript"},
      {"/assets/", &kIndex, "text/html"},
      {"/assets/index-abc.js?v=1#frag", &kScript, "text/javascript"},
      {"/fonts/sf-arabic/SFArabic-%20Bold.ttf", &kFont, "application/font-sfnt"},
      {"/audio/samples/kick.wav", &kWav, "audio/x-wav"},
      {"/empty.mp3", &kMp3, "audio/mpeg"},
      {"/logo/favicon.ico", &kIco, "image/vnd.microsoft.icon"},
      {"/icons/play.svg", &kSvg, "image/svg+xml"},
      {"/audio/automix-loop-worklet.d.ts", &dts, "text/html"},
      {"/INDEX.HTML", &kIndex, "text/html"},
      {"/docs/guide", &guide, "text/html"},
      {"/docs", &docs, "text/html"},
      {"/docs/../index.html", &kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    auto a = answer_asset_request(*fx.table, c.url);
    EXPECT_EQ(a.status, 200) << c.url;
    EXPECT_EQ(std::string(a.body.begin(), a.body.end()), *c.body) << c.url;
    EXPECT_EQ(a.content_type, c.type) << c.url;
  }
}

TEST(Assets, DotSegmentsNeverNameARecord) {
  Fixture fx({{"/index.html", kIndex}, {"/secret.txt", "s"}});
  // The key becomes "/assets/..//secret.txt", which no record has, and neither do the two variants
  // built from it, so index.html answers.
  auto a = answer_asset_request(*fx.table, "/assets/../secret.txt");
  EXPECT_EQ(std::string(a.body.begin(), a.body.end()), kIndex);
}

TEST(Assets, FallbackNotesAndMissingPage) {
  // Without an index.html in the table every fallback fails, which is the way to reach the 500
  // answer.
  Fixture fx({{"/app.js", kScript}});
  std::vector<std::string> notes;
  auto a = answer_asset_request(*fx.table, "/dj", [&](const std::string& n) { notes.push_back(n); });
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.content_type, "text/plain");
  EXPECT_EQ(std::string(a.body.begin(), a.body.end()), "asset not found: dj");
  // Asserted, not just expected, because the lines below index into notes.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "Asset `dj` not found; fallback to dj.html");
  EXPECT_EQ(notes[1], "Asset `dj` not found; fallback to dj/index.html");
  EXPECT_EQ(notes[2], "Asset `dj` not found; fallback to index.html");
}

TEST(Assets, CorruptStreamCountsAsMissing) {
  std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
  std::vector<uint8_t> idx = compress(kIndex);
  AssetRecord recs[] = {{"/bad.js", junk}, {"/index.html", idx}};
  AssetTable t(recs);
  // A failed decompression looks the same as an absent key, which is why the request below goes on
  // to index.html while its type still follows ".js".
  EXPECT_FALSE(t.lookup("/bad.js").has_value());
  auto a = answer_asset_request(t, "/bad.js");
  EXPECT_EQ(std::string(a.body.begin(), a.body.end()), kIndex);
  EXPECT_EQ(a.content_type, "text/javascript");
}

TEST(Assets, EmbeddedTableHoldsTheInterface) {
  const AssetTable& t = embedded_assets();
  auto page = t.lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("<title>Morvink DJ</title>"), std::string::npos);
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  size_t scripts = 0;
  t.list_files([&](std::string_view path, const std::vector<uint8_t>&) {
    // The length test comes first because size() - 3 would wrap around for shorter paths.
    if (path.size() > 3 && path.substr(path.size() - 3) == ".js") ++scripts;
  });
  EXPECT_GE(scripts, 1u);
  // Ties the digest list to the files: one digest for each ".js" record that decompresses.
  EXPECT_EQ(t.page_script_digests("/index.html").size(), scripts);
  // The opening single quote is part of the digest text, as content security policy sources are
  // written.
  for (const auto& d : t.page_script_digests("/index.html")) EXPECT_EQ(d.rfind("'sha256-", 0), 0u);
}
