// Rows of the command table as each module exports them.
//
// A module lists its commands next to their bodies: the name the interface
// calls, where the body runs (inline on the main thread, or as a task on the
// runtime) and the body, which decodes its arguments from the payload. The
// body gets the module's own context, which carries just the state its
// bodies need; the application builds that context from its handle and
// assembles every module's rows into one table (app/dispatch.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/args.hpp"
#include "platform/core/ipc.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink {

// Main: [main] inline, for bodies that only touch memory or start a thread
// of their own. Task: a task on the runtime, for the database, the disk,
// the network or an output device.
enum class Runs { Main, Task };

template <class Context>
struct CommandRow {
  std::string_view name;
  Runs runs;
  Result<json::Value> (*body)(Context&, const args::Payload&);
};

template <class Context>
using CommandRows = std::vector<CommandRow<Context>>;

// The error of a body whose managed state the application did not hand over.
inline Err state_not_managed(std::string_view state, const args::Payload& p) {
  return Err("state `" + std::string(state) + "` is not managed for command `" + p.command() + "`");
}

// A decoder of a JSON array whose elements `elem` decodes.
template <class F>
auto list_of(F elem) {
  return [elem](const json::Value& v) { return args::to_list(v, elem); };
}

// A body's answer for a step that returns nothing: null, or its error.
inline Result<json::Value> null_or_error(const Status& s) {
  if (!s) return Err(s.error());
  return json::Value();
}

// The shell's look-up of a channel reference in a payload: null when the
// value names no channel.
using ChannelLookup = std::function<ChannelPtr(const json::Value&)>;

// A decoder of a channel argument through `lookup`.
inline auto channel_arg(const ChannelLookup& lookup) {
  return [&lookup](const json::Value& v) -> Result<ChannelPtr> {
    ChannelPtr ch = lookup ? lookup(v) : nullptr;
    if (!ch) return Err("invalid type: " + json::describe(v) + ", expected a channel reference");
    return ch;
  };
}

}  // namespace morvink

// Runs a decode step inside a command body: on failure the body answers its
// error, otherwise `var` holds the value.
#define MORVINK_TRY(var, expr)               \
  auto var##_r = (expr);                     \
  if (!var##_r) return Err(var##_r.error()); \
  [[maybe_unused]] auto var = std::move(var##_r).value()
