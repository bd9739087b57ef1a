// The update check end to end: a loopback service and download server,
// packages signed by minisign, scripted dialog answers, real installs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/update/config_response.hpp"
#include "app/update/testing/scripted_update_host.hpp"
#include "app/update/update_check.hpp"
#include "app/update/update_texts.hpp"
#include "platform/core/json.hpp"
#include "platform/core/text.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_server.hpp"
#include "platform/updater/testing/signing.hpp"

namespace morvink::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morvink::testing::read_file;
using morvink::testing::RecordedRequest;
using morvink::testing::Reply;
using morvink::testing::TestServer;
using morvink::testing::write_file;
using testing::ScriptedUpdateHost;
using updater::testing::Keys;

// Runs whole update checks against a local server and compares everything the user would have
// seen. The helpers here build the exact lines that ScriptedUpdateHost logs, so a test can compare
// a complete log, order included. In the fixture, config(), announce() and release() set what the
// server answers, and check() runs one check to its end and returns the log. The installed program
// is a small text file whose content tells whether an install took place.
std::string en(size_t row) { return std::string(update_text(row, false)); }
std::string fa(size_t row) { return std::string(update_text(row, true)); }
std::string message(const std::string& title, const std::string& text, const std::string& ok = "OK") {
  return "message: " + title + " | " + text + " [" + ok + "]";
}
// The failure dialog: the failure text as title and message, and why after
// two line feeds in the message.
std::string failure(const std::string& why = "", const std::string& ok = "OK") {
  // An empty reason leaves the bare failure text, as when the updater finds no newer release.
  return message(en(kFailureText), en(kFailureText) + (why.empty() ? "" : "\n\n" + why), ok);
}
std::string up_to_date() { return message(en(kUpToDateTitle), "Morvink 0.3.9 is the newest version."); }
// The version appears as announced, so "v0.4.0" keeps its "v", and the notes keep their outer
// spaces.
std::string offer(const std::string& version, const std::string& notes = "", bool forced = false) {
  std::string text = "Morvink " + version + " is ready to download. You can keep listening while it downloads.";
  if (!notes.empty()) text += "\n\n" + notes;
  return "ask: " + en(forced ? kForcedTitle : kOfferTitle) + " | " + text + " [Update/Later]";
}
const std::string kBadSignature = "the package was signed with another key";
// Logged after the updater has found a release and before the download, so its presence tells how
// far a check came.
const std::string kNotify = "notify: Morvink | Downloading the update…";
const std::string kRestartQuestion = "ask: Update ready | Restart Morvink to finish updating. [Restart Now/Later]";

TEST(UpdateTexts, TablesMatchTheFixture) {
  auto fx = json::parse(read_file(MORVINK_SOURCE_DIR "/app/update/tests/update_texts.json"));
  ASSERT_TRUE(fx.ok());
  for (bool persian : {false, true}) {
    const auto& rows = fx->find(persian ? "fa" : "en")->as_array();
    // Stops the test on a wrong row count, since the loop below would otherwise index past the end
    // of the fixture's array.
    ASSERT_EQ(rows.size(), kUpdateTextRows);
    for (size_t i = 0; i < kUpdateTextRows; ++i)
      EXPECT_EQ(update_text(i, persian), rows[i].as_string()) << (persian ? "fa " : "en ") << i;
  }
  // U+200C, the zero-width non-joiner, cannot be seen in an editor and is easily lost when the
  // Persian labels are edited.
  EXPECT_NE(fa(kUpdateButton).find("\u200c"), std::string::npos);
  EXPECT_NE(fa(kRestartButton).find("\u200c"), std::string::npos);
}

// Expected fields that a case leaves out are the defaults of UpdateBlock, so {"update": {"extra":
// 1}} also checks that an unknown member changes nothing.
TEST(ConfigAnswer, Parsing) {
  struct Case {
    const char* body;
    bool ok;
    bool uptodate = false, forced = false;
    std::optional<std::string> version = std::nullopt, notes = std::nullopt;
  } cases[] = {
      {"{}", true},
      {R"({"other": [1, 2], "update": {"extra": 1}})", true},
      {R"({"update": {"uptodate": true, "forceUpdate": true, "currentVersion": "0.4.0", "description": "x"}})", true,
       true, true, "0.4.0", "x"},
      {R"({"update": {"currentVersion": null, "description": null}})", true},
      {R"({"update": [false, true, "1.0.0"]})", true, false, true, "1.0.0"},
      {R"({"update": null})", false},
      {R"({"update": 3})", false},
      {R"({"update": "0.4.0"})", false},
      {R"({"update": true})", false},
      {R"({"update": {"uptodate": "yes"}})", false},
      {R"({"update": {"forceUpdate": null}})", false},
      {R"({"update": {"currentVersion": 4}})", false},
      {R"({"update": [false, false, null, null, 1]})", false},
      {R"({"update": {}, "update": {}})", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"update": {"currentVersion": "1.0.0", "currentVersion": "0.1.0"}})", false},
      {"[]", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = parse_config_response(c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (!r.ok()) continue;
    EXPECT_EQ(r->update.uptodate, c.uptodate) << c.body;
    EXPECT_EQ(r->update.force_update, c.forced) << c.body;
    EXPECT_EQ(r->update.current_version, c.version) << c.body;
    EXPECT_EQ(r->update.description, c.notes) << c.body;
  }
}

TEST(OfferMessage, NotesFollowAfterTwoLineFeedsUnlessBlank) {
  EXPECT_EQ(offer_message(false, "v0.4.0", std::nullopt),
            "Morvink v0.4.0 is ready to download. You can keep listening while it downloads.");
  // The no-break space U+00A0 and the em space U+2003 take several bytes in UTF-8, so this fails
  // if blankness is judged byte by byte.
  EXPECT_EQ(offer_message(false, "1", std::string(" \t\n\u00a0\u2003")), offer_message(false, "1", std::nullopt));
  // White space decides only whether there are notes; notes that count are added untrimmed.
  EXPECT_EQ(offer_message(false, "1", std::string("  new  ")), offer_message(false, "1", std::nullopt) + "\n\n  new  ");
  EXPECT_EQ(offer_message(true, "0.4.0", std::nullopt),
            "Morvink 0.4.0 آماده دانلوده. موقع دانلود می\u200cتونی به گوش دادن ادامه بدی.");
}

// The controller is declared after the host, the runtime and the server it depends on, so it is
// destroyed before them. It sits in an optional because the host must be set up first, and so that
// a test can replace it with one that has another delay.
struct UpdateFlow : ::testing::Test {
  morvink::testing::TempDir tmp;
  TestServer server;
  Keys keys, other;
  ScriptedUpdateHost host;
  // Atomic because the check reads it on pool threads while the test changes it.
  std::atomic<bool> persian{false};
  Runtime runtime{2, 2};
  std::optional<UpdateController> updates;
  fs::path exe;

  void SetUp() override {
    // A skip in SetUp leaves out the test body but still runs TearDown, which is why TearDown asks
    // whether `updates` was made.
    if (!updater::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";
    keys = Keys::make(tmp.path() / "keys", "main");
    other = Keys::make(tmp.path() / "keys", "other");
    host.service = server.url("");
    // The updater gets the release list's address, the public key of `keys`, and the folder and
    // name of the program to replace. A package signed by `other` therefore fails its signature
    // check.
    host.updater = {{server.url("/downloads/desktop/latest.json")}, keys.setting(), {tmp.path() / "app", "morvink"}};
    exe = tmp.path() / "app" / "morvink";
    write_file(exe, "old");
    // The zero delay matters only to startup_update_check(); start_update_check() does not wait.
    updates.emplace(
        host, runtime, [this] { return persian.load(); }, 0ms);
  }
  void TearDown() override {
    // A running check holds references to the host and the runtime and calls the lambda that
    // captures this fixture, so it has to end before the members go.
    if (updates) wait_idle();
    updates.reset();
  }

  void config(int status, std::string body) {
    server.on("/api/app/config", [status, body](const RecordedRequest&) { return Reply::text(status, body); });
  }
  // `extra` is pasted right after the version's closing quote, so it must begin with a comma, as
  // in `, "uptodate": true`.
  void announce(const std::string& version, const std::string& extra = "") {
    config(200, R"({"update": {"currentVersion": ")" + version + "\"" + extra + "}}");
  }
  // Serves version `v` as the newest release; `signer` signs the package,
  // `with_program` false leaves the executable out of it.
  void release(const std::string& v, const Keys* signer = nullptr, bool with_program = true) {
    // The archive holds one file whose text is "new " and the version, so after installing 0.4.0
    // the program reads "new 0.4.0".
    std::string pkg = updater::testing::tar_gz_of(tmp.path(), {{with_program ? "morvink" : "other", "new " + v}});
    fs::path file = tmp.path() / ("pkg-" + v + ".tar.gz");
    write_file(file, pkg);
    std::string sig = updater::testing::base64((signer ? *signer : keys).sign(file));
    server.serve("/pkg-" + v + ".tar.gz", pkg);
    json::Value entry = json::Value::object({{"url", server.url("/pkg-" + v + ".tar.gz")}, {"signature", sig}});
    std::string body =
        json::Value::object({{"version", v}, {"platforms", json::Value::object({{"linux-x86_64", entry}})}}).dump();
    // The handler runs after this function has returned, so it holds its own copy of the body.
    server.on("/downloads/desktop/latest.json", [body](const RecordedRequest&) { return Reply::text(200, body); });
  }
  void wait_idle() {
    // Polls for up to ten seconds, 1000 rounds of 10 ms. The running flag falls in the destructor
    // of CheckRun, so once it is down no step is left that could add to the log.
    for (int i = 0; i < 1000 && updates->check_running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(updates->check_running()) << "the check did not end";
  }
  void wait_question() {
    // The check reaches its question on a pool thread, so a test must wait here before it calls
    // answer_open().
    for (int i = 0; i < 1000 && !host.question_open(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(host.question_open());
  }
  // Returns only the lines of this check, since the log is cleared first. `answers` must hold no
  // nullopt: an open question keeps the check alive and wait_idle() would run out of time.
  std::vector<std::string> check(bool manual, std::deque<std::optional<bool>> answers = {}) {
    host.clear();
    host.answers = std::move(answers);
    EXPECT_TRUE(updates->start_update_check(manual));
    wait_idle();
    return host.log();
  }
};

TEST_F(UpdateFlow, Outcomes) {
  using Log = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void()> serve;
    bool manual;
    std::deque<std::optional<bool>> answers;
    Log expected;
    // A case that does not set this also asserts that the program was left untouched.
    std::string installed = "old";
  } cases[] = {
      {"up to date, manual", [&] { announce("0.4.0", R"(, "uptodate": true)"); }, true, {}, {up_to_date()}},
      {"up to date, automatic", [&] { announce("0.4.0", R"(, "uptodate": true)"); }, false, {}, {}},
      {"same version", [&] { announce("v0.3.9"); }, true, {}, {up_to_date()}},
      {"no version announced",
       [&] { config(200, R"({"update": {"currentVersion": null}})"); },
       true,
       {},
       {up_to_date()}},
      {"no update block", [&] { config(200, R"({"features": {}})"); }, true, {}, {up_to_date()}},
      {"offered, later",
       [&] { announce("v0.4.0", R"(, "description": "  Faster.  ")"); },
       false,
       {false},
       {offer("v0.4.0", "  Faster.  ")}},
      {"blank notes", [&] { announce("0.4.0", R"(, "description": " \t ")"); }, true, {false}, {offer("0.4.0")}},
      {"forced, later",
       [&] { announce("0.4.0", R"(, "forceUpdate": true)"); },
       true,
       {false},
       {offer("0.4.0", "", true)}},
      {"offered, installed, restarted",
       [&] {
         // The service's announcement leads to the offer, while the release list decides what is
         // downloaded; both name 0.4.0 here. The two answers are Update and then Restart Now.
         announce("0.4.0");
         release("0.4.0");
       },
       false,
       {true, true},
       {offer("0.4.0"), kNotify, kRestartQuestion, "restart"},
       "new 0.4.0"},
      {"failing service, manual", [&] { config(500, "oops"); }, true, {}, {failure("500 Internal Server Error")}},
      {"failing service, automatic", [&] { config(500, "oops"); }, false, {}, {}},
      {"not JSON", [&] { config(200, "<html>"); }, true, {}, {failure("expected value at line 1 column 1")}},
      {"update is null", [&] { config(200, R"({"update": null})"); }, true, {}, {failure("`update` is not an object")}},
      {"member twice",
       [&] { config(200, R"({"update": {}, "update": {"currentVersion": "9.0.0"}})"); },
       true,
       {},
       {failure("`update` is given twice in the answer")}},
      {"member twice inside update",
       [&] { config(200, R"({"update": {"currentVersion": "9.0.0", "currentVersion": "0.1.0"}})"); },
       false,
       {},
       {}},
      {"bad signature, automatic",
       [&] {
         // The failure shows even though the check is automatic: once the user has accepted the
         // offer, on_offer() reports errors without looking at how the check began.
         announce("0.4.0");
         release("0.4.0", &other);
       },
       false,
       {true},
       {offer("0.4.0"), kNotify, failure(kBadSignature)}},
      {"updater finds nothing newer",
       [&] {
         // The service announces 0.4.0 but the release list holds the installed 0.3.9, so the
         // updater returns no release. The log has no download notice because that comes only
         // after a release is found.
         announce("0.4.0");
         release("0.3.9");
       },
       false,
       {true},
       {offer("0.4.0"), failure()}},
      {"install fails",
       [&] {
         // The package is correctly signed but holds a file named `other`, so it passes the
         // download and fails only at the install, after the restart question.
         announce("0.4.0");
         release("0.4.0", nullptr, false);
       },
       true,
       {true, true},
       {offer("0.4.0"), kNotify, kRestartQuestion, failure("the update package cannot be used: it holds no morvink")}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have installed over the file, so each one starts from "old" again.
    write_file(exe, "old");
    c.serve();
    EXPECT_EQ(check(c.manual, c.answers), c.expected);
    EXPECT_EQ(read_file(exe), c.installed);
  }
}

TEST_F(UpdateFlow, UnreachableServiceFailsAManualCheckSayingWhy) {
  // A server that is started and then destroyed yields a port where nothing should be listening,
  // so the connection is refused. The second address uses the reserved .invalid domain, which
  // never resolves, so both a failed connection and a failed name lookup must give the same
  // offline text.
  uint16_t closed;
  {
    TestServer gone;
    closed = gone.port();
  }
  const std::string offline_fa = "اینترنت وصل نیست: سرویس به\u200cروزرسانی در دسترس نبود.";
  const std::string services[] = {"http://127.0.0.1:" + std::to_string(closed), "http://morvink-update.invalid"};
  for (const std::string& service : services) {
    SCOPED_TRACE(service);
    host.service = service;
    persian = false;
    EXPECT_EQ(check(true),
              std::vector<std::string>{failure("You're offline: the update service could not be reached.")});
    // The same failure in an automatic check shows nothing.
    EXPECT_TRUE(check(false).empty());
    persian = true;
    EXPECT_EQ(check(true),
              std::vector<std::string>{message(fa(kFailureText), fa(kFailureText) + "\n\n" + offline_fa, "باشه")});
  }
}

TEST_F(UpdateFlow, TheRequestCarriesTheQueryAndNothingOfTheUser) {
  announce("0.3.9");
  check(true);
  auto got = server.requests_for("/api/app/config");
  // Stops here unless there was exactly one request, because the lines below read got[0].
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].query, "platform=desktop&userVersion=0.3.9&policyVersion=2");
  EXPECT_TRUE(got[0].body.empty());
  for (const char* h : {"cookie", "authorization", "x-morvink-token", "platform"})
    EXPECT_FALSE(got[0].header(h).has_value()) << h;
  // A list of what is allowed, so a header added later fails the test even if nobody thought to
  // forbid it. Names are lowered first because HTTP header names ignore case.
  for (const auto& [name, value] : got[0].headers) {
    const std::string n = ascii_lower(name);
    EXPECT_TRUE(n == "host" || n == "accept" || n == "user-agent" || n == "accept-encoding") << name << ": " << value;
  }
}

TEST_F(UpdateFlow, PersianDialogs) {
  persian = true;
  announce("0.3.9");
  EXPECT_EQ(check(true),
            std::vector<std::string>{message(fa(kUpToDateTitle), "Morvink 0.3.9 جدیدترین نسخه است.", "باشه")});
  // A forced update changes the title only; the Later button stays and still ends the check.
  announce("0.4.0", R"(, "forceUpdate": true)");
  EXPECT_EQ(check(false, {false}),
            std::vector<std::string>{"ask: " + fa(kForcedTitle) + " | " + offer_message(true, "0.4.0", std::nullopt) +
                                     " [" + fa(kUpdateButton) + "/" + fa(kLaterButton) + "]"});
}

// Only the digits of the status are turned into Persian ones: 503 becomes ۵۰۳, while the reason
// phrase stays English.
TEST_F(UpdateFlow, APersianFailureSaysWhyWithPersianDigits) {
  persian = true;
  config(503, "busy");
  EXPECT_EQ(check(true), std::vector<std::string>{
                             message(fa(kFailureText), fa(kFailureText) + "\n\n۵۰۳ Service Unavailable", "باشه")});
}

TEST_F(UpdateFlow, LanguageOfTheCheckAndOfTheMoment) {
  // English at the start; Persian by the time the download fails: the texts
  // stay English, the button follows the language of the moment.
  announce("0.4.0");
  // The wrong key makes the check fail after the download, which is late enough for the language
  // to change before the failure dialog.
  release("0.4.0", &other);
  host.clear();
  // The open answer holds the check at the offer, so the switch to Persian surely falls between
  // its start and its failure.
  host.answers = {std::nullopt};
  ASSERT_TRUE(updates->start_update_check(true));
  wait_question();
  persian = true;
  host.answer_open(true);
  wait_idle();
  EXPECT_EQ(host.log(), (std::vector<std::string>{offer("0.4.0"), kNotify, failure(kBadSignature, "باشه")}));
}

TEST_F(UpdateFlow, OneCheckAtATime) {
  announce("0.4.0");
  // Keeps the first check waiting at its offer while the others are tried.
  host.answers = {std::nullopt};
  ASSERT_TRUE(updates->start_update_check(true));
  wait_question();
  EXPECT_FALSE(updates->start_update_check(true));
  // This form returns nothing, so the single offer in the log and the single request counted below
  // show that it started no check.
  updates->update_check(false);
  EXPECT_TRUE(updates->check_running());
  host.answer_open(false);
  wait_idle();
  EXPECT_EQ(host.log(), std::vector<std::string>{offer("0.4.0")});
  EXPECT_EQ(server.count("/api/app/config"), 1u);
  // The running flag is free again once the first check has ended. The script is used up by now,
  // so this offer is answered false.
  EXPECT_TRUE(updates->start_update_check(false));
  wait_idle();
}

TEST_F(UpdateFlow, LaterTwiceKeepsOnlyTheNewestPackageForExit) {
  // The announced and the released version differ on purpose: the offer names 0.5.0, while the
  // package kept is the 0.4.0 of the release list.
  announce("0.5.0");
  release("0.4.0");
  // Update, then Later: the package is downloaded and kept without being installed.
  EXPECT_EQ(check(false, {true, false}), (std::vector<std::string>{offer("0.5.0"), kNotify, kRestartQuestion}));
  EXPECT_EQ(updates->pending_version(), "0.4.0");
  release("0.5.0");
  // The slot holds one package, so storing 0.5.0 replaces the 0.4.0 kept before.
  check(true, {true, false});
  EXPECT_EQ(updates->pending_version(), "0.5.0");
  EXPECT_EQ(read_file(exe), "old") << "nothing is installed before exit";

  updates->install_pending_update();
  EXPECT_EQ(read_file(exe), "new 0.5.0");
  EXPECT_EQ(updates->pending_version(), std::nullopt);
  // Putting "old" back makes a second install visible; install_pending_update() empties the slot
  // when it takes the package, so nothing happens.
  write_file(exe, "old");
  updates->install_pending_update();
  EXPECT_EQ(read_file(exe), "old") << "the slot is empty after exit";
}

TEST_F(UpdateFlow, RestartNowDropsAnOlderPackageKeptForExit) {
  announce("0.5.0");
  release("0.4.0");
  check(false, {true, false});
  ASSERT_EQ(updates->pending_version(), "0.4.0");
  release("0.5.0");
  EXPECT_EQ(check(false, {true, true}).back(), "restart");
  EXPECT_EQ(read_file(exe), "new 0.5.0");
  // A successful install clears the slot. Were 0.4.0 still in it, this call would put the older
  // program over 0.5.0.
  updates->install_pending_update();
  EXPECT_EQ(read_file(exe), "new 0.5.0") << "the older package must not replace the newer one at exit";
}

TEST_F(UpdateFlow, StartupCheckIsAutomaticAndWaits) {
  config(500, "down");
  // Replaces the fixture's controller with one that waits 100 ms, so that the look after 30 ms
  // falls well inside the delay.
  updates.emplace(
      host, runtime, [] { return false; }, 100ms);
  host.clear();
  updates->startup_update_check();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(server.count("/api/app/config"), 0u) << "the start-up check waits first";
  // Allows up to three seconds for the request, as the delay runs on a thread of its own.
  for (int i = 0; i < 300 && server.count("/api/app/config") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.count("/api/app/config"), 1u);
  // The server counts the request before the check has dealt with the answer, so the log is final
  // only after this wait.
  wait_idle();
  EXPECT_TRUE(host.log().empty()) << "an automatic check is silent about a failed request";

  // A controller that goes away first cancels its pending start-up check.
  {
    UpdateController gone(
        host, runtime, [] { return false; }, 50ms);
    // The controller is destroyed at the end of this block, which sets `closed` and wakes the
    // waiting thread; that thread then returns without starting a check.
    gone.startup_update_check();
  }
  // Three times the 50 ms delay, so a check that had not been cancelled would have raised the
  // count to 2.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(server.count("/api/app/config"), 1u);
}

}  // namespace
}  // namespace morvink::update
