/*
 * Feeds short JSON texts to json::parse and checks the values it returns by kind, description,
 * member access and dumped text. The tests share no state and can run in any order.
 */
#include "platform/core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvink;

TEST(Json, NumbersKeepTheirClass) {
  struct Case {
    const char* text;
    json::Kind kind;
    const char* described;
  };
  // The text decides the class, not the value: 2.0 and 2e0 stay floating point.
  // 18446744073709551615 is the largest unsigned 64-bit number, so the next integer up no longer
  // fits and becomes floating point.
  const Case cases[] = {
      {"0", json::Kind::Int, "integer `0`"},
      {"-0", json::Kind::Int, "integer `0`"},
      {"7", json::Kind::Int, "integer `7`"},
      {"-1", json::Kind::Int, "integer `-1`"},
      {"18446744073709551615", json::Kind::Int, "integer `18446744073709551615`"},
      {"-9223372036854775808", json::Kind::Int, "integer `-9223372036854775808`"},
      {"18446744073709551616", json::Kind::Float, "floating point `18446744073709551616.0`"},
      {"2.0", json::Kind::Float, "floating point `2.0`"},
      {"2e0", json::Kind::Float, "floating point `2.0`"},
      {"1.5", json::Kind::Float, "floating point `1.5`"},
      {"-0.25", json::Kind::Float, "floating point `-0.25`"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(json::describe(*v), c.described) << c.text;
  }
}

TEST(Json, DescribesEveryKind) {
  EXPECT_EQ(json::describe(*json::parse("null")), "null");
  EXPECT_EQ(json::describe(*json::parse("true")), "boolean `true`");
  EXPECT_EQ(json::describe(*json::parse("false")), "boolean `false`");
  // The description escapes the string again, so the quote and the backslash appear as they did in
  // the input.
  EXPECT_EQ(json::describe(*json::parse(R"("a\"b\\c")")), R"(string "a\"b\\c")");
  EXPECT_EQ(json::describe(*json::parse("[1]")), "sequence");
  EXPECT_EQ(json::describe(*json::parse("{}")), "map");
}

TEST(Json, ObjectsKeepOrderAndRepeats) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].first, "b");
  EXPECT_EQ(v->first_duplicate_key(), "b");
  // Lookup answers with the last value of a repeated key, here 3 and not 1, and the sorted list
  // below keeps that same value.
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  auto sorted = v->sorted_unique_members();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0]->first, "a");
  EXPECT_EQ(sorted[1]->second.as_u64(), 3u);
}

// The first member whose key was already written names the repeat.
TEST(Json, FirstDuplicateKeyIsTheFirstRepeat) {
  struct Case {
    const char* text;
    const char* dup;
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"a":1,"b":2,"c":3})", ""},
      {R"({"a":1,"b":2,"b":3,"a":4})", "b"},
      {R"({"a":1,"b":2,"a":3,"b":4})", "a"},
      {R"({"a":{"x":1,"x":2},"b":1})", ""},  // only this object's own keys
      {R"({"\u00e9":1,"\u00c3\u00a9":2,"\u00e9":3})", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->first_duplicate_key(), c.dup) << c.text;
  }
  // A large object from outside: the repeat is the very last member.
  std::string big = "{";
  // Comparing each key with the ones before it would take about 2.4 billion comparisons here.
  for (int i = 0; i < 70000; ++i) big += "\"k" + std::to_string(i) + "\":0,";
  big += "\"k69999\":1}";
  auto v = json::parse(big);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->first_duplicate_key(), "k69999");
}

TEST(Json, RoundTripsTextAndEscapes) {
  const char* text = R"({"s":"\u00e9\ud83d\ude00\n","a":[1,-2,1.5,true,null],"o":{}})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->find("s")->as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v->dump(), "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\\n\",\"a\":[1,-2,1.5,true,null],\"o\":{}}");
  // JSON has no NaN, so null stands in for it.
  EXPECT_EQ(json::Value(std::nan("")).dump(), "null");
  EXPECT_EQ(json::Value(3.0).dump(), "3.0");
}

TEST(Json, RejectsBadText) {
  // The last text holds half a surrogate pair, which encodes no character.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "tru", "\"\x01\"", "[1] x", "\"\\ud800\""}) {
    auto v = json::parse(bad);
    EXPECT_FALSE(v.ok()) << bad;
    if (!v.ok()) { EXPECT_NE(v.error().find("line 1 column"), std::string::npos) << v.error(); }
  }
}

TEST(Json, HugeExponentOverflowIsAnError) {
  EXPECT_FALSE(json::parse("1e400").ok());
  auto tiny = json::parse("1e-400");
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny->as_double(), 0.0);
  // 1e39 fits a double but exceeds the float maximum of about 3.4e38, so narrowing it gives
  // infinity.
  auto big = json::parse("1e39");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(std::isinf(static_cast<float>(big->as_double())));
}
