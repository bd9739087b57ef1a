// The update check: asks the service whether a newer version is announced,
// offers it, and lets the updater download, verify and install it.
//
// At most one check runs at a time. A check never occupies a thread while
// a question waits for the user: each step runs on the runtime's blocking
// pool and the answer of a question starts the next one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/update/config_response.hpp"
#include "app/update/update_host.hpp"
#include "platform/core/runtime.hpp"

namespace morvink::update {

inline constexpr const char* kProductName = "Morvink";
inline constexpr std::chrono::seconds kStartupDelay{4};
inline constexpr std::chrono::seconds kConfigTimeout{15};

// The offer's message: row 2 with the announced version, then the release
// notes after two line feeds when they hold more than white space.
std::string offer_message(bool persian, const std::string& version, const std::optional<std::string>& description);

class UpdateController {
 public:
  // `persian()` reads the interface language (MenuController). `host` and
  // `runtime` must outlive every check.
  UpdateController(UpdateHost& host, Runtime& runtime, std::function<bool()> persian,
                   std::chrono::milliseconds startup_delay = kStartupDelay);
  ~UpdateController();

  // Command `update_check`: starts a check unless one runs; returns at once.
  void update_check(bool manual) { start_update_check(manual); }
  // Answers whether this request started a check (false: one was running).
  bool start_update_check(bool manual);
  // The automatic check of start-up: after the delay, start_update_check(false).
  void startup_update_check();
  // At the event loop's exit: installs the package kept by "Later", if any.
  // Failures are ignored.
  void install_pending_update();

  bool check_running() const;
  // The version of the package kept by "Later", if any.
  std::optional<std::string> pending_version() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace morvink::update
