// The downloads queue and its workers against the service stand-in on
// loopback, in a scratch data folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "audio/decode/decode.hpp"
#include "platform/testing/file_renames.hpp"
#include "platform/testing/service_standin/standin.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/downloads/queue.hpp"

namespace morvink::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morvink::testing::Fault;

std::string song_bytes(size_t n, char first = 'I') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  s[0] = first;
  return s;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps every payload, or (`keep_all` false: a queue of thousands) only the
// number of events and the last one.
struct Recorder final : EventSink {
  std::mutex m;
  bool keep_all = true;
  size_t count = 0;
  std::vector<json::Value> payloads;
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard<std::mutex> g(m);
    if (event != "downloads") return;
    ++count;
    if (!keep_all) payloads.clear();
    payloads.push_back(payload);
  }
};

struct QueueFixture : ::testing::Test {
  morvink::testing::TempDir dir;
  AppPaths paths{dir.path() / "data", dir.path() / "cache"};
  Recorder events;
  std::mutex m;
  std::vector<std::string> notes;
  std::vector<std::pair<std::optional<uint32_t>, uint64_t>> bars;
  http::Client client{http::ClientOptions{.redirect = http::never_follow(), .stall_limit = std::chrono::seconds(1)}};
  morvink::testing::ServiceStandin standin;
  DownloadsPtr d;

  QueueFixture() { d = make(); }
  ~QueueFixture() override {
    downloads_pause(d, std::nullopt);
    wait_for([&] { return d->running.empty(); }, 10s);
  }

  DownloadsPtr make() {
    DownloadsHost host;
    host.paths = paths;
    host.events = &events;
    host.service = ServiceEndpoint{&client, standin.url()};
    host.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard<std::mutex> g(m);
      notes.push_back(title + "|" + body);
    };
    host.taskbar = [this](std::optional<uint32_t> p, uint64_t n) {
      std::lock_guard<std::mutex> g(m);
      bars.emplace_back(p, n);
    };
    host.probe_art = [](std::vector<uint8_t>&& bytes) -> std::optional<library::CoverArt> {
      const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!s.starts_with("ART")) return std::nullopt;
      return library::CoverArt{"image/png", {'P', 'N', 'G'}};
    };
    host.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(m);
      notes.push_back("log|" + line);
    };
    return std::make_shared<Downloads>(std::move(host));
  }

  fs::path folder() const { return paths.downloads(); }

  template <class P>
  bool wait_for(P pred, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(d->mutex);
        if (pred()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Under the lock (inside wait_for) or after the queue is quiet.
  const Item* item(std::string_view id) const {
    for (const Item& i : d->items)
      if (i.id == id) return &i;
    return nullptr;
  }
  DownloadStatus status(std::string_view id) {
    std::lock_guard<std::mutex> g(d->mutex);
    return item(id)->status;
  }
  size_t count(DownloadStatus s) const {
    return std::count_if(d->items.begin(), d->items.end(), [&](const Item& i) { return i.status == s; });
  }
  bool idle() const {
    return d->running.empty() && count(DownloadStatus::Pending) + count(DownloadStatus::Downloading) == 0;
  }

  void add(const std::string& id, std::string source = "") {
    downloads_add(d, {NewItem{id, "T " + id, "A", source.empty() ? "/api/mp3/" + id : source, json::Value::object()}});
  }
  void slow(const std::string& id) {
    Fault f;
    f.burst_bytes = 4096;
    f.burst_gap = 20ms;
    standin.set_fault("/api/mp3/" + id, f);
  }
  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::string> out;
    for (auto& n : notes)
      if (n.starts_with("Morvink|")) out.push_back(n.substr(8));
    return out;
  }
};

TEST_F(QueueFixture, ThreeAtATimeAPauseFreesASlotAndTheSummaryFollows) {
  std::map<std::string, std::string> songs;
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "s" + std::to_string(i);
    songs[id] = song_bytes(200000 + i);
    standin.add_song(id, songs[id]);
    slow(id);
    add(id);
  }
  {
    std::lock_guard<std::mutex> g(d->mutex);
    EXPECT_EQ(count(DownloadStatus::Downloading), 3u);
    EXPECT_EQ(item("s4")->status, DownloadStatus::Pending);
  }
  downloads_pause(d, std::vector<std::string>{"s2"});
  EXPECT_EQ(status("s2"), DownloadStatus::Paused);
  EXPECT_EQ(status("s4"), DownloadStatus::Downloading);  // at once, before s2's worker ends
  EXPECT_EQ(status("s5"), DownloadStatus::Pending);
  for (int i = 1; i <= 5; ++i) standin.clear_fault("/api/mp3/s" + std::to_string(i));
  // The summary is posted after the queue goes idle: wait for it too.
  ASSERT_TRUE(wait_for([&] { return idle() && !notifications().empty(); }));
  EXPECT_EQ(notifications(), std::vector<std::string>{"4 \u2713"});
  for (const char* id : {"s1", "s3", "s4", "s5"}) {
    EXPECT_EQ(status(id), DownloadStatus::Completed);
    EXPECT_EQ(slurp(folder() / (std::string(id) + ".mp3")), songs[id]) << id;
  }
  // "completed" is final; the paused song resumes from its partial.
  downloads_add(d, {NewItem{"s1", "x", "y", "/api/mp3/s1", {}}});
  downloads_resume(d, std::nullopt);
  EXPECT_EQ(status("s1"), DownloadStatus::Completed);
  // The summary is posted after the queue goes idle: wait for it too.
  ASSERT_TRUE(wait_for([&] { return idle() && notifications().size() >= 2; }));
  EXPECT_EQ(slurp(folder() / "s2.mp3"), songs["s2"]);
  EXPECT_EQ(notifications().back(), "1 \u2713");
  // The queue file holds the last pump's list; the event carried it too.
  flush_downloads(*d);
  EXPECT_EQ(slurp(folder() / "queue.json"), downloads_list(*d).dump());
  std::lock_guard<std::mutex> g(events.m);
  EXPECT_EQ(events.payloads.back(), downloads_list(*d));
  std::lock_guard<std::mutex> g2(m);
  EXPECT_EQ(bars.back(), (std::pair<std::optional<uint32_t>, uint64_t>{std::nullopt, 0}));
}

TEST_F(QueueFixture, FailuresCountAndPausingWithNothingFinishedShowsNothing) {
  EXPECT_EQ(summary_text(3, 1), "3 \u2713   1 \u2717");
  EXPECT_EQ(summary_text(3, 0), "3 \u2713");
  standin.add_song("a", song_bytes(5000));
  standin.add_song("empty", "");
  add("a");
  add("gone");  // 404 at the stand-in
  add("empty");
  add("web", "https://x.example/api/mp3/web");  // not a service path: skipped
  ASSERT_TRUE(wait_for([&] { return idle() && !notifications().empty(); }));
  EXPECT_EQ(d->items.size(), 3u);
  EXPECT_EQ(item("gone")->error.value_or(""), "audio 404 Not Found");
  EXPECT_EQ(item("empty")->error.value_or(""), "empty file");
  EXPECT_EQ(notifications(), std::vector<std::string>{"1 \u2713   2 \u2717"});

  // A failed item keeps its error until it starts again.
  standin.add_song("p", song_bytes(100000));
  slow("p");
  add("p");
  downloads_pause(d, std::nullopt);
  ASSERT_TRUE(wait_for([&] { return d->running.empty(); }));
  EXPECT_EQ(notifications().size(), 1u);
}

TEST_F(QueueFixture, TaskbarShowsTheMeanProgressOfActiveItems) {
  std::vector<Item> items(3);
  items[0].status = DownloadStatus::Downloading;
  items[0].progress = 0.5f;
  items[1].status = DownloadStatus::Pending;
  items[1].progress = 0.25f;
  items[2].status = DownloadStatus::Completed;
  uint64_t n = 0;
  EXPECT_EQ(taskbar_percent(items, &n), 37u);
  EXPECT_EQ(n, 2u);
  update_taskbar_progress(*d, items);
  items.resize(1);
  items[0].status = DownloadStatus::Paused;
  update_taskbar_progress(*d, items);
  std::lock_guard<std::mutex> g(m);
  ASSERT_GE(bars.size(), 2u);
  EXPECT_EQ(bars[bars.size() - 2], (std::pair<std::optional<uint32_t>, uint64_t>{37u, 2}));
  EXPECT_EQ(bars.back(), (std::pair<std::optional<uint32_t>, uint64_t>{std::nullopt, 0}));
}

TEST_F(QueueFixture, FinishedFileForASource) {
  fs::create_directories(folder());
  auto put_item = [&](std::string id, std::string source, DownloadStatus s, bool file) {
    Item i;
    i.id = id;
    i.source = source;
    i.status = s;
    d->items.push_back(i);
    if (file) std::ofstream(folder() / (slug_id(id) + ".mp3")) << "x";
  };
  put_item("pend", "/api/mp3/pend", DownloadStatus::Paused, true);
  put_item("abc", "/api/other", DownloadStatus::Completed, true);
  put_item("q", "/api/mp3/q?x=2", DownloadStatus::Completed, true);
  put_item("lost", "/api/mp3/lost", DownloadStatus::Completed, false);
  put_item("lost2", "/api/mp3/lost", DownloadStatus::Completed, true);
  const struct {
    const char* source;
    std::optional<fs::path> file;
  } cases[] = {
      {"/api/mp3/abc?token=1", folder() / "abc.mp3"},
      {"/api/mp3/q?token=1", folder() / "q.mp3"},
      {"/api/mp3/pend", std::nullopt},
      {"/api/mp3/lost", std::nullopt},  // the first match decides
      {"/api/mp3/none", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(downloaded_file_for_source(*d, c.source), c.file) << c.source;
}

TEST_F(QueueFixture, WorkerResumesRebuildsAndNamesByType) {
  fs::create_directories(folder());
  const std::string half = song_bytes(400000);
  standin.add_song("r", half);
  // Slow enough (about 2 s) for a whole-queue event, sent at most every
  // kPublishGap, to find it between half and three quarters.
  standin.set_fault("/api/mp3/r", Fault{.burst_bytes = 4096, .burst_gap = 40ms});
  std::ofstream(partial_path(folder(), "r"), std::ios::binary) << half.substr(0, 200000);
  const std::string rebuilt = song_bytes(50000);
  standin.add_song("b", rebuilt);
  standin.set_fault("/api/mp3/b", Fault{.ignore_range = true});
  std::ofstream(partial_path(folder(), "b"), std::ios::binary) << "junk junk junk";
  standin.add_song("f", "fLaC" + song_bytes(30000));
  standin.add_song("m", std::string("\0\0\0\x20", 4) + "ftypM4A " + song_bytes(30000));
  standin.add_song("art", "ART" + song_bytes(30000));
  for (const char* id : {"r", "b", "f"}) add(id);
  for (const char* id : {"m", "art"}) add(id);
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  EXPECT_EQ(slurp(folder() / "r.mp3"), half);
  EXPECT_EQ(standin.requests_for("/api/mp3/r").at(0).header("range").value_or(""), "bytes=200000-");
  EXPECT_EQ(slurp(folder() / "b.mp3"), rebuilt);
  EXPECT_TRUE(fs::exists(folder() / "f.flac"));
  EXPECT_TRUE(fs::exists(folder() / "m.m4a"));
  EXPECT_FALSE(fs::exists(folder() / "m.mp3.art"));
  EXPECT_EQ(slurp(folder() / "art.mp3.art"), "PNG");
  EXPECT_EQ(slurp(folder() / "art.mp3.art-type"), "image/png");
  EXPECT_TRUE(item("art")->has_art);
  EXPECT_FALSE(item("m")->has_art);
  // The resumed song's first report counts the bytes it had.
  std::lock_guard<std::mutex> g(events.m);
  for (const json::Value& payload : events.payloads)
    for (const json::Value& i : payload.as_array())
      if (i.find("id")->as_string() == "r" && i.find("progress")->as_double() > 0.0 &&
          i.find("status")->as_string() == "downloading") {
        // At least the half it had; a loaded machine may report after a
        // few more chunks have come.
        EXPECT_GE(i.find("progress")->as_double(), 0.5);
        EXPECT_LT(i.find("progress")->as_double(), 0.75);
        return;
      }
  ADD_FAILURE() << "no progress report of r";
}

TEST_F(QueueFixture, RefusedAndMisplacedRangesNeverCorrupt) {
  fs::create_directories(folder());
  const std::string whole = song_bytes(60000);
  // The partial already holds the whole song: the 416 finishes from it.
  standin.add_song("done", whole);
  std::ofstream(partial_path(folder(), "done"), std::ios::binary) << whole;
  // A service that refuses every range and one that answers another range.
  const std::string other = song_bytes(70000);
  standin.server().on("/api/mp3/refuse", [other](const morvink::testing::RecordedRequest& r) {
    if (!r.header("range")) return morvink::testing::Reply::text(200, other, "audio/mpeg");
    auto reply = morvink::testing::Reply::text(416, "");
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(other.size()));
    return reply;
  });
  std::ofstream(partial_path(folder(), "refuse"), std::ios::binary) << "abc";
  standin.server().on("/api/mp3/shift", [other](const morvink::testing::RecordedRequest& r) {
    auto reply = morvink::testing::Reply::text(r.header("range") ? 206 : 200, other, "audio/mpeg");
    if (r.header("range"))
      reply.headers.emplace_back("Content-Range",
                                 "bytes 0-" + std::to_string(other.size() - 1) + "/" + std::to_string(other.size()));
    return reply;
  });
  std::ofstream(partial_path(folder(), "shift"), std::ios::binary) << other.substr(0, 1000);
  for (const char* id : {"done", "refuse", "shift"}) add(id);
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  EXPECT_EQ(item("done")->status, DownloadStatus::Completed);
  EXPECT_EQ(slurp(folder() / "done.mp3"), whole);
  EXPECT_EQ(slurp(folder() / "refuse.mp3"), other);
  EXPECT_EQ(slurp(folder() / "shift.mp3"), other);
}

TEST_F(QueueFixture, AStallFailsAndFreesItsSlot) {
  standin.add_song("stuck", song_bytes(10000));
  standin.set_fault("/api/mp3/stuck", Fault{.stall = true, .cut_after = 5000});
  add("stuck");
  ASSERT_TRUE(wait_for([&] { return idle(); }, 30s));
  EXPECT_EQ(item("stuck")->status, DownloadStatus::Failed);
  EXPECT_FALSE(item("stuck")->error.value_or("").empty());
}

TEST_F(QueueFixture, RapidPauseAndResumeKeepOneWriter) {
  const std::string song = song_bytes(300000);
  standin.add_song("x", song);
  slow("x");
  add("x");
  for (int i = 0; i < 20; ++i) {
    downloads_pause(d, std::nullopt);
    downloads_resume(d, std::nullopt);
    std::lock_guard<std::mutex> g(d->mutex);
    ASSERT_LE(d->running.size(), 1u);
  }
  standin.clear_fault("/api/mp3/x");
  ASSERT_TRUE(wait_for([&] { return idle(); }, 20s));
  EXPECT_EQ(item("x")->status, DownloadStatus::Completed);
  EXPECT_EQ(slurp(folder() / "x.mp3"), song);
  // The flag left behind, if any, is that of a worker still known.
  EXPECT_TRUE(d->cancel_flags.empty());
}

TEST_F(QueueFixture, RemoveClearAndStartUp) {
  standin.add_song("keep", song_bytes(3000));
  add("keep");
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  standin.add_song("p", song_bytes(300000));
  slow("p");
  add("p");
  downloads_pause(d, std::nullopt);
  ASSERT_TRUE(wait_for([&] { return d->running.empty(); }));
  ASSERT_TRUE(downloads_remove(d, std::nullopt));  // keeps the completed song
  EXPECT_EQ(d->items.size(), 1u);
  EXPECT_TRUE(fs::exists(folder() / "keep.mp3"));
  EXPECT_FALSE(fs::exists(partial_path(folder(), "p")));

  // A restart: a "downloading" entry becomes pending and starts at once.
  {
    std::ofstream(folder() / "queue.json")
        << R"([{"id":"keep","title":"","artist":"","source":"/api/mp3/keep","track":null,"status":"completed","progress":1.0},)"
        << R"({"id":"again","title":"","artist":"","source":"/api/mp3/again","track":null,"status":"downloading","progress":0.0}])";
    std::ofstream(folder() / "song.mp3", std::ios::binary) << "fLaC" << song_bytes(20);
  }
  standin.add_song("again", song_bytes(4000));
  auto restarted = make();
  std::swap(d, restarted);
  load_downloads_queue(d);
  EXPECT_TRUE(fs::exists(folder() / "song.flac"));
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  EXPECT_EQ(item("again")->status, DownloadStatus::Completed);

  // An unreadable file is kept aside and the queue starts empty.
  std::ofstream(folder() / "queue.json") << "[{\"id\":1}";
  auto broken = make();
  std::swap(d, broken);
  load_downloads_queue(d);
  EXPECT_TRUE(d->items.empty());
  flush_downloads(*d);
  EXPECT_EQ(slurp(folder() / "queue.json.bad"), "[{\"id\":1}");
  EXPECT_EQ(slurp(folder() / "queue.json"), "[]");

  // Clearing empties the folder but for the queue file.
  std::swap(d, restarted);
  ASSERT_TRUE(clear_downloads(d));
  EXPECT_TRUE(d->items.empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"queue.json"});
}

// Workers started by the queue wait until `release`, then run on threads
// of their own as usual.
struct HeldWorkers {
  std::mutex m;
  bool released = false;
  std::vector<std::function<void()>> held;
  void operator()(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!released) return held.push_back(std::move(job));
    }
    std::thread(std::move(job)).detach();
  }
  void release() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard<std::mutex> g(m);
      released = true;
      jobs.swap(held);
    }
    for (auto& job : jobs) std::thread(std::move(job)).detach();
  }
};

// "Download all" of a large library: one call of 10,000 songs, each then
// failing at once (the stand-in knows none of them), so the queue changes
// 10,000 times within seconds. Every change still reaches the page and the
// file, but as a few whole lists a second, not one per change.
TEST_F(QueueFixture, TenThousandSongsInOneCallCostAFewWholeListsASecond) {
  constexpr size_t kSongs = 10000;
  ASSERT_TRUE(downloads_dir(paths));
  morvink::testing::FileRenames writes(folder(), "queue.json");
  ASSERT_TRUE(writes.watching());
  {
    std::lock_guard<std::mutex> g(events.m);
    events.keep_all = false;
  }
  auto workers = std::make_shared<HeldWorkers>();
  d->host.spawn = [workers](std::function<void()> job) { (*workers)(std::move(job)); };
  std::vector<NewItem> songs;
  for (size_t i = 0; i < kSongs; ++i) {
    const std::string id = "n" + std::to_string(i);
    songs.push_back(NewItem{id, "T " + id, "A", "/api/mp3/" + id, json::Value::object()});
  }
  songs.push_back(songs[7]);  // a repeat within the call adds nothing
  const auto last_list = [&] {
    std::lock_guard<std::mutex> g(events.m);
    return std::pair(events.count, events.payloads.empty() ? json::Value() : events.payloads.back());
  };

  // The call itself: one whole list to the page and one file.
  downloads_add(d, songs);
  flush_downloads(*d);
  const auto [added_events, added_list] = last_list();
  EXPECT_EQ(added_events, 1u);
  EXPECT_EQ(writes.take(), 1u);
  ASSERT_EQ(added_list.as_array().size(), kSongs);
  EXPECT_EQ(added_list, downloads_list(*d));
  EXPECT_EQ(read_queue_text(slurp(folder() / "queue.json")).value().size(), kSongs);

  // The run: at most one list per gap, plus the one that starts it.
  const auto t0 = std::chrono::steady_clock::now();
  workers->release();
  ASSERT_TRUE(wait_for([&] { return idle(); }, 120s));
  flush_downloads(*d);
  const auto gaps = static_cast<size_t>((std::chrono::steady_clock::now() - t0) / kPublishGap);
  const auto [run_events, final_list] = last_list();
  const size_t run_writes = writes.take();
  // One list per gap, the first at once and the flush's own at the end.
  EXPECT_LE(run_events - added_events, gaps + 2) << "over " << gaps << " gaps";
  EXPECT_LE(run_writes, gaps + 2) << "over " << gaps << " gaps";
  EXPECT_GE(run_writes, 1u);

  // The last event and the file both hold the final state: all 10,000.
  const json::Value now = downloads_list(*d);
  EXPECT_EQ(final_list, now);
  EXPECT_EQ(slurp(folder() / "queue.json"), now.dump());
  ASSERT_EQ(now.as_array().size(), kSongs);
  for (const json::Value& i : now.as_array()) ASSERT_EQ(i.find("status")->as_string(), "failed") << i.dump();
  EXPECT_FALSE(fs::exists(folder() / "queue.json.tmp"));
}

// The last change before the application ends reaches the file, even within
// a gap; after the stop a change is written at once and sends nothing.
TEST_F(QueueFixture, StoppingWritesTheLastState) {
  auto workers = std::make_shared<HeldWorkers>();
  d->host.spawn = [workers](std::function<void()> job) { (*workers)(std::move(job)); };
  for (const char* id : {"a", "b", "c", "e"}) add(id);
  downloads_pause(d, std::nullopt);
  stop_downloads(*d);
  stop_downloads(*d);  // a second stop (the destructor's) does nothing
  const json::Value paused = downloads_list(*d);
  ASSERT_EQ(paused.as_array().size(), 4u);
  for (const json::Value& i : paused.as_array()) EXPECT_EQ(i.find("status")->as_string(), "paused");
  EXPECT_EQ(slurp(folder() / "queue.json"), paused.dump());
  size_t sent = 0;
  {
    std::lock_guard<std::mutex> g(events.m);
    sent = events.count;
  }
  ASSERT_TRUE(downloads_remove(d, std::vector<std::string>{"b"}));
  EXPECT_EQ(read_queue_text(slurp(folder() / "queue.json")).value().size(), 3u);
  std::lock_guard<std::mutex> g(events.m);
  EXPECT_EQ(events.count, sent);
  workers->release();  // the held workers see their stop flags and end
}

TEST_F(QueueFixture, ExportCopiesUnderTitleAndArtist) {
  const struct {
    std::string name, clean;
  } names[] = {
      {std::string("a/b:c?d - e\0f", 13), "a_b_c_d - e_f"},
      {".. - Me.mp3", "__ - Me.mp3"},  // a name beginning with a dot would be hidden
      {". - .mp3", "_ - .mp3"},
      {"a.b. - c.mp3", "a.b. - c.mp3"},
  };
  for (const auto& n : names) EXPECT_EQ(sanitize_file_name(n.name), n.clean) << n.name;
  morvink::testing::TempDir home;
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  struct Restore {
    std::string home;
    ~Restore() {
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
    }
  } restore{old_home};
  standin.add_song("e", "fLaC" + song_bytes(1000));
  downloads_add(d, {NewItem{"e", "Night: Drive?", "Me", "/api/mp3/e", {}}});
  EXPECT_EQ(downloads_export(*d, "e").error(), "not downloaded");
  EXPECT_EQ(downloads_export(*d, "nobody").error(), "not downloaded");
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  auto path = downloads_export(*d, "e");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (home.path() / "Downloads" / "Night_ Drive_ - Me.flac").string());
  EXPECT_EQ(slurp(*path), slurp(folder() / "e.flac"));
  EXPECT_EQ(downloads_export(*d, "e").value(), *path);
  standin.add_song("dots", "fLaC" + song_bytes(1000));
  downloads_add(d, {NewItem{"dots", "..", "Me", "/api/mp3/dots", {}}});
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  EXPECT_EQ(downloads_export(*d, "dots").value(), (home.path() / "Downloads" / "__ - Me.flac").string());
  fs::remove(folder() / "e.flac");
  EXPECT_EQ(downloads_export(*d, "e").error(), "No such file or directory (os error 2)");
}

// Real songs made by ffmpeg: an MP3 with a cover, a FLAC and an M4A, named
// by their bytes and with the cover found by the audio engine's probe.
TEST_F(QueueFixture, RealSongsKeepTheirFormatAndCover) {
  morvink::testing::TempDir made;
  const struct {
    const char* id;
    std::string args;
    const char* file;
    bool art;
  } cases[] = {
      {"cover",
       "-f lavfi -i sine=d=1 -f lavfi -i color=c=red:s=32x32:d=0.04 -map 0:a -map 1:v -c:a libmp3lame "
       "-c:v mjpeg -frames:v 1 -id3v2_version 3 -disposition:v:0 attached_pic -f mp3",
       "cover.mp3", true},
      {"lossless", "-f lavfi -i sine=d=1 -f flac", "lossless.flac", false},
      {"aac", "-f lavfi -i sine=d=1 -c:a aac -f mp4", "aac.m4a", false},
  };
  d->host.probe_art = [](std::vector<uint8_t>&& bytes) -> std::optional<library::CoverArt> {
    auto pic = audio::probe_embedded_art(std::move(bytes));
    if (!pic) return std::nullopt;
    return library::CoverArt{pic->mime_type, std::move(pic->data)};
  };
  for (const auto& c : cases) {
    const fs::path out = made.path() / c.id;
    const std::string cmd = "timeout 30 ffmpeg -nostdin -loglevel error -y " + c.args + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    standin.add_song(c.id, slurp(out));
    add(c.id);
  }
  ASSERT_TRUE(wait_for([&] { return idle(); }));
  for (const auto& c : cases) {
    EXPECT_EQ(item(c.id)->status, DownloadStatus::Completed) << c.id;
    EXPECT_EQ(slurp(folder() / c.file), slurp(made.path() / c.id)) << c.file;
    EXPECT_EQ(item(c.id)->has_art, c.art) << c.id;
    EXPECT_EQ(fs::exists(art_path(folder(), c.id)), c.art) << c.id;
  }
  EXPECT_EQ(slurp(art_type_path(folder(), "cover")), "image/jpeg");
  EXPECT_EQ(slurp(art_path(folder(), "cover")).substr(0, 2), "\xff\xd8");
  EXPECT_EQ(downloaded_file_path(folder(), "aac"), folder() / "aac.m4a");
}

}  // namespace
}  // namespace morvink::service
