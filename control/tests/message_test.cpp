/*
 * Checks how JSON in object or array form becomes a Message, and the exact error text when it
 * doesn't. The kinds() table holds one row per message kind, and the first tests walk it, deriving
 * damaged variants of each row with without(), with() or a cut array, along with the text each
 * must give. Later tests keep their own case tables for faults and values that no rule over the
 * table covers, then for the play command and for the argument readers of audio_send and
 * audio_send_many. Fixtures pass through J(), and read() reduces a result to one string, so whole
 * tables can be compared by text. The table is constant and the helpers work on copies, so the
 * tests don't depend on the order they run in.
 */
#include "control/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace morvink;

namespace {

// Parses a fixture. Text that doesn't parse marks the test as failed but doesn't stop it: the
// caller gets a null value, so a typo in a fixture shows up both as "bad fixture" and, usually, as
// a mismatch about null in the check that follows.
json::Value J(const std::string& text) {
  auto v = json::parse(text);
  if (!v) ADD_FAILURE() << "bad fixture " << text << ": " << v.error();
  return v ? *v : json::Value();
}

// Folds the result into one string, "ok" or the error text, so that success and failure fit the
// same expectation column. The values read are dropped, so "ok" says that the message was accepted
// and nothing about what it holds; the tests that care about values call message_from_content
// themselves.
std::string read(const std::string& text) {
  auto m = message_from_content(J(text));
  return m ? "ok" : m.error();
}

// One field as the wire form gives it: key, the type's name in texts, and
// R (required), O (optional: null allowed, element needed) or L (may be
// left off the end of an array).
struct FieldRow {
  // Spelled as on the wire, case included. It's used both to edit the object form and to build the
  // "missing field" text.
  const char* key;
  // Pasted unchanged after "expected " in the error texts, so it has to match the reader's
  // wording, article included: "a boolean", but plain "f64". WrongValuesNameTheExpectedType also
  // picks its bad values by comparing this string.
  const char* type;
  // O and L differ in the array form alone. In the object form a key of either class may simply be
  // absent.
  char presence;
};

// What the table-driven tests need to know about one kind. The three forms (object, array and
// expect) must describe the same message, since both texts are read and compared with the one
// expected value.
struct KindRow {
  // Value of the "type" member, and the first element of the array form.
  const char* tag;
  // Appears in the text for arrays that are too short, as in "struct variant Message::Play".
  const char* name;
  // In declared order, which is also the order of the array elements after the tag. The tests rely
  // on it twice: the first R field is the one reported when all are gone, and a field's index is
  // the length reported for a short array.
  std::vector<FieldRow> fields;
  const char* object;  // every field given
  const char* array;   // the same message in array form
  // Its position in the variant must equal the row's position in the table;
  // TagTableHasTheKindsInOrder checks this.
  Message expect;
};

// One row per kind, in the order of Message::kTags. A new kind needs its row at the matching
// position with all its fields listed, because the tests below build their damaged messages from
// the field list. The object text must give each listed field too, since with() can replace a
// member but not add one.
const std::vector<KindRow>& kinds() {
  using M = Message;
  using F = FieldRow;
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. Some rows also probe number handling: pause carries 18446744073709551615, the largest
  // u64, which would change if it passed through a double, and seek writes its seconds as the
  // integer 12, which must read as 12.0.
  static const std::vector<KindRow> rows = {
      {"attach",
       "Attach",
       {F{"deck", "usize", 'R'}, F{"seq", "u64", 'R'}},
       R"({"type":"attach","deck":1,"seq":9})",
       R"(["attach",1,9])",
       Message{M::Attach{1, 9}}},
      {"unload",
       "Unload",
       {F{"deck", "usize", 'R'}},
       R"({"type":"unload","deck":0})",
       R"(["unload",0])",
       Message{M::Unload{0}}},
      {"play",
       "Play",
       {F{"deck", "usize", 'R'}, F{"seq", "u64", 'R'}, F{"cueDeck", "usize", 'L'}, F{"cueSeconds", "f64", 'L'}},
       R"({"type":"play","deck":0,"seq":5,"cueDeck":1,"cueSeconds":12.5})",
       R"(["play",0,5,1,12.5])",
       Message{M::Play{0, 5, 1, 12.5}}},
      {"pause",
       "Pause",
       {F{"deck", "usize", 'R'}, F{"seq", "u64", 'R'}},
       R"({"seq":18446744073709551615,"type":"pause","deck":1})",
       R"(["pause",1,18446744073709551615])",
       Message{M::Pause{1, UINT64_MAX}}},
      {"seek",
       "Seek",
       {F{"deck", "usize", 'R'}, F{"seconds", "f64", 'R'}, F{"seq", "u64", 'R'}},
       R"({"type":"seek","deck":0,"seconds":12,"seq":3})",
       R"(["seek",0,12,3])",
       Message{M::Seek{0, 12.0, 3}}},
      {"rate",
       "Rate",
       {F{"deck", "usize", 'R'}, F{"rate", "f64", 'R'}, F{"keyLock", "a boolean", 'R'}, F{"tempoRange", "f64", 'L'},
        F{"base", "f64", 'L'}, F{"nudge", "f64", 'L'}, F{"correction", "f64", 'L'}, F{"scale", "f64", 'L'},
        F{"lock", "a boolean", 'L'}},
       R"({"type":"rate","deck":1,"rate":1.02,"keyLock":true,"tempoRange":8,"base":1.01,"nudge":0.005,)"
       R"("correction":0.005,"scale":1,"lock":true})",
       R"(["rate",1,1.02,true,8,1.01,0.005,0.005,1,true])",
       Message{M::Rate{1, 1.02, true, 8.0, 1.01, 0.005, 0.005, 1.0, true}}},
      {"deckInfo",
       "DeckInfo",
       {F{"deck", "usize", 'R'}, F{"ready", "a boolean", 'R'}, F{"padMode", "a string", 'R'}, F{"cue", "f64", 'R'},
        F{"hotCues", "a sequence", 'R'}, F{"vinyl", "a boolean", 'R'}, F{"quant", "a boolean", 'R'},
        F{"bpm", "f64", 'L'}, F{"loopSize", "f64", 'R'}, F{"loopIn", "f64", 'L'}},
       R"({"type":"deckInfo","deck":0,"ready":true,"padMode":"cues","cue":1.5,"hotCues":[2,null,3.25],)"
       R"("vinyl":false,"quant":true,"bpm":128,"loopSize":4,"loopIn":7.5})",
       R"(["deckInfo",0,true,"cues",1.5,[2,null,3.25],false,true,128,4,7.5])",
       Message{M::DeckInfo{0, true, "cues", 1.5, {2.0, std::nullopt, 3.25}, false, true, 128.0, 4.0, 7.5}}},
      {"grid",
       "Grid",
       {F{"deck", "usize", 'R'}, F{"beats", "a sequence", 'R'}},
       R"({"type":"grid","deck":1,"beats":[0,468.75,937.5]})",
       R"(["grid",1,[0,468.75,937.5]])",
       Message{M::Grid{1, {0.0, 468.75, 937.5}}}},
      {"stopTime",
       "StopTime",
       {F{"deck", "usize", 'R'}, F{"seconds", "f64", 'R'}},
       R"({"type":"stopTime","deck":0,"seconds":0.6})",
       R"(["stopTime",0,0.6])",
       Message{M::StopTime{0, 0.6}}},
      {"reverse",
       "Reverse",
       {F{"deck", "usize", 'R'}, F{"on", "a boolean", 'R'}},
       R"({"type":"reverse","deck":1,"on":true})",
       R"(["reverse",1,true])",
       Message{M::Reverse{1, true}}},
      {"pitch",
       "Pitch",
       {F{"deck", "usize", 'R'}, F{"semitones", "f64", 'R'}},
       R"({"type":"pitch","deck":0,"semitones":1.5})",
       R"(["pitch",0,1.5])",
       Message{M::Pitch{0, 1.5}}},
      {"loop",
       "Loop",
       {F{"deck", "usize", 'R'}, F{"start", "f64", 'O'}, F{"end", "f64", 'O'}, F{"beats", "f64", 'L'}},
       R"({"type":"loop","deck":0,"start":10,"end":12,"beats":4})",
       R"(["loop",0,10,12,4])",
       Message{M::Loop{0, 10.0, 12.0, 4.0}}},
      {"scrubStart",
       "ScrubStart",
       {F{"deck", "usize", 'R'}, F{"seconds", "f64", 'R'}},
       R"({"type":"scrubStart","deck":0,"seconds":3.5})",
       R"(["scrubStart",0,3.5])",
       Message{M::ScrubStart{0, 3.5}}},
      {"scrubMove",
       "ScrubMove",
       {F{"deck", "usize", 'R'}, F{"seconds", "f64", 'R'}},
       R"({"type":"scrubMove","deck":1,"seconds":-0.25})",
       R"(["scrubMove",1,-0.25])",
       Message{M::ScrubMove{1, -0.25}}},
      {"scrubEnd",
       "ScrubEnd",
       {F{"deck", "usize", 'R'}, F{"seq", "u64", 'R'}},
       R"({"type":"scrubEnd","deck":1,"seq":44})",
       R"(["scrubEnd",1,44])",
       Message{M::ScrubEnd{1, 44}}},
      {"stemGains",
       "StemGains",
       {F{"deck", "usize", 'R'}, F{"gains", "an array of length 4", 'R'}},
       R"({"type":"stemGains","deck":0,"gains":[1,0,0.5,1]})",
       R"(["stemGains",0,[1,0,0.5,1]])",
       Message{M::StemGains{0, {1.0f, 0.0f, 0.5f, 1.0f}}}},
      {"mix",
       "Mix",
       {F{"deck", "usize", 'R'}, F{"trim", "f32", 'R'}, F{"highDb", "f32", 'R'}, F{"midDb", "f32", 'R'},
        F{"lowDb", "f32", 'R'}, F{"lowpass", "f32", 'R'}, F{"highpass", "f32", 'R'}, F{"channel", "f32", 'R'},
        F{"bassHeld", "a boolean", 'L'}},
       R"({"type":"mix","deck":1,"trim":0.1,"highDb":-40,"midDb":0,"lowDb":6,"lowpass":20000,"highpass":10,)"
       R"("channel":0.25,"bassHeld":true})",
       R"(["mix",1,0.1,-40,0,6,20000,10,0.25,true])",
       Message{M::Mix{1, 0.1f, -40.0f, 0.0f, 6.0f, 20000.0f, 10.0f, 0.25f, true}}},
      {"faderCurve",
       "FaderCurve",
       {F{"curve", "a string", 'R'}},
       R"({"type":"faderCurve","curve":"smooth"})",
       R"(["faderCurve","smooth"])",
       Message{M::FaderCurve{"smooth"}}},
      {"cueSend",
       "CueSend",
       {F{"deck", "usize", 'R'}, F{"gain", "f32", 'R'}},
       R"({"type":"cueSend","deck":0,"gain":1})",
       R"(["cueSend",0,1])",
       Message{M::CueSend{0, 1.0f}}},
      {"output",
       "Output",
       {F{"deck", "usize", 'R'}, F{"gain", "f32", 'R'}},
       R"({"type":"output","deck":1,"gain":0.7071})",
       R"(["output",1,0.7071])",
       Message{M::Output{1, 0.7071f}}},
      {"setFx",
       "SetFx",
       {F{"deck", "usize", 'R'}, F{"name", "a string", 'O'}},
       R"({"type":"setFx","deck":0,"name":"echo"})",
       R"(["setFx",0,"echo"])",
       Message{M::SetFx{0, "echo"}}},
      {"fxParams",
       "FxParams",
       {F{"deck", "usize", 'R'}, F{"power", "f32", 'R'}, F{"x", "f32", 'R'}, F{"beat", "f32", 'R'}},
       R"({"type":"fxParams","deck":1,"power":0.5,"x":0.25,"beat":0.5})",
       R"(["fxParams",1,0.5,0.25,0.5])",
       Message{M::FxParams{1, 0.5f, 0.25f, 0.5f}}},
      {"fxHit",
       "FxHit",
       {F{"deck", "usize", 'R'}, F{"seconds", "f32", 'R'}},
       R"({"type":"fxHit","deck":0,"seconds":0.125})",
       R"(["fxHit",0,0.125])",
       Message{M::FxHit{0, 0.125f}}},
      {"volume",
       "Volume",
       {F{"value", "f32", 'R'}},
       R"({"type":"volume","value":0.81})",
       R"(["volume",0.81])",
       Message{M::Volume{0.81f}}},
      {"limiter",
       "Limiter",
       {F{"on", "a boolean", 'R'}},
       R"({"type":"limiter","on":false})",
       R"(["limiter",false])",
       Message{M::Limiter{false}}},
      {"headsetVolume",
       "HeadsetVolume",
       {F{"value", "f32", 'R'}},
       R"({"type":"headsetVolume","value":1})",
       R"(["headsetVolume",1])",
       Message{M::HeadsetVolume{1.0f}}},
      {"headsetMix",
       "HeadsetMix",
       {F{"cue", "f32", 'R'}, F{"master", "f32", 'R'}},
       R"({"type":"headsetMix","cue":0.7,"master":0.3})",
       R"(["headsetMix",0.7,0.3])",
       Message{M::HeadsetMix{0.7f, 0.3f}}},
  };
  // Handed out as a const reference, so a test that wants to change a row's message has to parse
  // its text again and edit that.
  return rows;
}

// Takes the object by value, so the caller's copy keeps the key.
json::Value without(json::Value object, const std::string& key) {
  auto& m = object.members();
  // Removes each member with this key, repeated ones included; if there is none, the object comes
  // back unchanged.
  std::erase_if(m, [&](const json::Member& e) { return e.first == key; });
  return object;
}

// Replaces the value of a member where it stands, keeping the order of the members. A key that
// isn't there is not added, and the unchanged object would then read as "ok".
json::Value with(json::Value object, const std::string& key, json::Value v) {
  for (auto& [k, val] : object.members())
    if (k == key) val = v;
  return object;
}

// Error text for an array that ends too early. `position` is the index of the first field that
// lacks an element it needs, not counting the tag. For play and position 1 this gives "invalid
// length 1, expected struct variant Message::Play with 4 elements"; a kind with a single field,
// such as unload, takes the singular "1 element".
std::string short_array_text(const KindRow& row, size_t position) {
  size_t k = row.fields.size();
  return "invalid length " + std::to_string(position) + ", expected struct variant Message::" + row.name + " with " +
         std::to_string(k) + (k == 1 ? " element" : " elements");
}

// Like read(), but a success also names the kind, as in "ok play", which shows that the right
// message was picked out of the arguments.
std::string describe_result(const Result<Message>& r) {
  return r ? std::string("ok ") + std::string(r->tag()) : r.error();
}

}  // namespace

// Ties four orders together: this table, the tags, the names and the alternatives of the variant.
// If two kinds swapped places in just one of them, a message could be labelled with another kind's
// tag or name.
TEST(MessageReader, TagTableHasTheKindsInOrder) {
  // Must hold before the loop, which indexes kTags and kNames by the row number of this table.
  ASSERT_EQ(kinds().size(), Message::kKinds);
  for (size_t i = 0; i < kinds().size(); ++i) {
    EXPECT_EQ(Message::kTags[i], kinds()[i].tag);
    EXPECT_EQ(Message::kNames[i], kinds()[i].name);
    // The variant index comes from the type of the expected message, so a row whose tag is right
    // but whose message is of another kind fails here.
    EXPECT_EQ(kinds()[i].expect.index(), i) << kinds()[i].tag;
  }
}

// Every kind, both forms, and the writer's form read back.
TEST(MessageReader, EveryKindReadsInBothForms) {
  for (const auto& row : kinds()) {
    SCOPED_TRACE(row.tag);
    auto obj = message_from_content(J(row.object));
    // Stops the test on a failed read, since the next line takes the message out of the result.
    ASSERT_TRUE(obj.ok()) << obj.error();
    EXPECT_EQ(*obj, row.expect);
    auto arr = message_from_content(J(row.array));
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(*arr, row.expect);
    // The writer may pick either form; what counts is that reading its output gives an equal
    // message.
    auto back = message_from_content(message_to_json(row.expect));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, row.expect);
    // Members of no field of the kind are skipped whatever their value.
    auto extra = J(row.object);
    // Three kinds of stranger: a nested value under an unknown key, "Deck", which differs from a
    // real key in case alone, and a null. If keys were matched without regard to case, the string
    // "x" would land in the deck field and fail.
    extra.set("zzz", J(R"([{"a":[1,"b"]}])")).set("Deck", json::Value("x")).set("gain2", json::Value());
    auto skipped = message_from_content(extra);
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    EXPECT_EQ(*skipped, row.expect);
  }
}

// Works on the object form: each field is removed alone, then all of them together.
TEST(MessageReader, MissingFieldsAreNamedInDeclaredOrder) {
  for (const auto& row : kinds()) {
    SCOPED_TRACE(row.tag);
    // Loses one more field on each pass of the inner loop, so after it just the "type" member is
    // left.
    json::Value all_gone = J(row.object);
    std::string first_required;
    for (const auto& f : row.fields) {
      json::Value one_gone = without(J(row.object), f.key);
      all_gone = without(all_gone, f.key);
      if (f.presence == 'R') {
        // The rows list fields in declared order, so the first R met is the one the reader must
        // name when everything is missing. For play that is `deck`, not `seq`.
        if (first_required.empty()) first_required = f.key;
        // dump() turns the edited object back into text and read() parses it again, so each
        // variant takes the same way in as the written fixtures.
        EXPECT_EQ(read(one_gone.dump()), "missing field `" + std::string(f.key) + "`");
      } else {
        EXPECT_EQ(read(one_gone.dump()), "ok") << f.key;
        // Null is none for the optional classes.
        if (std::string(f.type) != "a boolean" || std::string(f.key) == "lock") {
          // Of the two booleans that may be left off, `lock` is tried with null here and
          // `bassHeld` is not. Fields of other types marked O or L must all take null as if the
          // key were absent.
          EXPECT_EQ(read(with(J(row.object), f.key, json::Value()).dump()), "ok") << f.key;
        }
      }
    }
    // Several required fields are missing at once here, and just the first of them may appear in
    // the text.
    if (!first_required.empty()) { EXPECT_EQ(read(all_gone.dump()), "missing field `" + first_required + "`"); }
  }
}

// A value of another JSON kind fails with the field's type name; a negative
// integer for an unsigned field is an invalid value.
TEST(MessageReader, WrongValuesNameTheExpectedType) {
  // One field at a time is spoiled while the others keep their good values, so the error can come
  // from no other field.
  for (const auto& row : kinds()) {
    SCOPED_TRACE(row.tag);
    for (const auto& f : row.fields) {
      // A string field needs a wrong value that isn't a string, so it gets the number 7; all other
      // types get the string "x".
      const bool text = std::string(f.type) == "a string";
      EXPECT_EQ(read(with(J(row.object), f.key, text ? json::Value(7) : json::Value("x")).dump()),
                std::string("invalid type: ") + (text ? "integer `7`" : "string \"x\"") + ", expected " + f.type)
          << f.key;
      // No field takes an object, so this value is wrong for all of them, sequences included, and
      // is reported as "map".
      EXPECT_EQ(read(with(J(row.object), f.key, json::Value::object()).dump()),
                std::string("invalid type: map, expected ") + f.type)
          << f.key;
      std::string t = f.type;
      if (t == "usize" || t == "u64") {
        // Limited to the unsigned types because -1 is a fine value for f64 and f32. The text says
        // "invalid value" rather than "invalid type": the number is an integer as asked, but out
        // of range.
        EXPECT_EQ(read(with(J(row.object), f.key, json::Value(-1)).dump()),
                  "invalid value: integer `-1`, expected " + t);
      }
      if (f.presence == 'R') {
        // Null stands for "none" in fields that may be absent, so it counts as a wrong type for
        // the required ones alone.
        EXPECT_EQ(read(with(J(row.object), f.key, json::Value()).dump()), "invalid type: null, expected " + t) << f.key;
      }
    }
  }
}

// Arrays cut short fail at the first field that needs its element; fields
// that may be left off take their default; one element too many fails.
TEST(MessageReader, ArrayLengths) {
  for (const auto& row : kinds()) {
    SCOPED_TRACE(row.tag);
    // Element 0 is the tag, so field i sits at index i + 1.
    const json::Array full = J(row.array).as_array();
    const size_t k = row.fields.size();
    // Stops before k because the full array is already read in EveryKindReadsInBothForms.
    for (size_t len = 0; len < k; ++len) {
      // Keeps the tag and the first `len` fields.
      json::Array cut(full.begin(), full.begin() + 1 + len);
      // Finds the first field that can't do without its element, starting at the cut and stepping
      // over those marked L. For play cut to 2 fields, cueDeck and cueSeconds are stepped over,
      // `missing` reaches 4 and the message is fine. For deckInfo cut to 7, bpm is stepped over
      // and loopSize at index 8 is missing, so the text says "invalid length 8" although the array
      // held 7.
      size_t missing = len;
      while (missing < k && row.fields[missing].presence == 'L') ++missing;
      std::string expect = missing < k ? short_array_text(row, missing) : "ok";
      EXPECT_EQ(read(json::Value(cut).dump()), expect) << "elements " << len;
    }
    // One element too many has its own wording, which gives the real count and doesn't name the
    // kind: unload with two elements yields "invalid length 2, expected 1 element in sequence".
    json::Array longer = full;
    longer.push_back(json::Value(0));
    EXPECT_EQ(read(json::Value(longer).dump()), "invalid length " + std::to_string(k + 1) + ", expected " +
                                                    std::to_string(k) +
                                                    (k == 1 ? " element in sequence" : " elements in sequence"));
  }
}

// Cases that don't follow from one field's row: faults of the record as a whole, how the tag is
// judged, which of several faults is reported, and how numbers are printed in the texts.
TEST(MessageReader, ExactTexts) {
  // Written out rather than joined from Message::kTags, so renaming, adding or moving a tag makes
  // the unknown variant cases fail until this list follows.
  const std::string all_tags =
      "one of `attach`, `unload`, `play`, `pause`, `seek`, `rate`, `deckInfo`, `grid`, `stopTime`, `reverse`, "
      "`pitch`, `loop`, `scrubStart`, `scrubMove`, `scrubEnd`, `stemGains`, `mix`, `faderCurve`, `cueSend`, "
      "`output`, `setFx`, `fxParams`, `fxHit`, `volume`, `limiter`, `headsetVolume`, `headsetMix`";
  struct Case {
    const char* json;
    std::string expect;
  };
  // Some outcomes depend on order. Values are checked by sorted key, so in the mix case `bassHeld`
  // is reported before `channel`, though it's written later. In stemGains a fifth element fails on
  // length even if it is "x", while [1,"x"] fails on the type before its short length is noticed.
  // 18446744073709551616 is one above the largest u64, so it is held as floating point and gives
  // "invalid type" instead of "invalid value". 1e39 fits a double but exceeds the largest f32,
  // about 3.4e38.
  const Case cases[] = {
      // The whole record.
      {"null", "invalid type: null, expected internally tagged enum Message"},
      {"\"play\"", "invalid type: string \"play\", expected internally tagged enum Message"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Message"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Message"},
      {R"({"deck":0,"seq":1})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {"{}", "missing field `type`"},
      {R"({"type":2,"deck":0})", "invalid type: integer `2`, expected variant identifier"},
      {R"([null,0])", "invalid type: null, expected variant identifier"},
      {R"({"type":"Play","deck":0,"seq":1})", "unknown variant `Play`, expected " + all_tags},
      {R"(["PLAY",0,1])", "unknown variant `PLAY`, expected " + all_tags},
      {R"({"type":"","deck":0})", "unknown variant ``, expected " + all_tags},
      // The tag is settled before any field is read.
      {R"({"type":"nope","deck":-1})", "unknown variant `nope`, expected " + all_tags},
      // Classes.
      {R"({"type":"play","deck":2.0,"seq":1})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"type":"play","deck":1e0,"seq":1})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"type":"play","deck":0,"seq":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"type":"play","deck":18446744073709551616,"seq":1})",
       "invalid type: floating point `18446744073709551616.0`, expected usize"},
      {R"({"type":"reverse","deck":0,"on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"seek","deck":0,"seconds":"5","seq":1})", "invalid type: string \"5\", expected f64"},
      {R"({"type":"volume","value":"0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"type":"faderCurve","curve":1})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"setFx","deck":0,"name":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"type":"rate","deck":0,"rate":1,"keyLock":false,"lock":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"deckInfo","deck":0,"ready":true,"padMode":null,"cue":0,"hotCues":[],"vinyl":false,"quant":false,"loopSize":4})",
       "invalid type: null, expected a string"},
      {R"({"type":"deckInfo","deck":0,"ready":true,"padMode":"cues","cue":0,"hotCues":null,"vinyl":false,"quant":false,"loopSize":4})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"deckInfo","deck":0,"ready":true,"padMode":"cues","cue":0,"hotCues":[1,"x"],"vinyl":false,"quant":false,"loopSize":4})",
       "invalid type: string \"x\", expected f64"},
      {R"({"type":"grid","deck":0,"beats":[1,null]})", "invalid type: null, expected f64"},
      {R"({"type":"grid","deck":0,"beats":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"grid","deck":0,"beats":{}})", "invalid type: map, expected a sequence"},
      // Four gains.
      {R"({"type":"stemGains","deck":0,"gains":[1,1,1]})", "invalid length 3, expected an array of length 4"},
      {R"({"type":"stemGains","deck":0,"gains":[]})", "invalid length 0, expected an array of length 4"},
      {R"({"type":"stemGains","deck":0,"gains":[1,1,1,1,1]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"stemGains","deck":0,"gains":[1,1,1,1,"x"]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"stemGains","deck":0,"gains":[1,"x"]})", "invalid type: string \"x\", expected f32"},
      {R"({"type":"stemGains","deck":0,"gains":null})", "invalid type: null, expected an array of length 4"},
      {R"({"type":"stemGains","deck":0,"gains":5})", "invalid type: integer `5`, expected an array of length 4"},
      // Of several faults the key that sorts first is reported.
      {R"({"type":"mix","deck":0,"trim":1,"highDb":0,"midDb":0,"lowDb":0,"lowpass":1,"highpass":1,"channel":"c","bassHeld":2})",
       "invalid type: integer `2`, expected a boolean"},
      {R"({"type":"play","seq":-1,"deck":-2})", "invalid value: integer `-2`, expected usize"},
      // A present bad value wins over a missing field.
      {R"({"type":"seek","seq":"s"})", "invalid type: string \"s\", expected u64"},
      {R"({"type":"play"})", "missing field `deck`"},
      {R"({"type":"play","deck":0})", "missing field `seq`"},
      // Array form.
      {R"(["play",0])", "invalid length 1, expected struct variant Message::Play with 4 elements"},
      {R"(["play",0,7,1,2.5,8])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["unload",0,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["volume"])", "invalid length 0, expected struct variant Message::Volume with 1 element"},
      {R"(["seek",0,1.5])", "invalid length 2, expected struct variant Message::Seek with 3 elements"},
      {R"(["rate",0,1.02])", "invalid length 2, expected struct variant Message::Rate with 9 elements"},
      {R"(["loop",0])", "invalid length 1, expected struct variant Message::Loop with 4 elements"},
      {R"(["deckInfo",0,true,"cues",0,[],false,false])",
       "invalid length 8, expected struct variant Message::DeckInfo with 10 elements"},
      {R"(["setFx",0])", "invalid length 1, expected struct variant Message::SetFx with 2 elements"},
      {R"(["play","0",1])", "invalid type: string \"0\", expected usize"},
      // Narrowing to 32 bits must not turn a number into an infinity.
      {R"({"type":"volume","value":1e39})", "invalid value: floating point `1e+39`, expected a finite f32"},
      {R"({"type":"stemGains","deck":0,"gains":[1,-1e300,1,1]})",
       "invalid value: floating point `-1e+300`, expected a finite f32"},
  };
  // The JSON is added to the failure output because the error text alone doesn't tell which case
  // it came from.
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expect) << c.json;
}

// Accepted messages whose content needs a closer look: defaults for what was left out, members
// that are ignored, repeated keys and rounding.
TEST(MessageReader, ValuesAsHeld) {
  using M = Message;
  struct Case {
    const char* json;
    Message expect;
  };
  // Absent, null and cut off at the end must give equal messages, hence the groups that share one
  // expected value. In the last deckInfo array the null holds the place of bpm, since loopSize
  // follows it and elements are matched by position. With "deck":-1 followed by "deck":1 there is
  // no error at all: the earlier value is gone before any field is checked.
  const Case cases[] = {
      {R"({"type":"play","deck":0,"seq":7,"volume":3})", {M::Play{0, 7}}},
      {R"({"type":"play","deck":7,"seq":1})", {M::Play{7, 1}}},  // refused later, by the engine
      {R"({"type":"volume","deck":1,"value":0.5})", {M::Volume{0.5f}}},
      {R"({"type":"rate","deck":0,"rate":1,"keyLock":true})", {M::Rate{.deck = 0, .rate = 1.0, .keyLock = true}}},
      {R"(["rate",0,1.02,true])", {M::Rate{.deck = 0, .rate = 1.02, .keyLock = true}}},
      {R"({"type":"rate","deck":0,"rate":1,"keyLock":true,"lock":null,"base":null})",
       {M::Rate{.deck = 0, .rate = 1.0, .keyLock = true}}},
      {R"({"type":"mix","deck":0,"trim":0.1,"highDb":0,"midDb":0,"lowDb":0,"lowpass":20000,"highpass":10,"channel":1})",
       {M::Mix{0, 0.1f, 0, 0, 0, 20000.0f, 10.0f, 1.0f, false}}},
      {R"(["mix",0,1,0,0,0,20000,10,1])", {M::Mix{0, 1, 0, 0, 0, 20000.0f, 10.0f, 1.0f, false}}},
      {R"({"type":"loop","deck":1})", {M::Loop{1}}},
      {R"({"type":"loop","deck":1,"start":null,"end":null})", {M::Loop{1}}},
      {R"(["loop",0,null,null])", {M::Loop{0}}},
      {R"(["loop",0,1,2])", {M::Loop{0, 1.0, 2.0, std::nullopt}}},
      {R"({"type":"setFx","deck":0})", {M::SetFx{0, std::nullopt}}},
      {R"(["setFx",0,null])", {M::SetFx{0, std::nullopt}}},
      {R"({"type":"grid","deck":0,"beats":[]})", {M::Grid{0, {}}}},
      {R"({"type":"deckInfo","deck":0,"ready":false,"padMode":"cues","cue":0,)"
       R"("hotCues":[1,null,null,null,null,null,null,null],"vinyl":true,"quant":false,"loopSize":4})",
       {M::DeckInfo{0, false, "cues", 0.0, {1.0, {}, {}, {}, {}, {}, {}, {}}, true, false, {}, 4.0, {}}}},
      {R"(["deckInfo",0,true,"loop",2,[],false,true,null,8])",
       {M::DeckInfo{0, true, "loop", 2.0, {}, false, true, {}, 8.0, {}}}},
      // Repeated keys: the one written last counts, the tag too.
      {R"({"type":"play","deck":1,"seq":2,"deck":0})", {M::Play{0, 2}}},
      {R"({"type":"play","deck":-1,"seq":2,"deck":1})", {M::Play{1, 2}}},
      {R"({"type":"play","type":"pause","deck":1,"seq":2})", {M::Pause{1, 2}}},
  };
  for (const auto& c : cases) {
    auto m = message_from_content(J(c.json));
    // Gives the reader's error for a case that should have been accepted, and keeps the comparison
    // below from using an empty result.
    ASSERT_TRUE(m.ok()) << c.json << ": " << m.error();
    EXPECT_EQ(*m, c.expect) << c.json;
  }
  // Numbers go to the nearest value of the field's width.
  auto mix = message_from_content(J(R"(["mix",0,0.1,0,0,0,20000,10,1])"));
  // 0.1 has no exact binary form; the result must be the same float that the compiler makes of
  // 0.1f, so an exact comparison is right.
  EXPECT_EQ(mix->get<M::Mix>()->trim, 0.1f);
  auto seek = message_from_content(J(R"(["seek",0,16777217,1])"));
  // 16777217 is 2^24 + 1, the first whole number a 32-bit float can't hold. A double holds it
  // exactly, so this would fail if seconds passed through a float on the way.
  EXPECT_EQ(seek->get<M::Seek>()->seconds, 16777217.0);
  auto vol = message_from_content(J(R"(["volume",16777217])"));
  // The same number in an f32 field lies halfway between 16777216 and 16777218, and the tie goes
  // to the even neighbour, 16777216.
  EXPECT_EQ(vol->get<M::Volume>()->value, 16777216.0f);
  // deck() hands back the number as sent, without a range check, and nothing for a kind that has
  // no deck field, such as limiter below.
  EXPECT_EQ(message_from_content(J(R"(["play",3,1])"))->deck(), 3u);
  EXPECT_EQ(message_from_content(J(R"(["limiter",true])"))->deck(), std::nullopt);
}

// A play cued on the other deck carries the cue to the engine; one cued on
// the deck itself or on no deck plays at once.
TEST(MessageCommand, PlayCarriesItsCueOnlyForTheOtherDeck) {
  using M = Message;
  struct Case {
    M::Play play;
    // Deck expected in the engine command's cue; empty means that the command must carry no cue.
    // The cases play deck 1 with seq 4, so a cue on deck 0 passes, while deck 1 itself, deck 2,
    // and deck 0 without seconds give none.
    std::optional<audio::DeckIndex> cue_deck;
  } cases[] = {
      {M::Play{1, 4, 0, 12.5}, 0},
      {M::Play{1, 4}, std::nullopt},
      {M::Play{1, 4, 1, 12.5}, std::nullopt},
      {M::Play{1, 4, 2, 12.5}, std::nullopt},
      {M::Play{1, 4, 0, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The argument is the same deck number that the message holds, and it must come out as the
    // command's deck.
    const audio::cmd::Play p = c.play.command(1);
    EXPECT_EQ(p.deck, 1u);
    EXPECT_EQ(p.seq, 4u);
    // Both sides must agree on whether there is a cue before either is opened in the block below.
    ASSERT_EQ(p.cue.has_value(), c.cue_deck.has_value());
    if (p.cue) {
      EXPECT_EQ(p.cue->deck, *c.cue_deck);
      EXPECT_EQ(p.cue->seconds, 12.5);
    }
  }
}

// parse_message takes the whole argument object of the command and reads its `message` member.
// Errors of the message reader keep their text and gain a prefix naming the argument and the
// command.
TEST(MessageArguments, AudioSend) {
  struct Case {
    const char* args;
    std::string expect;
  };
  // A null message and an absent one are told apart: the first is a wrong type, the second a
  // missing key. The last case spells the key `messages`, which doesn't count as `message`, and
  // the extra member `other` is ignored.
  const Case cases[] = {
      {R"({"message":{"type":"play","deck":0,"seq":1}})", "ok play"},
      {R"({"message":["stemGains",1,[1,1,0,0]],"other":5})", "ok stemGains"},
      {R"({"message":{"type":"attach","seq":1}})",
       "invalid args `message` for command `audio_send`: missing field `deck`"},
      {R"({"message":null})",
       "invalid args `message` for command `audio_send`: invalid type: null, expected internally tagged enum Message"},
      {R"({"messages":[]})",
       "invalid args `message` for command `audio_send`: command audio_send missing required key message"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_result(parse_message(J(c.args))), c.expect) << c.args;
}

// The whole batch is read into one result before anything could be carried out, so an error means
// that no part of it is available to the caller.
TEST(MessageArguments, AudioSendManyReadsEverythingBeforeActing) {
  // `seen` and `during` run parallel to `messages` but may be shorter: here there are three
  // messages, one seen value and two during values. The keys are also written out of order, and
  // the messages mix both forms.
  auto ok = read_send_many_args(J(R"({"during":[0,4],"messages":[{"type":"play","deck":0,"seq":1},["unload",1],)"
                                  R"({"type":"volume","value":1}],"seen":[9]})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->messages.size(), 3u);
  EXPECT_EQ(ok->messages[1], (Message{Message::Unload{1}}));
  EXPECT_EQ(ok->seen_at(0), 9u);
  // Past the end of `seen` the answer is the largest u64, while past the end of `during`, two
  // lines below, it is 0. Code that calls these accessors has no need to check the lengths first.
  EXPECT_EQ(ok->seen_at(1), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ok->during_at(1), 4u);
  EXPECT_EQ(ok->during_at(2), 0u);

  // An empty batch is valid. A null `seen` counts as not given, just like `during`, which is
  // absent here.
  auto none = read_send_many_args(J(R"({"messages":[],"seen":null})"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->messages.empty());
  EXPECT_FALSE(none->seen.has_value());
  EXPECT_FALSE(none->during.has_value());

  struct Case {
    const char* args;
    const char* expect;
  };
  // The error names the argument but not the position of the bad element. In the first case the
  // two elements before the faulty one are good, and they are discarded with the rest.
  const Case cases[] = {
      // One bad element of five rejects the whole batch, with its own text.
      {R"({"messages":[["play",0,1],["play",1,1],{"type":"play","deck":0},["pause",0,2],["unload",0]]})",
       "invalid args `messages` for command `audio_send_many`: missing field `seq`"},
      {R"({"messages":[["play",0,1],["play",-1,1]]})",
       "invalid args `messages` for command `audio_send_many`: invalid value: integer `-1`, expected usize"},
      {R"({"messages":{"type":"play","deck":0,"seq":1}})",
       "invalid args `messages` for command `audio_send_many`: invalid type: map, expected a sequence"},
      {R"({"messages":null})",
       "invalid args `messages` for command `audio_send_many`: invalid type: null, expected a sequence"},
      {R"({"seen":[1]})",
       "invalid args `messages` for command `audio_send_many`: command audio_send_many missing required key messages"},
      {R"({"messages":[],"seen":[1.5]})",
       "invalid args `seen` for command `audio_send_many`: invalid type: floating point `1.5`, expected u64"},
      {R"({"messages":[],"seen":[-1]})",
       "invalid args `seen` for command `audio_send_many`: invalid value: integer `-1`, expected u64"},
      {R"({"messages":[],"seen":5})",
       "invalid args `seen` for command `audio_send_many`: invalid type: integer `5`, expected a sequence"},
      {R"({"messages":[],"seen":[1],"during":"x"})",
       "invalid args `during` for command `audio_send_many`: invalid type: string \"x\", expected a sequence"},
      // `messages` is read first, then `seen`, then `during`.
      {R"({"messages":[1],"seen":"x","during":"y"})",
       "invalid args `messages` for command `audio_send_many`: invalid type: integer `1`, expected internally "
       "tagged enum Message"},
  };
  for (const auto& c : cases) {
    auto r = read_send_many_args(J(c.args));
    // A case accepted by mistake has no error text to compare, so the test ends here.
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error(), c.expect) << c.args;
  }
  // With a payload of raw bytes there are no keys to look up, so the read fails at the first
  // argument, `messages`, with a text of its own instead of the one for a missing key.
  args::Payload raw("audio_send_many", nullptr, true);
  EXPECT_EQ(read_send_many_args(raw).error(),
            "invalid args `messages` for command `audio_send_many`: command audio_send_many expected a value for key "
            "messages but the IPC call used a bytes payload");
}
