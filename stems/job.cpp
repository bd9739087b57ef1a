/*
 * Separates the song of a deck into stems on a detached thread, and switches a deck between its
 * stems and its plain track. stems_separate snapshots the deck's song into a Job; run_separation
 * carries it through separate, sends interim events through a ProgressBeat and the closing event
 * itself. Two per-deck counters decide whether a result is still wanted: the job generation ends a
 * cancelled or replaced job, and the load generation keeps stems off a deck that has since loaded
 * another song. stems_use later switches using the slots in AudioState, holding one lock at a
 * time.
 */
#include "stems/job.hpp"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "audio/engine.hpp"
#include "control/song_copy.hpp"
#include "library/records.hpp"
#include "models/download.hpp"
#include "platform/core/threads.hpp"
#include "stems/engine.hpp"
#include "stems/files.hpp"
#include "stems/session.hpp"

namespace morvink::stems {

namespace fs = std::filesystem;
using json::Value;

namespace {

constexpr auto kPausePoll = std::chrono::milliseconds(50);

// What stems_separate hands to its thread.
struct Job {
  // A copy, because the detached thread outlives the call that started it.
  StemsEnv env;
  uint64_t deck = 0;
  // The deck's load count when the job was set up; stems go on the deck only while it is
  // unchanged.
  uint64_t load_generation = 0;
  uint64_t generation = 0;
  fs::path dir;
  fs::path song_file;
  std::optional<std::string> track;
  // Used only when song_file cannot be read.
  std::optional<std::string> source;
  // True skips the reuse of existing stem files and runs on the processor session at once, with no
  // second try.
  bool processor = false;
};

// The resolver holds its own copy of the path, so it may outlive env. An empty path becomes an
// error when the resolver is called, not here.
models::DataDirResolver data_dir_of(const StemsEnv& env) {
  return [data = env.paths.data]() -> Result<fs::path> {
    if (data.empty()) return Err("the application-data folder is unknown");
    return data;
  };
}

models::ResourceDirResolver resource_dir_of(const StemsEnv& env) {
  if (env.resource_dir) return env.resource_dir;
  return []() -> Result<fs::path> { return models::build_resource_dir(); };
}

// A row answered as success is never null, so callers dereference it without a check.
Result<const models::ModelFile*> stem_model_row(const StemsEnv& env) {
  const models::ModelFile* row =
      env.model_row ? env.model_row(models::kStemModel) : models::find_model(models::kStemModel);
  if (!row) return Err("unknown model file " + std::string(models::kStemModel));
  return row;
}

Result<fs::path> app_data_subdir(const StemsEnv& env, const char* name) {
  auto base = data_dir_of(env)();
  if (!base) return Err(base.error());
  const fs::path dir = *base / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  return dir;
}

// The generation only moves upwards, so a job that has stopped being current does not become
// current again.
bool current(const Job& job) { return job.env.generation[job.deck].load() == job.generation; }
// A quick look without the engine lock, to skip needless work. The check that decides is the one
// made under that lock when the stems are put on the deck.
bool still_loaded(const Job& job) { return job.env.audio->load_generation[job.deck].load() == job.load_generation; }

// The engine's progress callback: holds while paused, stops once the
// generation moved on.
ProgressCallback separation_progress(const Job& job, ProgressBeat& beat) {
  // Holds job and beat by reference, so both must outlive the engine run; they live in
  // run_separation's frame.
  return [&job, &beat](float f) {
    std::atomic<bool>& paused = job.env.paused[job.deck];
    if (paused.load() && current(job)) {
      beat.send("paused", f);
      while (paused.load() && current(job)) std::this_thread::sleep_for(kPausePoll);
    }
    // Looked at again after the wait, since a cancel ends the wait as well as a resume does.
    if (!current(job)) return false;
    // After a pause this also replaces "paused" as the latest event, which starts the repeats
    // again.
    beat.send("working", f);
    return true;
  };
}

// The song's bytes from its copy, or again from its source.
Result<Bytes> song_bytes(const Job& job) {
  // The local copy comes first. When it has to be fetched again it is also written back for the
  // next run, but a failure there is ignored because the bytes are already in hand.
  auto bytes = read_whole_file(job.song_file);
  if (bytes) return bytes;
  if (!job.source) return Err("the song's file is gone: load it again");
  auto fetched = resolve_source(job.env.sources, *job.source);
  if (!fetched) return Err(fetched.error());
  std::error_code ignored;
  fs::create_directories(job.song_file.parent_path(), ignored);
  (void)write_through_part(job.song_file, *fetched);
  return fetched;
}

void record_folder(const Job& job) {
  if (job.track && job.env.library && job.env.events)
    library::store_stems_dir(*job.env.library, *job.env.events, *job.track, job.dir);
}

// The outcome of the job's last step: nothing (silent), or the final event.
struct Final {
  bool silent = false;
  std::string error = {};  // "failed" with it when not empty
  // 0 stands for stems reused from files, which run_separation reports as "cached".
  float song_seconds = 0;
};

// An error becomes "failed", false (another song is on the deck) ends silently, and true becomes
// "ready".
Final put_on_deck(const Result<bool>& loaded, float song_seconds) {
  if (!loaded) return {false, loaded.error(), 0};
  if (!*loaded) return {true, {}, 0};
  return {false, {}, song_seconds};
}

// Stops at the first step that fails and answers with that step's text. It sends only interim
// events; the closing one is left to run_separation, after the beat has ended.
Final separate(const Job& job, ProgressBeat& beat) {
  // Reuse.
  if (!job.processor && stem_files_present(job.dir)) {
    // Recorded before the deck is looked at, so the library learns of the folder even when the
    // deck has moved on.
    record_folder(job);
    if (!still_loaded(job)) return {true};
    return put_on_deck(load_stems_into_deck(*job.env.audio, job.deck, job.dir, job.load_generation), 0);
  }
  // Model.
  auto row = stem_model_row(job.env);
  if (!row) return {false, row.error()};
  auto model = models::download_model(
      data_dir_of(job.env), **row,
      models::stems_download_reporter([&](float p, const std::string& m) { beat.send("downloading", p, m); }));
  if (!model) return {false, model.error()};
  // Session, then the song: "preparing" until the first segment.
  const auto resources = resource_dir_of(job.env);
  beat.send("preparing", 0.0f);
  auto session = job.processor ? stems_processor_session(resources, *model) : stems_session(resources, *model);
  if (!session) return {false, session.error()};
  auto bytes = song_bytes(job);
  if (!bytes) return {false, bytes.error()};
  auto decoded = audio::decode_file_to_pcm(std::move(*bytes));
  if (!decoded) return {false, decoded.error()};
  auto input = to_planar_44100(decoded->samples, decoded->rate);
  if (!input) return {false, input.error()};
  decoded->samples = {};
  const size_t n = input->frames();
  // Checked before the engine runs, so an overlong song fails before the long work. At 8 bytes a
  // frame, 536,870,907 frames plus 36 bytes make 4,294,967,292, just within 32 bits; one more
  // frame would not fit. That is about 3 hours 22 minutes of sound.
  if (n > kMaxStemFrames) return {false, kTooLongForStemFiles};
  // Engine.
  fs::path models_folder;
  // A failure here does not end the job; the engine is then given an empty path.
  if (auto dir = models::models_dir(data_dir_of(job.env))) models_folder = *dir;
  const ProgressCallback progress = separation_progress(job, beat);
  Outcome outcome = run_htdemucs(**session, *input, progress, models_folder);
  // A failed run is tried once more on the processor session with the same input, unless the job
  // was on it already. If that fails too, the event carries both texts.
  if (auto* failed = std::get_if<std::string>(&outcome)) {
    if (job.processor) return {false, *failed};
    // Copied, because the second run overwrites outcome and with it the string that failed points
    // to.
    const std::string first = *failed;
    auto fallback = stems_processor_session(resources, *model);
    if (!fallback) return {false, first + kOnTheProcessor + fallback.error()};
    outcome = run_htdemucs(**fallback, *input, progress, models_folder);
    if (auto* again = std::get_if<std::string>(&outcome)) return {false, first + kOnTheProcessor + *again};
  }
  // Placed after the second try so that it covers a cancel in either run.
  if (std::holds_alternative<Cancelled>(outcome)) return {true};
  *input = StereoInput{};  // the song's samples go before the files are built
  auto& sources = std::get<SeparatedSources>(outcome);
  // Files and the deck's buffers: the last segment's share of the bar moves
  // on as each file is written, short of 0.99.
  const float segments = static_cast<float>(plan_segments(n).offsets.size());
  // With 10 segments, last is 0.9 and each step adds 1/60: step 1 gives about 0.917 and step 5,
  // after the fourth file, about 0.983. From 17 segments on, step 5 would pass 0.99 and is capped.
  const float last = (segments - 1.0f) / segments;
  const auto finishing = [&](size_t step) {
    beat.send("working", std::min(last + static_cast<float>(step) / (6.0f * segments), 0.99f));
  };
  finishing(1);
  std::error_code ec;
  fs::create_directories(job.dir, ec);
  if (ec) return {false, ec.message()};
  auto stems = write_stem_files(job.dir, sources, [&](size_t written) { finishing(1 + written); });
  if (!stems) return {false, stems.error()};
  // Done before the cancel check: the four files are complete by now, so a later run can reuse
  // them even if this job ends silently.
  record_folder(job);
  // A cancel during the last segment, or another song on the deck.
  if (!current(job) || !still_loaded(job)) return {true};
  // Frames to seconds, for example 9,922,500 / 44,100 = 225.
  return put_on_deck(put_stems_on_deck(*job.env.audio, job.deck, std::move(*stems), job.load_generation),
                     static_cast<float>(n) / 44100.0f);
}

void run_separation(const Job& job) {
  set_current_thread_lowest_priority();
  // Made once and copied into the beat, so interim and closing events count their seconds from the
  // same start.
  const StemsReporter reporter(job.env.events, job.deck, job.track);
  Final end;
  {
    // The inner scope matters: leaving it joins the beat's thread, so no repeated "working" can
    // follow the closing event.
    ProgressBeat beat(reporter, [&job] { return current(job); });
    // An exception that left the thread's function would terminate the process, so it becomes a
    // "failed" event instead. bad_alloc is caught first because it is itself a std::exception.
    try {
      end = separate(job, beat);
    } catch (const std::bad_alloc&) {
      end = {false, "not enough memory to separate this song"};
    } catch (const std::exception& e) { end = {false, e.what()}; }
  }
  // A job that was cancelled or replaced meanwhile says nothing more.
  if (end.silent || !current(job)) return;
  if (!end.error.empty())
    reporter.report("failed", 0.0f, end.error);
  else if (end.song_seconds == 0.0f)
    reporter.report("ready", 1.0f, std::string("cached"));
  else
    reporter.report("ready", 1.0f, std::nullopt, end.song_seconds);
}

// Copies the slot and releases its lock on return, so callers work on the copy unlocked. The deck
// is not checked here; callers test is_deck first.
template <class T>
Result<T> copy_slot(Guarded<std::array<T, audio::kDeckCount>>& slots, uint64_t deck) {
  auto g = slots.lock();
  if (!g) return Err(g.error());
  return g->get()[deck];
}

Status push(const StemsEnv& env, audio::AudioCommand command) {
  auto engine = env.audio->engine->lock();
  if (!engine) return Err(engine.error());
  return audio::push_audio_command(**engine, std::move(command));
}

}  // namespace

uint64_t next_job_generation(std::atomic<uint64_t>& generation, std::atomic<bool>& paused) {
  // The generation moves before the pause flag is cleared. In the other order a paused job could
  // wake, still find itself current and go on working.
  const uint64_t mine = generation.fetch_add(1) + 1;
  paused.store(false);
  return mine;
}

// Shared by the ProgressBeat and its thread. mu guards the latest event and the flags; periods is
// atomic, so it can be read without the lock.
struct ProgressBeat::Shared {
  StemsReporter reporter;
  std::function<bool()> current;
  std::chrono::milliseconds period;
  std::mutex mu;  // the sends and the thread's look at them
  std::condition_variable cv;
  bool ended = false;
  bool repeat = false;  // the latest event is one to repeat
  std::string status;
  float progress = 0;
  std::optional<std::string> message;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::atomic<uint64_t> periods{0};
};

ProgressBeat::ProgressBeat(StemsReporter reporter, std::function<bool()> current, std::chrono::milliseconds period)
    : shared_(std::make_shared<Shared>(std::move(reporter), std::move(current), period)) {
  try {
    thread_ = std::thread([s = shared_] {
      std::unique_lock<std::mutex> l(s->mu);
      while (!s->ended) {
        // With a period of 1 s and an event at 0 s, due is 1 s. An event at 0.4 s makes the
        // condition below true, and the next round waits until 1.4 s.
        const auto due = s->last + s->period;
        // a send meanwhile moves the next repeat one period past it
        if (s->cv.wait_until(l, due, [&] { return s->ended || s->last + s->period > due; })) continue;
        // Moved on even when nothing is repeated; otherwise due would stay in the past and the
        // loop would spin during a pause.
        s->last = std::chrono::steady_clock::now();
        // Sent with mu held, so a repeat cannot slip out after a newer event from send.
        if (s->repeat && s->current()) s->reporter.report(s->status, s->progress, s->message);
        s->periods.fetch_add(1);
      }
    });
  } catch (const std::system_error&) {
    // No thread: the job's own events still go out, only the repeats are missing.
  }
}

ProgressBeat::~ProgressBeat() { end(); }

void ProgressBeat::send(std::string_view status, float progress, const std::optional<std::string>& message) {
  std::lock_guard<std::mutex> l(shared_->mu);
  if (!shared_->current()) return;
  shared_->reporter.report(status, progress, message);
  shared_->status = std::string(status);
  shared_->progress = progress;
  shared_->message = message;
  // Without this exception a paused job would announce itself every period.
  shared_->repeat = status != "paused";
  shared_->last = std::chrono::steady_clock::now();
  shared_->cv.notify_all();
}

void ProgressBeat::end() {
  {
    // The lock is released before the join: the thread needs mu to wake and see ended, so joining
    // while holding it would deadlock.
    std::lock_guard<std::mutex> l(shared_->mu);
    shared_->ended = true;
    shared_->repeat = false;
    shared_->cv.notify_all();
  }
  // Not joinable when the thread never started or end() has already run, so a call before the
  // destructor does no harm.
  if (thread_.joinable()) thread_.join();
}

uint64_t ProgressBeat::periods() const { return shared_->periods.load(); }

StemsReporter::StemsReporter(std::shared_ptr<EventSink> events, uint64_t deck, std::optional<std::string> track)
    : events_(std::move(events)), deck_(deck), track_(std::move(track)), start_(std::chrono::steady_clock::now()) {}

void StemsReporter::report(std::string_view status, float progress, const std::optional<std::string>& message,
                           std::optional<float> song_seconds) const {
  if (!events_) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // Whole seconds and the remainder are converted apart and then added: 2.5 s becomes 2 +
  // 500,000,000 / 1e9.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  // Asked anew for each event rather than kept from the start; null is sent when there is no
  // answer.
  const auto device = stems_device();
  Value v = Value::object();
  v.set("deck", Value(deck_));
  v.set("track", track_ ? Value(*track_) : Value());
  v.set("model", Value(kStemModelName));
  v.set("status", Value(status));
  v.set("progress", json::json_f32(progress));
  v.set("seconds", json::json_f32(seconds));
  v.set("song_seconds", song_seconds ? json::json_f32(*song_seconds) : Value());
  v.set("message", message ? Value(*message) : Value());
  v.set("device", device ? Value(*device) : Value());
  events_->emit("stems", v);
}

Result<Value> stems_separate(const StemsEnv& env, uint64_t deck, const std::optional<std::string>& track,
                             bool processor) {
  if (!is_deck(deck)) return Err(kNoSuchDeck);
  auto copy = copy_slot(env.audio->song_copies, deck);
  if (!copy) return Err(copy.error());
  if (!*copy) return Err("no song on this deck");
  auto source = copy_slot(env.audio->sources, deck);
  if (!source) return Err(source.error());
  auto stems_root = app_data_subdir(env, "stems");
  if (!stems_root) return Err(stems_root.error());

  Job job;
  job.env = env;
  job.deck = deck;
  job.song_file = (*copy)->path;
  // The default folder is named after the copy's key, so the same key finds its earlier stem files
  // again. A folder recorded in the library for the track takes its place.
  job.dir = *stems_root / ((*copy)->key + ".htdemucs");
  if (track && env.library)
    if (auto recorded = library::stems_dir_by_track(*env.library, *track)) job.dir = *recorded;
  job.track = track;
  job.source = *source;
  job.processor = processor;
  // Taken only after the checks above, so a refused request leaves a running job alone. From here
  // on an earlier job of this deck is no longer current.
  job.generation = next_job_generation(env.generation[deck], env.paused[deck]);
  job.load_generation = env.audio->load_generation[deck].load();
  try {
    // The thread owns the Job by move. Its constructor throws system_error when no thread can be
    // started, which becomes an ordinary error.
    std::thread([job = std::move(job)] { run_separation(job); }).detach();
  } catch (const std::system_error&) { return Err("failed to spawn thread"); }
  return Value();
}

Result<Value> stems_use(const StemsEnv& env, uint64_t deck, bool on, bool forget) {
  if (!is_deck(deck)) return Err(kNoSuchDeck);
  std::optional<LoadedStems> stems;
  {
    // The slot's lock is let go before push takes the engine lock. put_stems_on_deck takes the
    // engine lock first and the slot under it, so holding both here in the opposite order could
    // deadlock.
    auto g = env.audio->loaded_stems.lock();
    if (!g) return Err(g.error());
    // Copied before the slot may be emptied, so the code below still knows whether there were
    // stems.
    stems = g->get()[deck];
    if (!on && forget) g->get()[deck].reset();
  }
  const auto index = static_cast<audio::DeckIndex>(deck);
  if (on) {
    if (!stems) return Err("this song has no stems loaded");
    // The command gets a StemSet of its own, and the slot keeps its stems, so they can be switched
    // on again later.
    if (auto s = push(env, audio::cmd::UseStems{stems->mix, std::make_unique<audio::StemSet>(stems->stems), index}); !s)
      return Err(s.error());
    return Value();
  }
  if (!stems) return Value();
  // Switching off needs the plain track, as the command carries the buffer the deck goes back to.
  auto track = copy_slot(env.audio->loaded_tracks, deck);
  if (!track) return Err(track.error());
  if (!*track) return Err("no song on this deck");
  if (auto s = push(env, audio::cmd::UseMix{*track, index}); !s) return Err(s.error());
  return Value();
}

Value stems_warm(const StemsEnv& env) {
  auto row = stem_model_row(env);
  // Anything lacking answers null rather than an error, and a model file that is not there is not
  // downloaded.
  if (!row) return Value();
  auto model = models::model_path_if_present(data_dir_of(env), **row);
  if (!model) return Value();
  try {
    // Captures the resolver and the path by value, since the detached thread may outlast env.
    std::thread([resources = resource_dir_of(env), path = *model] {
      set_current_thread_lowest_priority();
      (void)stems_session(resources, path);
    }).detach();
  } catch (const std::system_error&) {
    // Not warmed: the first separation creates the session.
  }
  return Value();
}

}  // namespace morvink::stems
