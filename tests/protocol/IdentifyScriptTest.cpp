// Identification against a scripted channel, without a bench or a thread: what it asks, what it
// learns, and the lines it emits, with what a device sent left in the device's own bytes. The
// cases are the engine's (tests/support/EngineCases.h), which tests/workers runs over the
// emulated bench.
#include <gtest/gtest.h>

#include "ScriptedChannel.h"
#include "protocol/DeviceScan.h"
#include "tests/support/EngineCases.h"
#include "tests/support/RecordingHost.h"

using enginecases::IdentifyCase;

TEST(IdentifyScriptTest, BootloaderApplicationAndDevicesThatFail) {
  for (const IdentifyCase& c : enginecases::IdentifyCases()) {
    if (!c.Device.ScriptPlays()) continue;
    SCOPED_TRACE(c.Name);
    ScriptedChannel channel;
    channel.Play(c.Device);
    DevEntry dev = ScriptedDevice(channel, std::to_string(enginecases::kIdentifySerial));
    RecordingHost events;
    DeviceIdentification scan(events);
    EXPECT_EQ(IdentifyDevice(scan, dev), c.ErrorCode == 0);
    EXPECT_EQ(scan.ErrorCode, c.ErrorCode);
    EXPECT_EQ(dev.BootMode, c.BootMode);
    EXPECT_EQ(enginecases::VersionKey(dev.FwVersion), c.Fw);
    EXPECT_EQ(enginecases::VersionKey(dev.BootVersion), c.Boot);
    EXPECT_EQ(dev.ProcessorId, c.ProcessorId);
    EXPECT_EQ(dev.NeedReconnect, c.NeedReconnect);
    EXPECT_EQ(channel.Sent(), c.Sent);
    EXPECT_EQ(events.Lines(), c.Lines);
    EXPECT_FALSE(channel.IsOpen);
  }
}
