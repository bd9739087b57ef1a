/*
 * Checks how download records become JSON text and are read back, how ids become file names, and
 * how a download folder is searched and its queue file written. The record tests compare whole
 * texts, so a change in key order or number formatting fails them. The file tests work in a
 * temporary folder and add files step by step, so their expectations depend on what was put there
 * before.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/testing/temp_dir.hpp"
#include "service/downloads/records.hpp"

namespace morvink::service {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read on the next line. Binary mode keeps the bytes exactly as given, and an existing file is
// replaced.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Leaves status, error and has_art at the defaults of Item, which WriteAndReadBack expects to
// print as "pending", null and false.
Item sample(float progress) {
  Item i;
  i.id = "abc";
  i.title = "T";
  i.artist = "A";
  i.source = "/api/mp3/abc";
  // The track's keys arrive unsorted (b before a, z before y, d before c), so the expected text
  // proves that they come out sorted at each depth, inside the array too.
  i.track = read_new_item(
                json::parse(
                    R"({"id":"a","title":"","artist":"","source":"","track":{"b":1,"a":{"z":1,"y":[{"d":1,"c":2}]}}})")
                    .value())
                ->track;
  i.progress = progress;
  return i;
}

TEST(DownloadRecords, WriteAndReadBack) {
  const struct {
    float progress;
    // The text must be the short form of the float: 0.1f widened to a double would print as
    // 0.10000000149011612. Whole values keep their ".0".
    const char* text;
  } cases[] = {{0.0f, "0.0"}, {0.25f, "0.25"}, {1.0f, "1.0"}, {0.1f, "0.1"}};
  for (const auto& c : cases) {
    Item item = sample(c.progress);
    const std::string text = item_to_json(item).dump();
    // The item's own fields stand in a fixed order, not a sorted one; only the keys within track
    // are sorted.
    std::string want = R"({"id":"abc","title":"T","artist":"A","source":"/api/mp3/abc",)"
                       R"("track":{"a":{"y":[{"c":2,"d":1}],"z":1},"b":1},"status":"pending","progress":)";
    want += c.text;
    want += R"(,"error":null,"has_art":false})";
    EXPECT_EQ(text, want);
    auto back = read_item(json::parse(text).value());
    ASSERT_TRUE(back) << back.error();
    // Comparing a second dump with the first covers all the written fields without needing an
    // equality operator on Item.
    EXPECT_EQ(item_to_json(*back).dump(), text);
    EXPECT_EQ(back->progress, c.progress);
  }
  // Positional form, has_art left off; missing error and has_art in an object.
  auto positional = read_item(json::parse(R"(["i","t","a","/api/x",null,"failed",0.5,"boom"])").value());
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->status, DownloadStatus::Failed);
  EXPECT_EQ(positional->error.value_or(""), "boom");
  EXPECT_FALSE(positional->has_art);
  auto sparse = read_item(
      json::parse(
          R"({"status":"completed","id":"i","title":"t","artist":"a","source":"/api/x","track":1,"progress":1,"x":0})")
          .value());
  // Reading succeeds although the fields are in another order, progress is an integer and "x" is
  // no field of an item.
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_FALSE(sparse->error);
  EXPECT_FALSE(sparse->has_art);
}

TEST(DownloadRecords, UnreadableQueueTexts) {
  const std::string good =
      R"({"id":"i","title":"t","artist":"a","source":"/api/x","track":{},"status":"paused","progress":0.5})";
  // The unchanged text must be readable first, blanks around it included; otherwise the failures
  // below could have another cause than the one named.
  ASSERT_TRUE(read_queue_text(" [" + good + "]\n"));
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"([{"id":"i","title":"t","artist":"a","source":"/api/x","track":{},"status":"Paused","progress":0.5}])",
       "unknown variant `Paused`, expected one of `pending`, `downloading`, `paused`, `failed`, `completed`"},
      {R"([{"id":"i","title":"t","artist":"a","source":"/api/x","track":{},"status":"paused","progress":null}])",
       "invalid type: null, expected f32"},
      {R"([{"id":"i","id":"j","title":"t","artist":"a","source":"/api/x","track":{},"status":"paused","progress":0}])",
       "duplicate field `id`"},
      {R"([["i","t","a","/api/x",{},"paused",0]])", "invalid length 7, expected struct Item with 9 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_queue_text(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only a part of the message is compared, so it may say more, such as a position. The
    // seven-element array stops before error; the positional form read in WriteAndReadBack has
    // eight and lacks only has_art.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  EXPECT_FALSE(read_queue_text("[" + good + "] x"));
  // One bad element makes the whole queue unreadable; the good item before it is not returned
  // alone.
  EXPECT_FALSE(read_queue_text("[" + good + ", 3]"));
}

TEST(DownloadRecords, SlugsAndNames) {
  EXPECT_EQ(slug_id("abc-9Z"), "abc-9Z");
  EXPECT_EQ(item_file_name("abc"), "abc.mp3");
  // Every other character is one "_", then the id's hash tells ids apart.
  const std::string a = slug_id("a/b"), b = slug_id("a b"), c = slug_id("a_b");
  EXPECT_EQ(a.substr(0, 4), "a_b_");
  EXPECT_EQ(a.size(), 4u + 16u);
  EXPECT_EQ(slug_id("ab-9/Z \xc3\xa9").substr(0, 9), "ab-9_Z___");
  // All three slugs begin with "a_b", so without a difference after that part these ids would
  // share one file.
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, slug_id("a/b"));

  const struct {
    const char* bytes;
    // Passed separately because some samples contain zero bytes, at which a plain C string would
    // end.
    size_t size;
    const char* ext;
  } types[] = {{"RIFFxxxx", 4, "wav"},
               {"\0\0\0\0\0\0\0\0\0\0\0\0", 12, "mp3"},
               {"fLaC", 4, "flac"},
               {"xxxftyp", 7, "mp3"},
               {"\0\0\0 ftypM4A ", 12, "m4a"},
               {"OggS", 4, "ogg"},
               {"ID3\x04", 4, "mp3"},
               {"Og", 2, "mp3"}};
  // "ftyp" counts only at offset 4, after the four leading bytes of the m4a sample; at offset 3 it
  // does not. Unknown or too short input, such as the two bytes "Og", falls back to mp3.
  for (const auto& t : types) EXPECT_EQ(audio_extension_for_type({t.bytes, t.size}), t.ext) << t.ext;
}

TEST(DownloadRecords, FilesOfAnId) {
  morvink::testing::TempDir dir;
  const fs::path d = dir.path();
  // With no file present the answer is the mp3 path. An existing m4a then takes its place, until
  // an mp3 exists too and wins.
  EXPECT_EQ(downloaded_file_path(d, "abc"), d / "abc.mp3");
  put(d / "abc.m4a", "m4a");
  EXPECT_EQ(downloaded_file_path(d, "abc"), d / "abc.m4a");
  put(d / "abc.mp3", "mp3");
  EXPECT_EQ(downloaded_file_path(d, "abc"), d / "abc.mp3");

  const auto head = read_file_header(d / "abc.mp3");
  // A short file is padded with zeros, here three bytes and nine zeros, and a missing file reads
  // as zeros instead of failing.
  EXPECT_EQ(std::string(head.data(), 12), std::string("mp3\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(std::string(read_file_header(d / "none").data(), 12), std::string(12, '\0'));

  EXPECT_FALSE(downloaded_art(d, "abc"));
  put(d / "abc.mp3.art", "PIC");
  auto art = downloaded_art(d, "abc");
  ASSERT_TRUE(art);
  EXPECT_EQ(art->mime, "image/jpeg");
  EXPECT_EQ(std::string(art->bytes.begin(), art->bytes.end()), "PIC");
  put(d / "abc.mp3.art-type", "image/png\n");
  // The stored type is returned as it stands, line break included. Without a type file, or with
  // bytes that are not valid UTF-8 as below, it is image/jpeg.
  EXPECT_EQ(downloaded_art(d, "abc")->mime, "image/png\n");
  put(d / "abc.mp3.art-type", "\xff\xfe");
  EXPECT_EQ(downloaded_art(d, "abc")->mime, "image/jpeg");

  Item item = sample(0.5f);
  // The same item twice is written twice; the queue file is not reduced to distinct ids.
  ASSERT_TRUE(write_queue_file(d, {item, item}));
  std::ifstream in(d / "queue.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, items_to_json({item, item}).dump());
  EXPECT_FALSE(fs::exists(d / "queue.json.tmp"));
}

// A queue write that cannot finish leaves the previous queue file as it was
// and no temporary file behind.
TEST(DownloadRecords, FailedQueueWriteLeavesNoTemporaryFile) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    const char* error;
    const char* left;  // what stands at "queue.json" afterwards
  } cases[] = {
      {"a full disk", [](const fs::path& d) { fs::create_symlink("/dev/full", d / "queue.json.tmp"); },
       "No space left on device (os error 28)", "[]"},
      {"a folder in the queue file's place",
       [](const fs::path& d) {
         // The file has to go first, because a directory cannot be created over it.
         fs::remove(d / "queue.json");
         fs::create_directory(d / "queue.json");
       },
       "Is a directory (os error 21)", "a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    morvink::testing::TempDir d;
    put(d / "queue.json", "[]");
    // Runs after "[]" is written, so it can replace that file. The link makes writing the
    // temporary file fail, while the folder lets that succeed and blocks the later move to
    // queue.json.
    c.prepare(d.path());
    auto w = write_queue_file(d.path(), {sample(0.5f)});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), c.error);
    // Looks at the link itself rather than its target, so a link left behind is noticed wherever
    // it points.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "queue.json.tmp")));
    EXPECT_EQ(fs::is_directory(d / "queue.json") ? "a folder" : morvink::testing::read_file(d / "queue.json"), c.left);
  }
}

}  // namespace
}  // namespace morvink::service
