// The folder scan over a generated tree of tagged MP3 files (default 10,000
// in 100 folders): the first scan, which reads every file's tags and writes
// one row per file, and an unchanged rescan, which reads and writes nothing.
// Beside them, TagLib alone reading the same tags and stream properties in a
// loop on one thread. Goals: the first scan takes no longer than TagLib alone,
// and the unchanged rescan is at least ten times faster than the first scan.
// Every measure is the median of several runs (default 5), each first scan
// into a fresh library.
//
//   morvink_bench_scan [FILES] [--runs N] [--keep DIR]
//
// The files come from one short MP3 made by ffmpeg, copied and given its own
// title, artist and album with TagLib.
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/library.hpp"
#include "library/scan.hpp"
#include "library/tags.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/threads.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using morvink::library::LibraryApp;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void report(const char* what, size_t files, double secs) {
  std::printf("%-28s %8zu files %9.3f s %12.0f files/s\n", what, files, secs, secs > 0 ? files / secs : 0.0);
}

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "morvink_bench_scan: %s\n", msg.c_str());
  std::exit(1);
}

std::vector<fs::path> make_tree(const fs::path& root, size_t count) {
  fs::path seed = root / "seed.mp3";
  std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"sine=f=440:d=0.5:r=44100\" -ac 2 "
      "-c:a libmp3lame -b:a 96k -id3v2_version 0 \"" +
      seed.string() + "\"";
  if (std::system(cmd.c_str()) != 0) die("ffmpeg could not make the seed file");
  {
    TagLib::MPEG::File f(seed.c_str());
    auto* t = f.ID3v2Tag(true);
    t->setArtist("Bench Artist");
    t->setAlbum("Bench Album");
    t->setTitle("seed");
    if (!f.save(TagLib::MPEG::File::ID3v2)) die("TagLib could not tag the seed file");
  }
  std::vector<fs::path> files;
  files.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    fs::path dir = root / "music" / ("Artist " + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    fs::path p = dir / ("Track " + std::to_string(i) + ".mp3");
    fs::copy_file(seed, p, fs::copy_options::overwrite_existing);
    TagLib::MPEG::File f(p.c_str(), false);
    f.ID3v2Tag(true)->setTitle("Track " + std::to_string(i));
    f.save(TagLib::MPEG::File::ID3v2);
    files.push_back(p);
  }
  return files;
}

// A library in a fresh data folder with the music folder as folder 1.
LibraryApp fresh_library(const fs::path& root, const std::string& music) {
  LibraryApp app;
  app.paths.data = root / "data";
  app.paths.cache = root / "cache";
  fs::remove_all(app.paths.data);
  auto lib = morvink::library::open_library(app.paths);
  if (!lib) die(lib.error());
  app.library = *lib;
  app.events = std::make_shared<morvink::NullEventSink>();
  auto g = app.library->conn.lock();
  auto r = (*g)->execute("INSERT INTO folders (id, path, name, added_at) VALUES (1, ?1, 'music', 0)", music);
  if (!r) die(r.error());
  return app;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 10000;
  int runs = 5;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::stoi(argv[++i]));
    else
      count = std::stoul(a);
  }
  fs::path root =
      keep.empty() ? fs::temp_directory_path() / ("morvink-bench-scan-" + std::to_string(::getpid())) : fs::path(keep);
  fs::create_directories(root);

  auto t0 = Clock::now();
  auto files = make_tree(root, count);
  std::printf("generated %zu tagged files in %.2f s under %s\n", files.size(), seconds_since(t0), root.c_str());
  std::string music = (root / "music").string();

  // Each run: TagLib alone, our tag reader alone, then a first scan into a
  // fresh library and an unchanged rescan.
  std::vector<double> taglib, ours, first, again;
  for (int run = 0; run < runs; ++run) {
    t0 = Clock::now();
    size_t read = 0;
    for (const auto& p : files) {
      TagLib::FileRef f(p.c_str(), true, TagLib::AudioProperties::Average);
      if (!f.isNull() && !f.tag()->title().isEmpty() && f.audioProperties()->lengthInMilliseconds() > 0) ++read;
    }
    taglib.push_back(seconds_since(t0));
    if (read != files.size()) die("TagLib read " + std::to_string(read) + " of " + std::to_string(files.size()));

    t0 = Clock::now();
    for (const auto& p : files) (void)morvink::library::read_track_tags(p.string());
    ours.push_back(seconds_since(t0));

    LibraryApp app = fresh_library(root, music);
    t0 = Clock::now();
    auto scan = morvink::library::scan_folder(app, 1, music);
    first.push_back(seconds_since(t0));
    if (!scan) die(scan.error());
    if (scan->written != files.size()) die("first scan wrote " + std::to_string(scan->written) + " rows");

    t0 = Clock::now();
    auto rescan = morvink::library::scan_folder(app, 1, music);
    again.push_back(seconds_since(t0));
    if (!rescan) die(rescan.error());
    if (rescan->written || rescan->tags_read) die("the unchanged rescan read or wrote files");
    std::printf("run %d: TagLib %.3f s, first scan %.3f s, rescan %.4f s\n", run + 1, taglib.back(), first.back(),
                again.back());
  }

  double taglib_secs = median(taglib), first_secs = median(first), again_secs = median(again);
  std::printf("medians of %d runs on %u cores:\n", runs, morvink::available_processors());
  report("TagLib alone (tags+length)", files.size(), taglib_secs);
  report("read_track_tags alone", files.size(), median(ours));
  report("first scan", files.size(), first_secs);
  report("unchanged rescan", files.size(), again_secs);
  double vs_taglib = taglib_secs > 0 ? first_secs / taglib_secs : 0.0;
  double speedup = again_secs > 0 ? first_secs / again_secs : 0.0;
  std::printf("first scan / TagLib alone: %.2f (goal <= 1.00: %s)\n", vs_taglib, vs_taglib <= 1.0 ? "met" : "NOT met");
  std::printf("first scan / unchanged rescan: %.1f (goal >= 10: %s)\n", speedup, speedup >= 10.0 ? "met" : "NOT met");

  if (keep.empty()) fs::remove_all(root);
  return 0;
}
