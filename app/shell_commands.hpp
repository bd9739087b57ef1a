// The shell's own small commands: log, notifications, links, self-test
// output, and the switches of the background jobs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/core/commands.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace morvink::app {

json::Value app_log(AppHandle& app, const std::string& line);
Result<json::Value> notify(AppHandle& app, const std::string& title, const std::string& body);
Result<json::Value> open_in_browser(AppHandle& app, const std::string& url);
json::Value selftest_log(AppHandle& app, const std::string& line);
json::Value selftest_report(AppHandle& app, const std::string& report);

// Every page load that starts puts the engine and the MIDI inputs back to
// idle; a finished load changes nothing.
void reset_on_page_load(AppHandle& app, const std::string& url, bool started);

// The rows of the shell's commands (log, statistics, notifications, links,
// self-test, update check, menu, storage), in table order.
const CommandRows<AppHandle>& shell_commands();

json::Value stems_models();
json::Value stems_cancel(AppHandle& app, uint64_t deck);
json::Value stems_pause(AppHandle& app, uint64_t deck, bool paused);

}  // namespace morvink::app
