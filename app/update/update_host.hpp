// What the update check needs of the desktop shell. Calls may come from
// any thread; the shell marshals onto its main thread where it must.
#pragma once

#include <functional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/updater/updater.hpp"

namespace morvink::update {

struct AskDialog {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;

  // The application's version text ("0.3.9").
  virtual std::string version() = 0;
  // The maker's web service, "scheme://host[:port]" (http::service_base_url()).
  virtual std::string service_base_url() = 0;
  // Endpoints, public key and install target of the updater.
  virtual updater::Config updater_settings() = 0;

  // An information dialog attached to no window with one button; handed
  // over, never awaited.
  virtual void show_message(const std::string& title, const std::string& message, const std::string& button) = 0;
  // An information dialog with two buttons. `answer` must be called once:
  // true only for the confirming button, false for the other and for any
  // other way of closing the dialog. It may be called on any thread.
  virtual void ask(const AskDialog& dialog, std::function<void(bool confirmed)> answer) = 0;
  // A desktop notification; failures are the service's text.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // Starts the freshly installed application (updater::relaunch with this
  // process's arguments) and ends this process with exit code 0 through the
  // normal exit path.
  virtual Status restart_app() = 0;
};

}  // namespace morvink::update
