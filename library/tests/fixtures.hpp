// Test fixtures for the library: temporary folders, a real library in them,
// audio files made by ffmpeg, tags and pictures written by TagLib, and an
// event sink that records what it is sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "library/library.hpp"
#include "platform/core/ipc.hpp"
#include "platform/testing/temp_dir.hpp"

namespace morvink::library::testing {

namespace fs = std::filesystem;

using morvink::testing::read_file;
using morvink::testing::TempDir;
using morvink::testing::write_file;

struct Event {
  std::string name;
  std::string payload;  // compact JSON
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const json::Value& payload) override;
  std::vector<Event> events() const;
  std::vector<std::string> payloads(std::string_view name) const;
  size_t count(std::string_view name) const;
  void clear();
  // Waits until `pred` holds for the recorded events; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A library opened in a fresh data folder with a recording sink.
struct LibraryFixture {
  TempDir dir;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  LibraryApp app;
  LibraryFixture();
  Library& lib() { return *app.library; }
  // Runs one statement and answers the first column of its rows as text
  // ("NULL" for null), joined by "|".
  std::string query(const std::string& sql);
  void exec(const std::string& sql);
};

// A short audio file of the kind its extension names, made once per test
// run by ffmpeg and copied to `dest`. Extensions: mp3, wav, aiff, flac,
// ogg (Vorbis), opus, m4a, aac.
void make_audio(const fs::path& dest, const std::string& kind = "");
// Runs ffmpeg with `args` (after -y -loglevel error); fails the test when
// it fails.
void ffmpeg(const std::string& args);

// A raw AAC (ADTS) stream with an ID3v2 tag of these fields, made by ffmpeg.
// Fields must not hold a double quote.
void make_tagged_aac(const fs::path& dest, const std::string& title, const std::string& artist,
                     const std::string& album);

void set_mtime(const fs::path& p, int64_t seconds);

// Files under song names whose reads never end: a named pipe "pipe.mp3" and
// links "zero.wav" to /dev/zero and "noise.flac" to /dev/urandom, made in
// `dir`. Answers their paths.
std::vector<fs::path> make_endless_files(const fs::path& dir);

// Runs `fn` on a thread of its own and waits for it to return. When it has
// not returned within `timeout`, the test fails naming what it awaited and
// the test program ends there: the stuck thread cannot be stopped.
void returns_within(const std::string& what, const std::function<void()>& fn,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Small pictures with recognisable bytes.
std::string png_bytes();
std::string jpeg_bytes();

}  // namespace morvink::library::testing
