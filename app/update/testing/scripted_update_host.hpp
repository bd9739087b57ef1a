// An UpdateHost with scripted answers to its questions, recording every
// dialog, notification and restart in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/update/update_host.hpp"

namespace morvink::update::testing {

// Stands in for the shell during an update check: calls that would show something or restart
// become lines of text in one ordered log, and questions take their answers from a queue. A
// nullopt in the queue parks the callback until the test calls answer_open, which lets a test act
// while a check is waiting. The check calls in from pool threads while the test reads, so the log
// and the parked callback are guarded by m_; the settings and the queue are to be filled before a
// check starts.
class ScriptedUpdateHost : public UpdateHost {
 public:
  std::string app_version = "0.3.9";
  std::string service;
  updater::Config updater;
  // Answers for the questions, in order; nullopt leaves that question open
  // until answer_open(). Questions beyond the script are answered false.
  std::deque<std::optional<bool>> answers;

  std::string version() override { return app_version; }
  std::string service_base_url() override { return service; }
  updater::Config updater_settings() override { return updater; }

  void show_message(const std::string& title, const std::string& message, const std::string& button) override {
    record("message: " + title + " | " + message + " [" + button + "]");
  }
  void ask(const AskDialog& d, std::function<void(bool)> answer) override {
    // record() takes m_ itself, so it has to run before the lock below.
    record("ask: " + d.title + " | " + d.message + " [" + d.confirm_label + "/" + d.cancel_label + "]");
    std::optional<bool> a = false;
    {
      std::lock_guard<std::mutex> l(m_);
      if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
      }
      // There is one slot, so a second question left open would replace the first.
      if (!a) open_ = std::move(answer);
    }
    // Called with m_ released, because the callback may lead back into this host and the mutex is
    // not recursive.
    if (a) answer(*a);
  }
  Status notify(const std::string& title, const std::string& body) override {
    record("notify: " + title + " | " + body);
    return {};
  }
  Status restart_app() override {
    record("restart");
    return {};
  }

  // Answers the question left open.
  void answer_open(bool yes) {
    std::function<void(bool)> a;
    {
      std::lock_guard<std::mutex> l(m_);
      a = std::move(open_);
      // A moved-from std::function has an unspecified state; clearing it makes question_open()
      // report false.
      open_ = nullptr;
    }
    if (a) a(yes);
  }
  bool question_open() {
    std::lock_guard<std::mutex> l(m_);
    return static_cast<bool>(open_);
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> l(m_);
    return log_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    log_.clear();
  }

 private:
  void record(std::string line) {
    std::lock_guard<std::mutex> l(m_);
    log_.push_back(std::move(line));
  }
  std::mutex m_;
  std::vector<std::string> log_;
  std::function<void(bool)> open_;
};

}  // namespace morvink::update::testing
