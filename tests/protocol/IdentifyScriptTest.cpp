// Identification against a scripted channel, without a bench or a thread: what it asks, what it
// learns, and the lines it emits, with what a device sent left in the device's own bytes.
#include <gtest/gtest.h>

#include "ScriptedChannel.h"
#include "tests/support/EngineCaseRunner.h"

// The engine's identification cases (tests/support/EngineCases.h) by their one runner, which
// tests/workers plays over the emulated bench.
TEST(IdentifyScriptTest, BootloaderApplicationAndDevicesThatFail) {
  ScriptedCasePlayer player;
  enginecases::PlayIdentifyCases(player);
}
