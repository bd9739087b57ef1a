// What native code needs of the page bridge: named events to the page and
// per-call channels. Implementations marshal onto the shell's main thread,
// so both may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/json.hpp"

namespace morvink {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `payload` to every listener of `event` in the page.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

class Channel {
 public:
  virtual ~Channel() = default;
  // Queues one message; messages arrive in the order sent. Answers false
  // when the page that made the channel is gone.
  virtual bool send(const json::Value& message) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

// An event sink that drops everything (for tools and tests).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

}  // namespace morvink
