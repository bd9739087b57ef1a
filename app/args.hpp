// The command line, read before anything of the application starts.
//
//   --help, -h   the usage on standard output, exit code 0
//   --version    "Morvink VERSION" on standard output, exit code 0
//   other        "morvink: unknown option ARG" and the usage on standard
//                error, exit code 2
// With no argument the application starts; only the first argument is
// looked at.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace morvink::app {

// [main] Answers the exit code when the command line is all there is to do
// (help, version, a wrong argument), after printing to `out` or `err`;
// nothing when the application should start. `args` leaves out the
// program's name.
std::optional<int> handle_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err);

// The usage text: what the program is, the folders it keeps its data in
// (as this environment resolves them) and the settings it reads from the
// environment.
std::string usage_text();

}  // namespace morvink::app
