/*
 * Lets the command-line handler answer first and exits with its code; without a code the
 * application runs.
 */
#include <iostream>
#include <span>

#include "app/args.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
  // Leaves out the program name; an argc of 0 gives an empty span, not a huge wrapped size.
  const std::span<const char* const> args(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0));
  if (auto code = morvink::app::handle_command_line(args, std::cout, std::cerr)) return *code;
  return morvink::app::run();
}
