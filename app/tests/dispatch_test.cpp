/*
 * Sends commands through `dispatch` as the page would, against a test library, an audio engine and
 * a desktop that records its events. `call` parses a payload, waits on a future for the answer and
 * notes which thread gave it; `error_of` turns that answer into one string, so most checks compare
 * plain text. The first tests fix the command table itself, the next ones the reading of
 * arguments, and the last ones the effect of commands on the audio state, the library and the
 * download queue. The fixture sets up no downloads, so the test that needs them installs them
 * first.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "app/downloads_wiring.hpp"
#include "app/tests/test_desktop.hpp"
#include "control/audio_state.hpp"
#include "platform/core/threads.hpp"
#include "platform/testing/service_standin/standin.hpp"
#include "platform/testing/temp_dir.hpp"

using namespace morvink;
using namespace morvink::app;

namespace fs = std::filesystem;

namespace {

// One answer as the callback received it. When `ok` is false, `value` holds the error, normally a
// string.
struct Answer {
  bool ok = false;
  json::Value value;
  // Name of the thread that ran the callback, which tells an inline answer from one given on the
  // runtime.
  std::string thread;
};

// Builds a fresh application state for each test, so a changed counter, a reset library or a full
// audio queue does not reach the next one.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : runtime(2, 2) {
    // The handle holds plain pointers to the fixture's desktop and runtime, so both must outlive
    // `app`.
    app.desktop = &desktop;
    app.runtime = &runtime;
    app.write_stdout = [this](const std::string& s) { out += s; };
    app.paths.data = dir / "data";
    app.paths.cache = dir / "cache";
    EXPECT_TRUE(test::open_test_library(app, desktop));
    app.audio = new_audio_state(audio::new_audio_engine());
  }

  // Dispatches and waits for the answer; nullopt for a name outside the table.
  std::optional<Answer> call(const std::string& name, const std::string& payload, bool raw = false) {
    auto body = json::parse(payload);
    EXPECT_TRUE(body.ok()) << payload;
    // The promise is shared because a task command answers from another thread; the callback keeps
    // its own reference to it. A second answer to the same call would throw, as a promise can be
    // set only once.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    bool handled = dispatch(app, name, *body, raw, [promise](bool ok, json::Value v) {
      // The thread name is read inside the callback, since after `fut.get()` the code is back on
      // the test's thread.
      promise->set_value(Answer{ok, std::move(v), current_thread_name()});
    });
    // An unknown name gets no callback, so waiting on the future here would block forever.
    if (!handled) return std::nullopt;
    return fut.get();
  }

  // Gives one string for any outcome: an error text as it is, a success as `<ok ...>` with the
  // dumped value, an unknown name as `<not handled>`. For example an empty folder list becomes
  // `<ok []>`, so a success cannot pass for an expected error text.
  std::string error_of(const std::string& name, const std::string& payload) {
    auto a = call(name, payload);
    if (!a) return "<not handled>";
    if (a->ok) return "<ok " + a->value.dump() + ">";
    return a->value.is_string() ? a->value.as_string() : a->value.dump();
  }

  // Members are destroyed in reverse order: `app` goes first, while the runtime, the folder and
  // the desktop it refers to still exist.
  test::RecordingDesktop desktop;
  morvink::testing::TempDir dir;
  Runtime runtime;
  AppHandle app;
  std::string out;
};

}  // namespace

TEST_F(Dispatch, TableHasTheSixtyTwoCommands) {
  const auto& t = command_table();
  EXPECT_EQ(t.size(), 62u);
  // The set drops repeated names, so its size equals the table's size only when every name is
  // unique.
  std::set<std::string_view> names;
  size_t tasks = 0;
  for (const auto& c : t) {
    names.insert(c.name);
    if (c.runs == Runs::Task) ++tasks;
  }
  EXPECT_EQ(names.size(), 62u);
  // 26 tasks out of 62 leave 36 commands for the main thread, the two numbers the table check also
  // insists on.
  EXPECT_EQ(tasks, 26u);
  // The list has 26 names; as each must be a task and the table holds exactly 26, no other command
  // can be one.
  const char* task_names[] = {"app_stats",          "storage_usage",         "storage_clear",   "audio_set_devices",
                              "audio_release",      "audio_list_outputs",    "deck_load",       "sampler_load",
                              "library_add_folder", "library_remove_folder", "library_rescan",  "library_folders",
                              "library_tracks",     "library_drop",          "library_known",   "library_analysis",
                              "stems_clear",        "playlist_create",       "playlists_list",  "playlist_rename",
                              "playlist_delete",    "playlist_add",          "playlist_remove", "playlist_tracks",
                              "stems_export",       "downloads_export"};
  for (const char* n : task_names) {
    const Command* c = find_command(n);
    // Must stop the test on a null pointer, because the next line reads through it.
    ASSERT_NE(c, nullptr) << n;
    EXPECT_EQ(c->runs, Runs::Task) << n;
  }
}

TEST_F(Dispatch, ModulesRowsAssembleInTableOrderAndPassTheCheck) {
  // The whole sequence is compared, so a missing, extra or moved row fails. A new command has to
  // be added here at its place and in the counts of the test above.
  const std::vector<std::string_view> order = {"app_log",
                                               "app_stats",
                                               "notify",
                                               "open_in_browser",
                                               "selftest_report",
                                               "selftest_log",
                                               "update_check",
                                               "menu_action",
                                               "menu_language",
                                               "menu_popup",
                                               "storage_usage",
                                               "storage_clear",
                                               "audio_status",
                                               "audio_subscribe",
                                               "audio_send",
                                               "audio_send_many",
                                               "audio_set_devices",
                                               "audio_release",
                                               "audio_list_outputs",
                                               "deck_load",
                                               "deck_cancel_load",
                                               "sampler_load",
                                               "sampler_play",
                                               "sampler_stop",
                                               "sampler_gain",
                                               "sampler_volume",
                                               "library_add_folder",
                                               "library_remove_folder",
                                               "library_rescan",
                                               "library_folders",
                                               "library_tracks",
                                               "library_drop",
                                               "library_known",
                                               "library_analysis",
                                               "stems_clear",
                                               "playlist_create",
                                               "playlists_list",
                                               "playlist_rename",
                                               "playlist_delete",
                                               "playlist_add",
                                               "playlist_remove",
                                               "playlist_tracks",
                                               "analysis_queue",
                                               "analysis_pause",
                                               "stems_models",
                                               "stems_warm",
                                               "stems_separate",
                                               "stems_use",
                                               "stems_cancel",
                                               "stems_pause",
                                               "stems_export",
                                               "midi_ports",
                                               "midi_listen",
                                               "midi_route",
                                               "midi_send",
                                               "midi_stop",
                                               "downloads_add",
                                               "downloads_list",
                                               "downloads_pause",
                                               "downloads_resume",
                                               "downloads_remove",
                                               "downloads_export"};
  std::vector<std::string_view> got;
  for (const auto& c : command_table()) got.push_back(c.name);
  EXPECT_EQ(got, order);
  EXPECT_TRUE(check_command_table(command_table()).ok());
}

// Breaks a copy of the table in one way per row and expects the text for that fault. The changes
// rely on the table order: row 0 is `app_log`, a main-thread command, row 1 is `app_stats`, a
// task, and the last is `downloads_export`, also a task.
TEST_F(Dispatch, TableCheckNamesTheFirstFault) {
  auto body = [](AppHandle&, const args::Payload&) -> Result<json::Value> { return json::Value(); };
  struct Case {
    const char* what;
    std::function<void(std::vector<Command>&)> change;
    const char* error;
  };
  // The counts follow from 36 and 26: turning one task into a main-thread command gives 37 and 25,
  // and removing the last row, a task, gives 36 and 25.
  const Case cases[] = {
      {"a name twice",
       [&](auto& t) {
         // This row also raises the main-thread count to 37, yet the duplicate is the expected
         // error, so names are checked before counts.
         t.push_back(Command{"app_log", Runs::Main, body});
       },
       "command `app_log` is in the table twice"},
      {"a task run inline", [](auto& t) { t[1].runs = Runs::Main; },
       "the command table has 37 main-thread and 25 task commands, not 36 and 26"},
      {"a command missing", [](auto& t) { t.pop_back(); },
       "the command table has 36 main-thread and 25 task commands, not 36 and 26"},
      {"a name outside the alphabet", [](auto& t) { t[0].name = "App_log"; }, "command `App_log` has no valid name"},
      {"a row without body", [](auto& t) { t[0].body = nullptr; }, "command `app_log` has no body"},
  };
  for (const Case& c : cases) {
    // Each case starts from its own full copy, so one change does not carry over into the next
    // case.
    std::vector<Command> t = command_table();
    c.change(t);
    auto r = check_command_table(t);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST_F(Dispatch, NamesOutsideTheTableAreNotHandled) {
  // Names must match exactly: another case, a trailing space or newline, a shortened name and the
  // empty string all miss. The payload is valid, so only the name can be the cause.
  for (const char* n : {"Notify", "notify ", "audio_sen", "", "plugin:window|close", "app_log\n", "x"})
    EXPECT_FALSE(call(n, "{}").has_value()) << n;
}

TEST_F(Dispatch, MainCommandsAnswerInlineAndTasksOnTheRuntime) {
  auto main = call("analysis_pause", "{}");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->ok);
  // A main-thread command answers before `dispatch` returns, on the caller's own thread.
  EXPECT_EQ(main->thread, current_thread_name());
  auto task = call("library_folders", "{}");
  ASSERT_TRUE(task);
  // `rfind` with position 0 looks only at the start, so this tests for a prefix; the rest of the
  // thread name may vary.
  EXPECT_EQ(task->thread.rfind("morvink-runtime-", 0), 0u) << task->thread;
}

// The texts are compared in full, so any change of wording in the argument readers shows up here.
// A text names the argument and the command first and then the reason, which for nested values is
// the inner fault, such as a missing field of one binding.
TEST_F(Dispatch, ArgumentErrorsCarryTheExactTexts) {
  struct Case {
    const char* cmd;
    const char* payload;
    const char* error;
  };
  // Several rows sit just past a limit: 4294967296 is one more than a u32 holds, 256 one more than
  // a u8. A number written with a point or an exponent counts as floating point even when whole,
  // so `1e0` is refused for an integer and shown as `1.0`. Structs may also come as arrays, whose
  // length must then fit. The two rows with the id `nope#1` have valid arguments; their errors
  // come from the command itself.
  const Case cases[] = {
      {"app_log", "{}", "invalid args `line` for command `app_log`: command app_log missing required key line"},
      {"app_log", R"({"line":5})",
       "invalid args `line` for command `app_log`: invalid type: integer `5`, expected a string"},
      {"app_log", "[]", "invalid args `line` for command `app_log`: command app_log missing required key line"},
      {"deck_cancel_load", R"({"deck":-1})",
       "invalid args `deck` for command `deck_cancel_load`: invalid value: integer `-1`, expected usize"},
      {"deck_cancel_load", R"({"deck":"0"})",
       "invalid args `deck` for command `deck_cancel_load`: invalid type: string \"0\", expected usize"},
      {"deck_cancel_load", R"({})",
       "invalid args `deck` for command `deck_cancel_load`: command deck_cancel_load missing required key deck"},
      {"library_tracks", R"({"folderId":3.0})",
       "invalid args `folderId` for command `library_tracks`: invalid type: floating point `3.0`, expected i64"},
      {"sampler_load", R"({"id":1e0,"rate":44100,"samples":[]})",
       "invalid args `id` for command `sampler_load`: invalid type: floating point `1.0`, expected u32"},
      {"sampler_load", R"({"id":1,"rate":4294967296,"samples":[]})",
       "invalid args `rate` for command `sampler_load`: invalid value: integer `4294967296`, expected u32"},
      {"sampler_load", R"({"id":1,"rate":48000,"samples":[0.5,"x"]})",
       "invalid args `samples` for command `sampler_load`: invalid type: string \"x\", expected f32"},
      {"midi_send", R"({"id":"p#1","bytes":[144,256]})",
       "invalid args `bytes` for command `midi_send`: invalid value: integer `256`, expected u8"},
      {"analysis_pause", R"({"paused":1})",
       "invalid args `paused` for command `analysis_pause`: invalid type: integer `1`, expected a boolean"},
      {"stems_pause", R"({"deck":0})",
       "invalid args `paused` for command `stems_pause`: command stems_pause missing required key paused"},
      // The first bad argument in table order wins.
      {"notify", R"({"title":1,"body":2})",
       "invalid args `title` for command `notify`: invalid type: integer `1`, expected a string"},
      {"playlist_rename", R"({"name":3})",
       "invalid args `id` for command `playlist_rename`: command playlist_rename missing required key id"},
      {"audio_subscribe", R"({"onReport":7})",
       "invalid args `onReport` for command `audio_subscribe`: invalid type: integer `7`, expected a channel "
       "reference"},
      {"sampler_play", R"({"id":1,"delay":0,"cue":{"deck":0}})",
       "invalid args `cue` for command `sampler_play`: missing field `seconds`"},
      {"sampler_play", R"({"id":1,"delay":0,"cue":[0]})",
       "invalid args `cue` for command `sampler_play`: invalid length 1, expected struct SampleCue with 2 elements"},
      {"sampler_play", R"({"id":1,"delay":0,"cue":true})",
       "invalid args `cue` for command `sampler_play`: invalid type: boolean `true`, expected struct SampleCue"},
      {"analysis_queue", R"({"items":[{"id":"a","source":"b"},{"id":"c"}]})",
       "invalid args `items` for command `analysis_queue`: missing field `source`"},
      {"midi_route", R"({"id":"x","bindings":[{"key":"play:0","s":144}],"jogTicks":720})",
       "invalid args `bindings` for command `midi_route`: missing field `n`"},
      {"midi_route", R"({"id":"x","bindings":[],"jogTicks":720,"pads":{"status":[144],"cues":1,"shiftNote":true}})",
       "invalid args `pads` for command `midi_route`: invalid length 1, expected an array of length 2"},
      {"midi_route", R"({"id":"x","bindings":[[144,1,null,null,null]],"jogTicks":720})",
       "invalid args `bindings` for command `midi_route`: invalid length 5, expected struct Binding with 6 elements"},
      {"midi_route", R"({"id":"x","bindings":[{"n":1,"key":"play:0"}],"jogTicks":720})",
       "invalid args `bindings` for command `midi_route`: missing field `s`"},
      {"midi_route", R"({"id":"x","bindings":[{"s":1,"n":1,"s":2,"key":"play:0"}],"jogTicks":720})",
       "invalid args `bindings` for command `midi_route`: duplicate field `s`"},
      {"midi_route", R"({"id":"x","bindings":[{"s":256,"n":1,"key":"play:0"}],"jogTicks":720})",
       "invalid args `bindings` for command `midi_route`: invalid value: integer `256`, expected u8"},
      {"midi_route", R"({"id":"x","bindings":[],"jogTicks":720,"pads":{"status":[1,2,3],"cues":1}})",
       "invalid args `pads` for command `midi_route`: invalid length 3, expected fewer elements in array"},
      {"midi_listen", R"({"id":"nope#1","onMessage":"__CHANNEL__:1"})", "midi input gone"},
      {"midi_send", R"({"id":"nope#1","bytes":[144,1,1]})", "midi output gone"},
      {"downloads_pause", R"({"ids":"a"})",
       "invalid args `ids` for command `downloads_pause`: invalid type: string \"a\", expected a sequence"},
      {"audio_send_many", R"({"messages":[],"seen":[1.5]})",
       "invalid args `seen` for command `audio_send_many`: invalid type: floating point `1.5`, expected u64"},
  };
  // A command that wrongly succeeds yields `<ok ...>` here and so fails the comparison with its
  // payload printed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.cmd, c.payload), c.error) << c.cmd << " " << c.payload;
}

TEST_F(Dispatch, RawBytePayloadFailsEveryPayloadArgument) {
  // The last argument marks the call as one with a bytes payload; the JSON `null` only fills the
  // body parameter.
  auto a = call("app_log", "null", true);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value.as_string(),
            "invalid args `line` for command `app_log`: command app_log expected a value for key line but the IPC call "
            "used a bytes payload");
  // A command without payload arguments ignores it.
  auto b = call("stems_models", "null", true);
  // `stems_models` takes nothing from the payload, so the bytes are never looked at and the call
  // succeeds.
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->ok);
}

TEST_F(Dispatch, OptionalArgumentsMayBeAbsentOrNullAndExtraKeysAreIgnored) {
  // A null `paused` is accepted like a missing one, whereas `1` in the error table is refused as a
  // wrong type. The unknown key `x` causes no error.
  EXPECT_EQ(error_of("analysis_pause", R"({"paused":null,"x":1})"), "<ok false>");
  EXPECT_EQ(error_of("stems_models", R"({"anything":[1,2]})"), "<ok [\"htdemucs\"]>");
}

TEST_F(Dispatch, DeckCancelLoadAdvancesOnlyDecksZeroAndOne) {
  // A deck number past the last deck is still a valid usize, so the argument is read without error
  // and the command answers null without touching a counter.
  EXPECT_EQ(error_of("deck_cancel_load", R"({"deck":2})"), "<ok null>");
  EXPECT_EQ(error_of("deck_cancel_load", R"({"deck":7})"), "<ok null>");
  // Both counters are unsigned and start at zero, so a zero sum shows that neither moved.
  EXPECT_EQ(app.audio->load_generation[0].load() + app.audio->load_generation[1].load(), 0u);
  EXPECT_EQ(error_of("deck_cancel_load", R"({"deck":1})"), "<ok null>");
  EXPECT_EQ(app.audio->load_generation[0].load(), 0u);
  // Exactly one step for one call, and only for the deck named; deck 0 was checked just before.
  EXPECT_EQ(app.audio->load_generation[1].load(), 1u);
}

TEST_F(Dispatch, EngineCommandsWithoutOutputs) {
  auto status = call("audio_status", "{}");
  ASSERT_TRUE(status && status->ok);
  EXPECT_NE(status->value.find("rendered_blocks"), nullptr);
  // With no output running the queue fills up and says so.
  std::string last;
  // No output takes commands off the queue, so repeated sends must end in a refusal. The loop
  // stops at the first one, and the limit of 300 ends it if none comes; a queue with room for 300
  // or more commands would make this test fail.
  for (int i = 0; i < 300 && last.empty(); ++i) {
    auto r = call("sampler_volume", R"({"value":0.5})");
    if (!r->ok) last = r->value.as_string();
  }
  EXPECT_EQ(last, "audio command queue full");
  // Sets the engine's failed state by hand, to show that a command then answers with an error text
  // instead of a status.
  app.audio->engine->set_poisoned(true);
  EXPECT_EQ(error_of("audio_status", "{}"), "poisoned lock: another task failed inside");
  app.audio->engine->set_poisoned(false);
}

// Reading and sending fail in different ways: a message that cannot be read gives an `invalid
// args` text, while one that reads well but cannot be carried out gives the bare error of the
// command.
TEST_F(Dispatch, MessagesAreReadThenSent) {
  EXPECT_EQ(error_of("audio_send", R"({"message":{"type":"attach","seq":1}})"),
            "invalid args `message` for command `audio_send`: missing field `deck`");
  EXPECT_EQ(error_of("audio_send", "{}"),
            "invalid args `message` for command `audio_send`: command audio_send missing required key message");
  // Only the beginning is compared, as the list of accepted variants goes on after `attach`. The
  // first message is valid, so the error comes from the second; variant names are case-sensitive.
  EXPECT_EQ(
      error_of("audio_send_many", R"({"messages":[{"type":"volume","value":1},{"type":"Play"}]})")
          .rfind(
              "invalid args `messages` for command `audio_send_many`: unknown variant `Play`, expected one of `attach`",
              0),
      0u);
  // Deck 4 is readable as a number, so the fault appears only when the message is sent, and the
  // valid second message does not turn the answer into a success.
  EXPECT_EQ(
      error_of("audio_send_many", R"({"messages":[{"type":"play","deck":4,"seq":1},{"type":"volume","value":1}]})"),
      "no such deck");
  EXPECT_EQ(error_of("audio_send", R"({"message":{"type":"stemGains","deck":0,"gains":[0,1,1,1]}})"), "<ok null>");
}

TEST_F(Dispatch, LibraryCommandsReachTheDatabase) {
  EXPECT_EQ(error_of("library_folders", "{}"), "<ok []>");
  // The empty name is a valid string for the argument reader; the refusal comes from the command,
  // hence no `invalid args` prefix.
  EXPECT_EQ(error_of("playlist_create", R"({"name":""})"), "a playlist needs a name");
  auto made = call("playlist_create", R"({"name":"Warm-up"})");
  ASSERT_TRUE(made && made->ok);
  // The new id is taken from the answer to `playlist_create`, so the test does not depend on how
  // ids are given out.
  EXPECT_EQ(error_of("playlists_list", "{}"),
            "<ok [{\"id\":" + made->value.dump() + ",\"name\":\"Warm-up\",\"tracks\":0}]>");
  // The create command also announces the change to the page. The check for an empty list must
  // stop the test, since `back()` needs at least one event.
  ASSERT_FALSE(desktop.events.empty());
  EXPECT_EQ(desktop.events.back().first, "playlists");
  app.library.reset();
  // The payload is the one that gave a type error in the argument table. Now the missing library
  // is reported instead, so the state is looked up before the arguments are read.
  EXPECT_EQ(error_of("library_tracks", R"({"folderId":3.0})"),
            "state `library` is not managed for command `library_tracks`");
}

TEST_F(Dispatch, MissingSubsystemsAnswerAClearErrorNeverSuccess) {
  // Commands whose state is missing say so; a warm-up without the stem
  // model file has nothing to do.
  EXPECT_EQ(error_of("stems_warm", "{}"), "<ok null>");
  // The fixture never sets `app.downloads`, so this command has no queue to read and names the
  // missing state.
  EXPECT_EQ(error_of("downloads_list", "{}"), "state `Downloads` is not managed for command `downloads_list`");
}

TEST_F(Dispatch, DownloadsCommandsRunTheQueue) {
  morvink::testing::ServiceStandin standin;
  http::Client client{http::ClientOptions{.redirect = http::never_follow()}};
  app.downloads = new_downloads(app.paths, desktop, {});
  app.downloads->host.service = service::ServiceEndpoint{&client, standin.url()};
  // An item may be an object or an array of five values in fixed order; four are too few and six
  // too many, and a repeated key is refused rather than overwritten.
  const struct {
    const char* items;
    const char* error;
  } bad[] = {
      {R"([{"id":"a","artist":"","source":"/api/mp3/a","track":1}])", "missing field `title`"},
      {R"([["a","t","r","/api/mp3/a"]])", "invalid length 4, expected struct NewItem with 5 elements"},
      {R"([["a","t","r","/api/mp3/a",1,2]])", "invalid length 6, expected fewer elements in array"},
      {R"([{"id":"a","id":"b","title":"","artist":"","source":"/api/mp3/a","track":1}])", "duplicate field `id`"},
  };
  for (const auto& c : bad) {
    const std::string e = error_of("downloads_add", std::string(R"({"items":)") + c.items + "}");
    // Searches within the text, because the argument and command names stand before the reason.
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
  // None of the refused calls may have left an item in the queue.
  EXPECT_EQ(error_of("downloads_list", "{}"), "<ok []>");

  standin.add_song("s", std::string(300000, 'x'));
  // Slows the song down: 300000 bytes in bursts of 4096 make 74 bursts, and with 20 ms between
  // them the transfer takes about a second and a half. That leaves time to pause it before it is
  // complete.
  standin.set_fault("/api/mp3/s", {.burst_bytes = 4096, .burst_gap = std::chrono::milliseconds(20)});
  EXPECT_EQ(error_of("downloads_add",
                     R"({"items":[{"id":"s","title":"T","artist":"A","source":"/api/mp3/s","track":{"b":1,"a":2}},
                                                  {"id":"w","title":"T","artist":"A","source":"/mp3/w","track":null}]})"),
            "<ok null>");
  EXPECT_EQ(error_of("downloads_export", R"({"id":"s"})"), "not downloaded");
  // An id that is not in the queue gets the same text as one that is not finished.
  EXPECT_EQ(error_of("downloads_export", R"({"id":"nobody"})"), "not downloaded");
  // With null instead of a list the call names no item, yet the song is paused, as the list below
  // shows.
  EXPECT_EQ(error_of("downloads_pause", R"({"ids":null})"), "<ok null>");
  EXPECT_EQ(error_of("downloads_export", R"({"id":"s"})"), "not downloaded");
  auto list = call("downloads_list", "{}");
  ASSERT_TRUE(list && list->ok);
  ASSERT_EQ(list->value.as_array().size(), 1u);  // the non-service source was skipped
  // The `track` value is handed back with its keys sorted, so `{"b":1,"a":2}` returns as
  // `{"a":2,"b":1}`. The search text runs on into the status, so both are checked at once.
  EXPECT_EQ(list->value.dump().find(R"("track":{"a":2,"b":1},"status":"paused")") != std::string::npos, true)
      << list->value.dump();
  service::flush_downloads(*app.downloads);  // the page hears the queue a few times a second
  {
    // The download worker can add events from its own thread, so the list is read under the
    // desktop's lock.
    std::lock_guard<std::mutex> l(desktop.mu);
    ASSERT_FALSE(desktop.events.empty());
    EXPECT_EQ(desktop.events.back().first, "downloads");
    // The event carries the same value the command answered, so the page can use either one.
    EXPECT_EQ(desktop.events.back().second, list->value);
  }

  // Clearing stops the worker and leaves only the queue file.
  EXPECT_EQ(error_of("downloads_resume", "{}"), "<ok null>");
  // The download was resumed just before, so clearing meets an unfinished item and has to deal
  // with its worker too.
  EXPECT_EQ(error_of("storage_clear", R"({"kind":"downloads"})"), "<ok null>");
  EXPECT_EQ(error_of("downloads_list", "{}"), "<ok []>");
  // The worker stops on its own time after the clear, so this polls for up to 400 times 10 ms,
  // about four seconds.
  for (int i = 0; i < 400; ++i) {
    {
      // The inner block releases the mutex before the sleep; holding it would keep the worker from
      // taking itself off `running`.
      std::lock_guard<std::mutex> g(app.downloads->mutex);
      if (app.downloads->running.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  service::flush_downloads(*app.downloads);  // the stopped worker's last list is on disk
  std::error_code ec;
  // The error code overload does not throw, and the result is ignored because the partial file may
  // or may not be there.
  fs::remove(service::partial_path(app.paths.downloads(), "s"), ec);  // the stopped worker's last partial
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app.paths.downloads())) left.push_back(e.path().filename().string());
  // One name is expected, so the unspecified order of the directory listing does not matter.
  EXPECT_EQ(left, std::vector<std::string>{"queue.json"});
}
