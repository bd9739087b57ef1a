// Stored analysis, cover art and downloaded songs answered locally.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "service/json_text.hpp"
#include "service/local_answers.hpp"

namespace morvink::service {
namespace {

using testing::ApiFixture;
using testing::header_or;

TEST(LocalAnswers, AnalysisQueries) {
  ApiFixture fx;
  fx.store("local:aa", R"({"features":{"bpm":1}})");
  fx.store("local:bb", R"({"features":{"bpm":2}})");
  struct Case {
    const char* query;
    const char* body;  // the local answer; nullptr: forwarded alone
  } cases[] = {
      {"id=local%3Aaa", R"({"tracks":{"local:aa":{"features":{"bpm":1}}}})"},
      {"id=local%3aaa", R"({"tracks":{"local:aa":{"features":{"bpm":1}}}})"},
      {"x=1&id=local:bb", R"({"tracks":{"local:bb":{"features":{"bpm":2}}}})"},
      // Every id is read: all stored answers them all.
      {"id=local:bb&id=local:aa",
       R"({"tracks":{"local:aa":{"features":{"bpm":1}},"local:bb":{"features":{"bpm":2}}}})"},
      // Some stored: the service's answer gains the stored records.
      {"id=svc:1&id=local:aa", R"({"tracks":{"local:aa":{"features":{"bpm":1}}}})"},
      {"id=", nullptr},
      {"id=svc:1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    fx.standin.server().clear_requests();
    const ApiAnswer a = fx.ask("GET", std::string("/api/playback/analysis?") + c.query);
    SCOPED_TRACE(c.query);
    EXPECT_EQ(a.status, 200);
    const bool partial = std::string(c.query).find("svc:") != std::string::npos;
    EXPECT_EQ(fx.standin.requests().size(), c.body && !partial ? 0u : 1u);
    EXPECT_EQ(a.body, c.body ? c.body : R"({"tracks":{}})");
  }
  // A service answer without a tracks object is replaced by the stored alone.
  fx.standin.set_fault("/api/playback/analysis", {.status = 500});
  // The 500 does not reach the caller: the status is 200, and svc:1 is merely absent from the
  // tracks.
  const ApiAnswer a = fx.ask("GET", "/api/playback/analysis?id=svc:1&id=local:aa");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"tracks":{"local:aa":{"features":{"bpm":1}}}})");
}

// The callback notes the ids it is handed, so the final comparison shows which ids were routed to
// the downloads, and in what form, while the rows check the answers themselves.
TEST(LocalAnswers, CoverArtIds) {
  ApiFixture fx;
  std::vector<std::string> asked;
  fx.ctx->downloads.art = [&](std::string_view id) -> std::optional<library::CoverArt> {
    asked.emplace_back(id);
    if (id == "d1") return library::CoverArt{"image/png", {'P', 'N', 'G'}};
    // The newline at the end cannot stand in a header value. The picture is still answered with
    // 200, just without a content-type.
    if (id == "d2") return library::CoverArt{"image/png\n", {'X'}};
    return std::nullopt;
  };
  struct Case {
    const char* rest;
    uint16_t status;
    const char* type;
  } cases[] = {
      {"d1", 200, "image/png"},
      {"d2", 200, "<none>"},            // a type that is no header value is left out
      {"local%3Anone", 404, "<none>"},  // a library id: never asked of the downloads
      {"local%3anone", 404, "<none>"},  // lower-case escape: a download id
  };
  for (const auto& c : cases) {
    const ApiAnswer a = fx.ask("GET", std::string("/api/local-art/") + c.rest);
    EXPECT_EQ(a.status, c.status) << c.rest;
    EXPECT_EQ(header_or(a, "content-type"), c.type) << c.rest;
    if (c.status == 404) { EXPECT_EQ(a.body, "no picture"); }
  }
  // The ids arrive with their escapes undecoded and in row order. local%3Anone is absent because
  // it was settled without the callback.
  EXPECT_EQ(asked, (std::vector<std::string>{"d1", "d2", "local%3anone"}));
}

// Calls serve_local_audio directly, with no fixture or service. Ranges it cannot use (start past
// the end, end before start, suffix form) give the whole file with 200, not 416. An end past the
// file is clamped: bytes=100-5000 becomes 100-999, which is 999 - 100 + 1 = 900 bytes.
TEST(LocalAnswers, DownloadedFileRanges) {
  morvink::testing::TempDir dir;
  const auto file = dir.path() / "song";
  std::string bytes(1000, 'x');
  // The file name has no extension, so the type must come from these four bytes. The rows that
  // start at 100 expect audio/flac too, so the type has to be read from the start of the file and
  // not from the slice.
  bytes.replace(0, 4, "fLaC");
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the first read.
  std::ofstream(file, std::ios::binary) << bytes;
  struct Case {
    const char* range;  // nullptr: none
    uint16_t status;
    size_t length;
    const char* content_range;
  } cases[] = {
      {"bytes=100-", 206, 900, "bytes 100-999/1000"},
      {"bytes=100-5000", 206, 900, "bytes 100-999/1000"},
      {"bytes=0-0", 206, 1, "bytes 0-0/1000"},
      {"bytes=2000-", 200, 1000, "<none>"},
      {"bytes=500-100", 200, 1000, "<none>"},
      {"bytes=-100", 200, 1000, "<none>"},
      {nullptr, 200, 1000, "<none>"},
  };
  for (const auto& c : cases) {
    // A null pointer must become nullopt here, since a string_view may not be built from one.
    const ApiAnswer a = serve_local_audio(file, c.range ? std::optional<std::string_view>(c.range) : std::nullopt);
    SCOPED_TRACE(c.range ? c.range : "no range");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.size(), c.length);
    EXPECT_EQ(header_or(a, "content-length"), std::to_string(c.length));
    EXPECT_EQ(header_or(a, "content-range"), c.content_range);
    EXPECT_EQ(header_or(a, "content-type"), "audio/flac");
  }
  // An empty file exists but yields no bytes, and its answer differs from the "gone" of a path
  // that does not exist.
  std::ofstream(dir.path() / "empty");
  EXPECT_EQ(serve_local_audio(dir.path() / "empty", std::nullopt).body, "read failed");
  // Four bytes are too few for the mark to count, so the type falls back to audio/mpeg. The same
  // mark padded to twelve bytes is audio/ogg in the next test.
  std::ofstream(dir.path() / "short") << "OggS";
  EXPECT_EQ(header_or(serve_local_audio(dir.path() / "short", std::nullopt), "content-type"), "audio/mpeg");
  EXPECT_EQ(serve_local_audio(dir.path() / "missing", std::nullopt).body, "gone");
}

TEST(LocalAnswers, SniffedTypes) {
  using namespace std::literals;
  // The sv suffix keeps the length of the literal. As a plain C string it would end at the first
  // zero byte and arrive empty. The ftyp mark sits at offset 4, not at the start.
  EXPECT_EQ(sniff_audio_type("\0\0\0 ftypM4A ...."sv), "audio/mp4");
  EXPECT_EQ(sniff_audio_type("OggS........"), "audio/ogg");
  // RIFF alone decides: the form named here is AVI, and the type is still audio/wav.
  EXPECT_EQ(sniff_audio_type("RIFFxxxxAVI "), "audio/wav");
  EXPECT_EQ(sniff_audio_type("fLaC........"), "audio/flac");
  EXPECT_EQ(sniff_audio_type("ID3........."), "audio/mpeg");
}

TEST(LocalAnswers, StoredJsonIsWrittenSortedWithTheLastOfEachKey) {
  std::string wide = "{";  // more members than fit the small sort
  for (int i = 39; i >= 0; --i)
    wide += (i == 39 ? "" : ",") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // The members run from k39 down to k0 and then k7 comes again, 41 in all, so neither the order
  // nor the uniqueness of the output can come from the input. The later "last" must win over 7.
  wide += ",\"k7\":\"last\"}";
  std::string wide_sorted = "{";
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i));
  // Keys are ordered as strings, not as numbers: k1, k10, k11 and so on come before k2.
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys)
    wide_sorted += (wide_sorted.size() > 1 ? "," : "") + ("\"" + k + "\":") + (k == "k7" ? "\"last\"" : k.substr(1));
  wide_sorted += "}";
  // Upper case sorts before lower case, so B precedes a, and nested objects are sorted while
  // arrays keep their order. Both ends of the signed 64-bit range are written exactly;
  // 18446744073709551615 lies above it and comes out as the nearest double,
  // 18446744073709551616.0.
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null},"B":true})",
       R"({"B":true,"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})"},
      {R"({"a":1,"b":2,"a":3,"a":4})", R"({"a":4,"b":2})"},
      {R"({"n":-9223372036854775808,"m":9223372036854775807,"u":18446744073709551615,"f":0.5})",
       R"({"f":0.5,"m":9223372036854775807,"n":-9223372036854775808,"u":18446744073709551616.0})"},
      {R"({"s":"q\"\\\n\u0001é","":[]})", R"({"":[],"s":"q\"\\\n\u0001é"})"},
      {wide, wide_sorted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sorted_json(json::parse(c.in).value()), c.out);
  }
  // The stored records keep the same rules inside the answer's "tracks".
  const ApiAnswer a = stored_analysis_answer({{"z", json::parse(R"({"b":1,"a":2,"b":3})").value()}, {"y", 1}});
  // The ids are sorted as well as the members: z was given first and comes last, and its repeated
  // b keeps 3.
  EXPECT_EQ(a.body, R"({"tracks":{"y":1,"z":{"a":2,"b":3}}})");
}

}  // namespace
}  // namespace morvink::service
