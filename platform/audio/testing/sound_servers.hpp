// User-space sound servers for tests, started by the tests themselves
// (scripts/testenv/sound-server.sh does the work; shell scripts can use it
// directly).
//
//   auto pulse = PulseTestServer::start({{"master", 48000, 2}, {"quad", 44100, 4}});
//   if (!pulse) GTEST_SKIP() << pulse.error();   // only when pulseaudio is missing
//   // ALSA now lists "master" and "quad"; "default" goes to the first sink.
//   auto rec = (*pulse)->record("master", 2, 48000);
//   ... play ...
//   auto samples = rec->stop();                   // interleaved float
//
// start() sets PULSE_SERVER and ALSA_CONFIG_PATH (PulseTestServer) or
// JACK_DEFAULT_SERVER (JackTestServer) in this process, so start servers
// before the first use of the audio device layer. The destructor stops the
// server and restores nothing: one server of each kind per test process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace morvink::audio_device::testing {

// Marks a failure to start because the server's program is not installed;
// only then may a test skip.
inline constexpr const char* kServerMissing = "not installed: ";

bool program_installed(const std::string& name);

class PulseTestServer {
 public:
  struct Sink {
    std::string name;
    uint32_t rate = 48000;
    uint16_t channels = 2;
    std::string description{};  // ALSA hint; the name when empty
  };

  // Fails with kServerMissing + "pulseaudio" when the program is missing.
  static Result<std::unique_ptr<PulseTestServer>> start(const std::vector<Sink>& sinks);
  ~PulseTestServer();

  const std::filesystem::path& dir() const { return dir_; }
  std::string server() const;  // "unix:DIR/pulse.sock"

  // Records a sink's monitor as interleaved 32-bit float.
  class Recording {
   public:
    ~Recording();
    // Ends the recording and answers what came out.
    std::vector<float> stop();
    uint16_t channels() const { return channels_; }

   private:
    friend class PulseTestServer;
    pid_t pid_ = -1;
    std::filesystem::path file_;
    uint16_t channels_ = 2;
  };
  Result<std::unique_ptr<Recording>> record(const std::string& sink, uint16_t channels, uint32_t rate);

 private:
  std::filesystem::path dir_;
};

// Ends playback stream (sink-input) `index` from the server's side, as the
// server's own command line does with kill-sink-input; the client sees its
// stream fail. `server` as PULSE_SERVER names it.
Status kill_sink_input(const std::string& server, uint32_t index);

class JackTestServer {
 public:
  // A dummy-driver server: paced like a sound card, no hardware.
  static Result<std::unique_ptr<JackTestServer>> start(uint32_t rate = 48000, uint32_t period = 256,
                                                       uint16_t channels = 2);
  ~JackTestServer();
  const std::string& name() const { return name_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
};

}  // namespace morvink::audio_device::testing
