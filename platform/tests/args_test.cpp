/*
 * Pins down the results and exact error texts of argument decoding. The table test sends JSON
 * payloads through decode_deck, which folds success and failure into one string so that both fit
 * the same comparison. The other tests call the converters directly or build a Payload by hand.
 * Texts are compared whole, so a changed word in a message fails here.
 */
#include "platform/core/args.hpp"

#include <gtest/gtest.h>

using namespace morvink;

namespace {
std::string decode_deck(const char* payload) {
  auto body = json::parse(payload);
  if (!body) return "parse: " + body.error();
  args::Payload p("deck_cancel_load", &*body);
  auto r = p.req("deck", args::to_usize);
  return r ? "ok " + std::to_string(*r) : r.error();
}
}  // namespace

TEST(Args, DecodesByClassWithExactTexts) {
  struct Case {
    const char* payload;
    const char* expect;
  };
  // The extra key shows that unknown keys are ignored. 1e0 is reported as `1.0`, so the message
  // shows the parsed number, not its spelling, and an array payload counts as one that lacks the
  // key.
  const Case cases[] = {
      {R"({"deck":1})", "ok 1"},
      {R"({"deck":7,"extra":"x"})", "ok 7"},
      {R"({"deck":-1})",
       "invalid args `deck` for command `deck_cancel_load`: invalid value: integer `-1`, expected usize"},
      {R"({"deck":1.0})",
       "invalid args `deck` for command `deck_cancel_load`: invalid type: floating point `1.0`, expected usize"},
      {R"({"deck":1e0})",
       "invalid args `deck` for command `deck_cancel_load`: invalid type: floating point `1.0`, expected usize"},
      {R"({"deck":"1"})",
       "invalid args `deck` for command `deck_cancel_load`: invalid type: string \"1\", expected usize"},
      {R"({})",
       "invalid args `deck` for command `deck_cancel_load`: command deck_cancel_load missing required key deck"},
      {R"([1])",
       "invalid args `deck` for command `deck_cancel_load`: command deck_cancel_load missing required key deck"},
      {R"({"deck":null})", "invalid args `deck` for command `deck_cancel_load`: invalid type: null, expected usize"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_deck(c.payload), c.expect) << c.payload;
}

TEST(Args, ScalarRangesAndLists) {
  // Dereferences the parse result unchecked, so every text passed in must be valid JSON.
  auto v = [](const char* t) { return *json::parse(t); };
  EXPECT_EQ(args::to_u32(v("4294967295")).value(), 4294967295u);
  EXPECT_EQ(args::to_u32(v("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(args::to_u8(v("256")).error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(args::to_i64(v("-5")).value(), -5);
  EXPECT_EQ(args::to_i64(v("3.0")).error(), "invalid type: floating point `3.0`, expected i64");
  EXPECT_EQ(args::to_f32(v("2")).value(), 2.0f);
  // 1e39 fits a double but exceeds the largest f32, about 3.4e38.
  EXPECT_EQ(args::to_f32(v("1e39")).error(), "invalid value: floating point `1e+39`, expected a finite f32");
  EXPECT_EQ(args::to_f32(v("-1e39")).error(), "invalid value: floating point `-1e+39`, expected a finite f32");
  EXPECT_EQ(args::to_bool(v("1")).error(), "invalid type: integer `1`, expected a boolean");
  // The list fails with the plain error of its bad element, without an index.
  auto list = args::to_list(v("[1,2,300]"), args::to_u8);
  EXPECT_EQ(list.error(), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(args::to_list(v("{}"), args::to_u8).error(), "invalid type: map, expected a sequence");
}

TEST(Args, OptionalAndBytesPayload) {
  auto body = *json::parse(R"({"paused":null})");
  args::Payload p("analysis_pause", &body);
  auto r = p.opt("paused", args::to_bool);
  ASSERT_TRUE(r.ok());
  // An explicit null is a success that carries no value, not a type error.
  EXPECT_FALSE(r->has_value());
  // A bytes payload has no JSON body to point to, hence the null pointer, and gets a message
  // different from that of a missing key.
  args::Payload raw("app_log", nullptr, true);
  EXPECT_EQ(raw.req("line", args::to_string).error(),
            "invalid args `line` for command `app_log`: command app_log expected a value for key line but the IPC "
            "call used a bytes payload");
}
