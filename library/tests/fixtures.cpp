/*
 * Gives the library tests their surroundings: a recorded event stream, a library on a temporary
 * folder with raw SQL access, audio files and picture bytes, and a time limit for calls that might
 * hang. Events may arrive from other threads; they are stored under one mutex, and each new one
 * wakes wait_for, which judges the whole record again. The common audio files are encoded once by
 * ffmpeg into a cache in the build folder, from which make_audio copies.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "platform/core/text.hpp"

namespace morvink::library::testing {

void RecordingSink::emit(std::string_view event, const json::Value& payload) {
  {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back({std::string(event), payload.dump()});
  }
  // Sent after the mutex is released, so that a woken waiter can take it at once.
  cv_.notify_all();
}

std::vector<Event> RecordingSink::events() const {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view name) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

// Takes the mutex through payloads, so it must not be called with the mutex already held.
size_t RecordingSink::count(std::string_view name) const { return payloads(name).size(); }

// A scan still running can add events after this, so wait for it first when the next count has to
// be exact.
void RecordingSink::clear() {
  std::lock_guard<std::mutex> g(mu_);
  events_.clear();
}

std::vector<fs::path> make_endless_files(const fs::path& dir) {
  fs::create_directories(dir);
  // All three names carry audio extensions, so only the kind of file can tell them from songs. The
  // folder must not hold these names yet, since neither a pipe nor a link replaces an existing
  // entry.
  const fs::path pipe = dir / "pipe.mp3";
  if (::mkfifo(pipe.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << pipe << ": " << std::strerror(errno);
  fs::create_symlink("/dev/zero", dir / "zero.wav");
  fs::create_symlink("/dev/urandom", dir / "noise.flac");
  return {pipe, dir / "zero.wav", dir / "noise.flac"};
}

void returns_within(const std::string& what, const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared ownership keeps the mutex and the flag alive for a thread that is still stuck when the
  // wait gives up. The function itself may be held by reference, because this call returns only
  // after the join.
  auto state = std::make_shared<State>();
  std::thread t([state, &fn] {
    fn();
    std::lock_guard<std::mutex> g(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  bool done;
  {
    std::unique_lock<std::mutex> g(state->mu);
    // The flag is checked before the first wait, so a function that finishes early is not missed.
    done = state->cv.wait_for(g, timeout, [&] { return state->done; });
  }
  if (done) {
    // The join also makes the results that the function wrote into the caller's variables
    // readable.
    t.join();
    return;
  }
  t.detach();
  ADD_FAILURE() << "still waiting for " << what << " after " << timeout.count() << " ms";
  std::fprintf(stderr, "ending the test program: a thread is stuck in %s\n", what.c_str());
  // Ends the process without running destructors: the stuck thread may still use the caller's
  // variables or hold the library's lock, and normal clean-up could hang on it or pull them away.
  std::_Exit(1);
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                             std::chrono::milliseconds timeout) {
  // The predicate runs with the mutex held, so it must use the list it is given and not call the
  // sink. Events that came before the call count too, and a timeout gives false.
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] { return pred(events_); });
}

LibraryFixture::LibraryFixture() {
  app.paths.data = dir / "data";
  app.paths.cache = dir / "cache";
  auto lib = open_library(app.paths);
  // Throws because GoogleTest's ASSERT macros cannot be used in a constructor.
  if (!lib) throw std::runtime_error("open_library: " + lib.error());
  app.library = *lib;
  app.events = sink;
}

// Gives the first column of each row, joined by "|": two rows 1 and 2 read as "1|2". A null reads
// as "NULL" and no rows as an empty string.
std::string LibraryFixture::query(const std::string& sql) {
  auto g = lib().conn.lock();
  EXPECT_TRUE(g.ok());
  auto st = (*g)->prepare(sql);
  EXPECT_TRUE(st.ok()) << (st ? "" : st.error());
  if (!st) return "";
  std::string out;
  for (bool first = true;; first = false) {
    auto row = st->step();
    EXPECT_TRUE(row.ok());
    if (!row || !*row) break;
    if (!first) out += "|";
    // SQLite keeps this text only until the next step, so it is copied into the result at once.
    const unsigned char* t = sqlite3_column_text(st->handle(), 0);
    out += t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  return out;
}

void LibraryFixture::exec(const std::string& sql) {
  auto g = lib().conn.lock();
  ASSERT_TRUE(g.ok());
  auto s = (*g)->execute_batch(sql.c_str());
  ASSERT_TRUE(s.ok()) << s.error();
}

void ffmpeg(const std::string& args) {
  // The line goes through the shell, so callers put paths and texts in double quotes. The -nostdin
  // option keeps ffmpeg from reading the test's input.
  std::string cmd = "ffmpeg -nostdin -y -loglevel error " + args;
  int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

namespace {
// Output options per kind; ffmpeg makes them all in one run, since starting
// it costs far more than encoding a fraction of a second.
const std::map<std::string, std::string>& generators() {
  // Each key is both the kind name and the extension of the cached file. The MP3 is made without
  // an ID3v2 tag, so tests start from an untagged file.
  static const std::map<std::string, std::string> g = {
      {"mp3", "-c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 1"},
      {"wav", "-c:a pcm_s16le -fflags +bitexact"},
      {"aiff", "-c:a pcm_s16be -f aiff -fflags +bitexact"},
      {"flac", "-c:a flac"},
      {"ogg", "-c:a libvorbis"},
      {"opus", "-ar 48000 -c:a libopus"},
      {"m4a", "-c:a aac -b:a 64k"},
      {"aac", "-c:a aac -b:a 64k -f adts"},
  };
  return g;
}

// The generated files are kept in the build folder, so the many test
// processes that CTest starts make them once.
fs::path audio_cache() {
  static const fs::path dir = [] {
    // Cached files are checked for existence only, so changed encoder options reach an existing
    // build folder only if this folder name changes as well.
    fs::path d = fs::path(MORVINK_BINARY_DIR) / "test-data" / "library-audio-v1";
    fs::create_directories(d);
    bool complete = true;
    for (const auto& [kind, opts] : generators()) complete = complete && fs::exists(d / ("base." + kind));
    if (complete) return d;
    // Made in a folder of its own and moved into place one by one, so that
    // concurrent processes never see a half-written file.
    TempDir work;
    std::string cmd = "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=0.3\"";
    for (const auto& [kind, opts] : generators())
      cmd += " -ac 2 -map_metadata -1 " + opts + " \"" + (work / ("base." + kind)).string() + "\"";
    ffmpeg(cmd);
    for (const auto& [kind, opts] : generators()) {
      std::error_code ec;
      // The temporary folder may lie on another file system, where a rename would fail. So the
      // file is first copied next to its target under a name with the process id, and then
      // renamed, which replaces the target in one step.
      fs::copy_file(work / ("base." + kind), d / ("base." + kind + ".tmp" + std::to_string(::getpid())), ec);
      fs::rename(d / ("base." + kind + ".tmp" + std::to_string(::getpid())), d / ("base." + kind), ec);
    }
    return d;
  }();
  return dir;
}

}  // namespace

void make_audio(const fs::path& dest, const std::string& kind_in) {
  const fs::path cache = audio_cache();
  // Without a given kind the name needs an extension, since substr(1) throws on an empty one. A
  // file called ".mp3" has none and needs its kind passed in.
  std::string kind = kind_in.empty() ? dest.extension().string().substr(1) : kind_in;
  kind = ascii_lower(kind);
  if (kind == "aif") kind = "aiff";
  if (!generators().count(kind)) {
    ADD_FAILURE() << "no generator for " << kind;
    return;
  }
  fs::create_directories(dest.parent_path());
  fs::copy_file(cache / ("base." + kind), dest, fs::copy_options::overwrite_existing);
}

void make_tagged_aac(const fs::path& dest, const std::string& title, const std::string& artist,
                     const std::string& album) {
  // Encoded anew on each call, as the tags differ. Raw AAC has no place for tags, so they go into
  // an ID3v2 block before the audio.
  ffmpeg("-f lavfi -i \"sine=duration=0.3\" -c:a aac -write_id3v2 1 -metadata \"title=" + title +
         "\" -metadata \"artist=" + artist + "\" -metadata \"album=" + album + "\" \"" + dest.string() + "\"");
}

void set_mtime(const fs::path& p, int64_t seconds) {
  struct utimbuf t {};
  t.actime = static_cast<time_t>(seconds);
  t.modtime = static_cast<time_t>(seconds);
  ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

std::string png_bytes() {
  // Only the signature is real, so this serves code that tells the type by the first bytes and not
  // code that decodes the picture.
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += "front-or-back-png-body";
  return bytes;
}
std::string jpeg_bytes() { return std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-body"; }

}  // namespace morvink::library::testing
