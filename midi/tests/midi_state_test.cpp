#include "midi/midi_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace morvink;
using namespace morvink::midi;

TEST(MidiState, PageLoadClosesInputsAndDesksButKeepsOutputs) {
  MidiState st;
  int closed_inputs = 0, closed_outputs = 0;
  ListenedInput in;
  auto stop = in.stop;
  in.close = [&] { ++closed_inputs; };
  (**st.inputs.lock())["pads#1"] = in;
  (**st.outputs.lock())["pads#1"] = OpenOutput{[&] { ++closed_outputs; }};
  (**st.desks.lock())["pads#1"] = nullptr;

  close_midi(st);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(closed_inputs, 1);
  EXPECT_TRUE((**st.inputs.lock()).empty());
  EXPECT_TRUE((**st.desks.lock()).empty());
  EXPECT_EQ((**st.outputs.lock()).size(), 1u);
  EXPECT_EQ(closed_outputs, 0);
}

TEST(MidiState, PoisonedInputLockLeavesItsMapAndStillForgetsDesks) {
  MidiState st;
  (**st.inputs.lock())["a#1"] = ListenedInput{};
  (**st.desks.lock())["a#1"] = nullptr;
  st.inputs.set_poisoned(true);
  close_midi(st);
  st.inputs.set_poisoned(false);
  EXPECT_EQ((**st.inputs.lock()).size(), 1u);
  EXPECT_TRUE((**st.desks.lock()).empty());
}
