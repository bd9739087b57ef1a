// The command table and its dispatcher.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "platform/core/args.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::app {

enum class Runs { Main, Task };

using Resolve = std::function<void(bool ok, json::Value value)>;
// Decodes the arguments from the payload and runs the body.
using Body = std::function<Result<json::Value>(AppHandle&, const args::Payload&)>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// The 62 commands in table order.
const std::vector<Command>& command_table();
// The command with exactly this name (byte for byte), or nullptr.
const Command* find_command(std::string_view name);

// Takes one call. Answers false, without touching `resolve`, for a name
// outside the table; otherwise answers the call once through `resolve`
// (inline for main-thread commands, from a task for the others).
bool dispatch(AppHandle& app, const std::string& name, json::Value args, bool raw_bytes, Resolve resolve);

}  // namespace morvink::app
