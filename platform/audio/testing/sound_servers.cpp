/*
 * Runs sound servers for tests by driving a shell script and the PulseAudio tools as child
 * processes. A start checks for the programs it needs, makes a fresh folder, has the script bring
 * up a server for it and copies the settings the script prints into this process's environment.
 * That folder then identifies the server: the destructors hand it to the script's stop command,
 * and the PulseAudio socket and recordings lie in it. A recording is a parec process writing to a
 * file that is read back once the process has ended. Ending a sink-input goes through libpulse
 * instead, on a main loop of its own.
 */
#include "platform/audio/testing/sound_servers.hpp"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace morvink::audio_device::testing {

namespace fs = std::filesystem;

namespace {

const char* script() { return MORVINK_SOURCE_DIR "/scripts/testenv/sound-server.sh"; }

// Makes one shell word of any text, since popen hands the command line to a shell. A quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command, answering its exit status and standard output.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  // A command ended by a signal has no exit status and gives -1, as a failed popen does.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Applies KEY=VALUE lines to this process's environment.
void apply_env(const std::string& lines) {
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may itself hold one: A=b=c sets A to b=c. Lines without
    // '=' are skipped, and a variable already set is replaced.
    auto eq = line.find('=');
    if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

// Runs the server script's start command for a server in `dir` and applies
// the environment it prints; on failure stops what it started. Exit status 2
// from the script means the server's program is missing.
Status start_with_script(const std::string& cmd, const fs::path& dir, const char* program, const char* label) {
  auto [rc, out] = run(cmd);
  if (rc != 0) {
    run(std::string("bash ") + script() + " stop " + quote(dir.string()));
    // Tests look for this prefix at the start of the message to tell a skip from a failure.
    if (rc == 2) return Err(std::string(kServerMissing) + program);
    return Err(std::string(label) + " test server did not start:\n" + out);
  }
  apply_env(out);
  return {};
}

Result<fs::path> temp_dir(const char* prefix) {
  // mkdtemp writes the unique name over the X's in place, so it needs this writable string.
  std::string t = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(t.data())) return Err("cannot make a temporary folder");
  return fs::path(t);
}

}  // namespace

bool program_installed(const std::string& name) {
  return run("command -v " + quote(name) + " >/dev/null 2>&1").first == 0;
}

Result<std::unique_ptr<PulseTestServer>> PulseTestServer::start(const std::vector<Sink>& sinks) {
  // The client tools are checked here too, so that a missing parec shows as not installed before a
  // server runs.
  for (const char* p : {"pulseaudio", "pactl", "parec"})
    if (!program_installed(p)) return Err(std::string(kServerMissing) + p);
  auto dir = temp_dir("morvink-pulse");
  if (!dir) return Err(dir.error());
  std::string cmd = std::string("bash ") + script() + " pulse " + quote(dir->string());
  // One argument per sink, such as 'quad_out:44100:4:Quad test output'; quoting the whole keeps
  // the spaces of a description inside it.
  for (const auto& s : sinks)
    cmd += " " + quote(s.name + ":" + std::to_string(s.rate) + ":" + std::to_string(s.channels) + ":" +
                       (s.description.empty() ? s.name : s.description));
  if (auto started = start_with_script(cmd, *dir, "pulseaudio", "PulseAudio"); !started) return Err(started.error());
  auto server = std::unique_ptr<PulseTestServer>(new PulseTestServer());
  server->dir_ = *dir;
  return server;
}

PulseTestServer::~PulseTestServer() { run(std::string("bash ") + script() + " stop " + quote(dir_.string())); }

std::string PulseTestServer::server() const { return "unix:" + (dir_ / "pulse.sock").string(); }

Result<std::unique_ptr<PulseTestServer::Recording>> PulseTestServer::record(const std::string& sink, uint16_t channels,
                                                                            uint32_t rate) {
  auto rec = std::unique_ptr<Recording>(new Recording());
  rec->channels_ = channels;
  // The object's address keeps apart recordings of one sink that exist together. A later object
  // may get the same address; O_TRUNC below then empties the old file.
  rec->file_ = dir_ / ("record-" + sink + "-" + std::to_string(reinterpret_cast<uintptr_t>(rec.get())) + ".raw");
  std::string dev = "--device=" + sink + ".monitor";
  std::string fmt = "--format=float32le";
  std::string ch = "--channels=" + std::to_string(channels);
  std::string rt = "--rate=" + std::to_string(rate);
  std::string srv = "--server=" + server();
  std::string lat = "--latency-msec=10";
  // The sinks' own channel order (as the script names them), so that the
  // server does not remix the monitor into a default layout.
  static const char* names[] = {"front-left",   "front-right", "rear-left", "rear-right",
                                "front-center", "lfe",         "side-left", "side-right"};
  std::string map = "--channel-map=";
  // Three channels give front-left,front-right,rear-left; the ninth (i = 8) is aux0.
  for (uint16_t i = 0; i < channels; ++i)
    map += (i ? "," : "") + (i < 8 ? std::string(names[i]) : "aux" + std::to_string(i - 8));
  // These pointers reach into the strings above, which must live until the spawn has returned.
  const char* argv[] = {"parec",    srv.c_str(), dev.c_str(), fmt.c_str(), ch.c_str(),
                        rt.c_str(), lat.c_str(), map.c_str(), "--raw",     nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, rec->file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int e = posix_spawnp(&pid, "parec", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return Err("cannot start parec");
  // Set only after a successful spawn; until then -1 keeps the destructor from signalling
  // anything.
  rec->pid_ = pid;
  // parec needs a moment to connect before the first samples count.
  usleep(300 * 1000);
  return rec;
}

std::vector<float> PulseTestServer::Recording::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);
    int st = 0;
    // Waiting before the read lets parec finish writing its file. Clearing pid_ then keeps a
    // second stop() or the destructor from signalling a process id that may be in use again.
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  std::ifstream in(file_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops a partial last sample: 10 bytes give 2 floats. A file that cannot be read
  // gives an empty result.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

PulseTestServer::Recording::~Recording() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

Status kill_sink_input(const std::string& server, uint32_t index) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return Err("cannot start a PulseAudio main loop");
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "morvink-test-kill");
  // Runs the loop until `done` holds, for at most five seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto iterate_until = [&](const auto& done) {
    // The poll timeout is in microseconds, so a quiet server still lets the deadline be checked
    // about every 0.1 s.
    while (!done() && std::chrono::steady_clock::now() < deadline)
      if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    return done();
  };
  // A failed or ended connection also stops the wait, so the state is checked again afterwards.
  auto ready = [&] {
    const pa_context_state_t st = pa_context_get_state(context);
    return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
  };
  // 0 while the server has not answered, 1 done, -1 refused.
  int answer = 0;
  std::string error;
  // NOAUTOSPAWN keeps libpulse from starting a server itself when none answers.
  if (!context || pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      !iterate_until(ready) || pa_context_get_state(context) != PA_CONTEXT_READY) {
    error = "cannot connect to " + server;
  } else {
    auto on_answer = [](pa_context*, int success, void* a) { *static_cast<int*>(a) = success ? 1 : -1; };
    if (pa_operation* op = pa_context_kill_sink_input(context, index, on_answer, &answer)) {
      iterate_until([&] { return answer != 0; });
      pa_operation_unref(op);
    }
    if (answer != 1) error = "the server did not end sink-input " + std::to_string(index);
  }
  // The context works through the loop's API, so it goes before the loop is freed.
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  if (!error.empty()) return Err(error);
  return {};
}

Result<std::unique_ptr<JackTestServer>> JackTestServer::start(uint32_t rate, uint32_t period, uint16_t channels) {
  for (const char* p : {"jackd", "jack_lsp"})
    if (!program_installed(p)) return Err(std::string(kServerMissing) + p);
  auto dir = temp_dir("morvink-jack");
  if (!dir) return Err(dir.error());
  const std::string cmd = std::string("bash ") + script() + " jack " + quote(dir->string()) + " " +
                          std::to_string(rate) + " " + std::to_string(period) + " " + std::to_string(channels);
  if (auto started = start_with_script(cmd, *dir, "jackd", "JACK"); !started) return Err(started.error());
  auto server = std::unique_ptr<JackTestServer>(new JackTestServer());
  server->dir_ = *dir;
  // start_with_script has already applied the script's output, so the name can be read from the
  // environment; without the variable it stays empty.
  if (const char* n = getenv("JACK_DEFAULT_SERVER")) server->name_ = n;
  return server;
}

JackTestServer::~JackTestServer() { run(std::string("bash ") + script() + " stop " + quote(dir_.string())); }

}  // namespace morvink::audio_device::testing
