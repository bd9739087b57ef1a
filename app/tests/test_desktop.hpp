// A recording desktop for command tests.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"

namespace morvink::app::test {

// Test doubles that let a command run as it would in the application while a test looks at its
// effects. The desktop writes what a command asks of it into plain vectors, each guarded by its
// mutex. open_test_library puts a library into the handle with its events sent to that desktop,
// and call_command sends one command and blocks until it has answered. The library state only
// borrows the desktop, so the desktop must outlive it.
class RecordingChannel final : public Channel {
 public:
  bool send(const json::Value& m) override {
    std::lock_guard<std::mutex> l(mu);
    messages.push_back(m);
    return true;
  }
  std::mutex mu;
  std::vector<json::Value> messages;
};

class RecordingDesktop final : public Desktop {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard<std::mutex> l(mu);
    events.emplace_back(std::string(event), payload);
  }
  Status notify(const std::string& title, const std::string& body) override {
    std::lock_guard<std::mutex> l(mu);
    notifications.emplace_back(title, body);
    // The notification is recorded before the failure is returned, so a test that sets
    // notify_error still sees what was attempted.
    if (!notify_error.empty()) return Err(notify_error);
    return {};
  }
  Status open_uri(const std::string& uri) override {
    std::lock_guard<std::mutex> l(mu);
    opened.push_back(uri);
    return {};
  }
  void request_exit(int code) override {
    std::lock_guard<std::mutex> l(mu);
    exits.push_back(code);
  }
  ChannelPtr channel(const json::Value& ref) override {
    // rfind from position 0 can match only at the start, which makes this a prefix test:
    // "__CHANNEL__:7" passes and "x__CHANNEL__:7" gives null. A fresh channel is made per call, so
    // two calls with the same reference share no messages.
    if (!ref.is_string() || ref.as_string().rfind("__CHANNEL__:", 0) != 0) return nullptr;
    return std::make_shared<RecordingChannel>();
  }
  void builtin(const std::string& command, const json::Value&, std::function<void(bool, json::Value)> r) override {
    r(false, command + " is not available on this system");
  }

  std::mutex mu;
  std::vector<std::pair<std::string, json::Value>> events;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> opened;
  std::vector<int> exits;
  std::string notify_error;
};

// A real library under the handle's data folder, its events going to
// `desktop`; false when it could not be opened.
inline bool open_test_library(AppHandle& app, Desktop& desktop) {
  auto lib = library::open_library(app.paths);
  if (!lib.ok()) return false;
  library::LibraryApp state;
  state.library = *lib;
  // The aliasing constructor with an empty owner gives a pointer that counts nothing and deletes
  // nothing.
  state.events = std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &desktop);
  state.paths = app.paths;
  app.library = state;
  return true;
}

// Runs one command through the table and waits for its answer: (ok, value
// or failure text). The payload must be valid JSON.
inline std::pair<bool, json::Value> call_command(AppHandle& app, const std::string& name, const std::string& payload) {
  auto body = json::parse(payload);
  EXPECT_TRUE(body.ok()) << payload;
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer. It also keeps the promise alive when the answer comes from another thread.
  auto promise = std::make_shared<std::promise<std::pair<bool, json::Value>>>();
  auto fut = promise->get_future();
  EXPECT_TRUE(dispatch(app, name, *body, false, [promise](bool ok, json::Value v) {
    promise->set_value({ok, std::move(v)});
  }));
  return fut.get();
}

}  // namespace morvink::app::test
