// What the system port layer leaves on standard error when there is no MIDI
// system to reach: the ALSA sequencer, RtMidi and JACK would each print
// their complaints there on their own, while only the application's log
// lines (behind a library's prefix) may reach it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/midi/ports.hpp"
#include "platform/testing/stderr_capture.hpp"

using namespace morvink;
using namespace morvink::midi_port;

namespace {

TEST(PortsLog, NoMidiSystemLeavesOnlyLogLines) {
  // No JACK server by this name; the ALSA sequencer is there or not (a
  // machine without sound cards has none).
  ::setenv("JACK_DEFAULT_SERVER", "morvink-no-such-server", 1);
  morvink::testing::StderrCapture cap;
  PortLayer& ports = system_ports();
  for (Direction d : {Direction::Input, Direction::Output}) {
    for (const auto& name : ports.port_names(d)) EXPECT_TRUE(name.has_value());
  }
  auto in = ports.open_input(0, "no-such-port", "morvink-in", [](auto) {});
  auto out = ports.open_output(0, "no-such-port", "morvink-out");
  const std::vector<std::string> lines = cap.take();
  EXPECT_FALSE(in);
  EXPECT_FALSE(out);
  const std::regex logged(R"(\[(alsa|jack|rtmidi)\] \S.*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, logged)) << "raw on standard error: \"" << l << '"';
}

}  // namespace
