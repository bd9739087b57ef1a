// The application handle: what the shell hands to every command.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/audio_state.hpp"
#include "library/library.hpp"
#include "midi/midi_state.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/result.hpp"
#include "platform/core/runtime.hpp"
#include "service/downloads/queue.hpp"

namespace morvink::menu {
class MenuController;
}
namespace morvink::update {
class UpdateController;
}
namespace morvink::storage {
class Stats;
class StorageLibrary;
}  // namespace morvink::storage

namespace morvink::app {

// The desktop services that commands use. The GTK shell implements it; tests
// give a recording one.
class Desktop : public EventSink {
 public:
  ~Desktop() override = default;
  // Desktop notification; a failure answers the service's message.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // Hands a link to the system's handler.
  virtual Status open_uri(const std::string& uri) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // A channel from its reference in a payload, or nullptr.
  virtual ChannelPtr channel(const json::Value& ref) = 0;
  // Serves a granted built-in command ("plugin:FAMILY|COMMAND") on the main
  // thread and answers through `resolve`.
  virtual void builtin(const std::string& command, const json::Value& args,
                       std::function<void(bool, json::Value)> resolve) = 0;
};

// Process-wide switches of the background jobs; none is reset by a page load.
struct JobSwitches {
  std::atomic<bool> analysis_paused{false};
  std::atomic<uint64_t> stem_job_generation[2] = {0, 0};
  std::atomic<bool> stem_job_paused[2] = {false, false};
};

struct AppHandle {
  AppPaths paths;
  Desktop* desktop = nullptr;
  Runtime* runtime = nullptr;
  JobSwitches switches;
  // The downloads queue, created empty by run before anything else.
  std::shared_ptr<service::Downloads> downloads;
  // The music library, registered by the setup step before any command runs.
  std::optional<library::LibraryApp> library;
  midi::MidiState midi;
  // The audio engine's managed state, created by run before anything else.
  std::shared_ptr<AudioState> audio;
  // The shell's own modules; nullptr in tests that do without them.
  menu::MenuController* menu = nullptr;
  update::UpdateController* updates = nullptr;
  storage::Stats* stats = nullptr;
  storage::StorageLibrary* library_storage = nullptr;
  // Standard output of the self-test lines (stdout unless a test swaps it).
  std::function<void(const std::string&)> write_stdout;
};

// True while MORVINK_SELFTEST is present, whatever its value; read afresh.
bool selftest_mode();

}  // namespace morvink::app
