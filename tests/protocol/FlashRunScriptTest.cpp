// The flash run's body on the caller's thread against a scripted channel: what it sends, what it
// emits and how it ends, with the device failing on demand. The cases are the engine's
// (tests/support/EngineCases.h), which tests/workers runs over the emulated bench.
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedChannel.h"
#include "protocol/FlashRun.h"
#include "tests/support/EngineCases.h"
#include "tests/support/RecordingHost.h"

using enginecases::FlashRunCase;

TEST(FlashRunScriptTest, SendsEmitsAndEndsAsTheDeviceAnswers) {
  for (const FlashRunCase& c : enginecases::FlashRunCases()) {
    if (!c.Device.ScriptPlays()) continue;
    SCOPED_TRACE(c.Name);
    ScriptedChannel channel;
    channel.Play(c.Device);
    DevEntry dev = ScriptedDevice(channel, std::to_string(enginecases::kRunSerial));
    AsBootloaderRecord(dev, c.ProcessorId, c.DeviceFirmware);
    RecordingHost events;
    events.Image = c.ImageFile;
    events.StartApp = c.StartApp;
    std::unique_ptr<FlashRun> run = events.NewRun(dev);
    if (c.StopFirst) run->RequestStop();
    events.Run(*run);

    EXPECT_EQ(channel.Sent(), c.Sent);
    const std::vector<std::string> lines = events.Lines();
    if (c.WholeLog) {
      EXPECT_EQ(lines, c.Lines);
    } else {
      ASSERT_GE(lines.size(), c.Lines.size());
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.Lines.size()),
                                         lines.end()),
                c.Lines);
    }
    EXPECT_EQ(events.Loads(), 1);
    EXPECT_EQ(channel.Opens > 0, c.Opens) << "only a run that got as far as the device opens it";
    EXPECT_FALSE(channel.IsOpen) << "the device is closed at the end";
    EXPECT_TRUE(events.EndedLast(run.get())) << "the run's end is its last event";
    const std::optional<RunResult> ended = events.EndOf(run.get());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->ResultCode, c.Result);
    EXPECT_EQ(ended->LastResponse, c.LastResponse);
    if (c.TotalParts) {
      EXPECT_EQ(ended->TotalParts, *c.TotalParts);
    }
    if (c.Result != wrImageLoadFailed) {
      EXPECT_EQ(ended->ImageVersion.Number, 920);
    }
    if (c.Result == wrOk && c.TotalParts) {
      EXPECT_EQ(ended->DoneParts, *c.TotalParts);
    }
    if (!c.Progress.empty()) {
      EXPECT_EQ(events.Progress(dev.Serial), c.Progress);
    }
  }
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
