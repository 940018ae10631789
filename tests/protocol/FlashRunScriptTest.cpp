// The flash run's body on the caller's thread against a scripted channel: what it sends, what it
// emits, how it ends and what the flash holds, with the device failing on demand.
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedChannel.h"
#include "protocol/FlashRun.h"
#include "tests/support/EngineCaseRunner.h"
#include "tests/support/RecordingHost.h"

// The engine's flash-run cases (tests/support/EngineCases.h) by their one runner, which
// tests/workers plays over the emulated bench.
TEST(FlashRunScriptTest, SendsEmitsAndEndsAsTheDeviceAnswers) {
  ScriptedCasePlayer player;
  enginecases::PlayFlashRunCases(player);
}

// An image that did not load ends the run with code 1 before anything touches the device.
TEST(FlashRunScriptTest, NoImageMeansNothingTouchesTheDevice) {
  ScriptedChannel channel;
  DevEntry dev = ScriptedDevice(channel);
  AsBootloaderRecord(dev, flashfacts::kCpu256x512);
  for (const auto& image :
       {std::shared_ptr<const FlashImage>(), std::make_shared<const FlashImage>()}) {
    FlashRun run(dev, image);
    RecordingHost events;
    run.Execute(events);
    EXPECT_EQ(run.Result().ResultCode, wrImageLoadFailed);
    EXPECT_TRUE(events.Lines().empty());
    EXPECT_TRUE(channel.Sent().empty());
    EXPECT_EQ(channel.Opens, 0);
  }
}
