// The command table and its dispatcher.
//
// Each module exports the rows of its commands next to their bodies; the
// table assembles them in its fixed order and is checked once, at start-up
// (check_command_table) and in a test.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "platform/core/args.hpp"
#include "platform/core/commands.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::app {

using Resolve = std::function<void(bool ok, json::Value value)>;
// Decodes the arguments from the payload and runs the body.
using Body = std::function<Result<json::Value>(AppHandle&, const args::Payload&)>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Every command in table order.
const std::vector<Command>& command_table();
// The command with exactly this name (byte for byte), or nullptr.
const Command* find_command(std::string_view name);

// The number of commands run inline and as tasks.
struct CommandCounts {
  size_t main = 0;
  size_t task = 0;
};
// What the table must hold: the counts of the rows every module exports,
// taken from the rows themselves.
CommandCounts module_command_counts();

// The table's shape: the modules' count of each kind, no name twice, every
// name of the command alphabet (lower-case words joined by "_"). Answers the
// first fault found.
Status check_command_table(const std::vector<Command>& table);

// Takes one call. Answers false, without touching `resolve`, for a name
// outside the table; otherwise answers the call once through `resolve`
// (inline for main-thread commands, from a task for the others).
bool dispatch(AppHandle& app, const std::string& name, json::Value args, bool raw_bytes, Resolve resolve);

// The shell's channel look-up for command arguments (none without a desktop).
ChannelLookup channel_lookup(AppHandle& app);

// The answer of a command whose subsystem this build does not have yet.
Result<json::Value> unavailable(std::string_view what);

}  // namespace morvink::app
