// Identification of one new device: what it is sent, what is learnt, what is logged.
#include <optional>

#include "BenchFixture.h"
#include "protocol/DeviceScan.h"
#include "protocol/Identify.h"
#include "protocol/WriteResult.h"
#include "usb/DevChannel.h"

using ztemu::Driver;

namespace {

constexpr int32_t kSerial = enginecases::kIdentifySerial;

void App(ztemu::DeviceConfig& c) {
  c.BootMode = false;
}

}  // namespace

class IdentifyTest : public BenchTest {};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class IdentifySlow : public IdentifyTest {};

// The engine's cases of identification (tests/support/EngineCases.h), each with a tracker of
// its own.
TEST_F(IdentifySlow, LearnsModeVersionsAndIdentifierAndLogsTheRestart) {
  const std::string serial = std::to_string(kSerial);
  for (const enginecases::IdentifyCase& c : enginecases::IdentifyCases()) {
    if (!c.Device.BenchPlays()) continue;
    SCOPED_TRACE(c.Name);
    ClearBench();
    const int id = Plug(c.Device, serial);
    RecordingHost local;
    DeviceIdentification scan(local);
    DevEntry dev = Record(c.Device, serial);

    EXPECT_EQ(IdentifyDevice(scan, dev), c.ErrorCode == 0);
    EXPECT_EQ(scan.ErrorCode, c.ErrorCode);
    EXPECT_EQ(dev.BootMode, c.BootMode);
    EXPECT_EQ(enginecases::VersionKey(dev.FwVersion), c.Fw);
    EXPECT_EQ(enginecases::VersionKey(dev.BootVersion), c.Boot);
    EXPECT_EQ(dev.ProcessorId, c.ProcessorId);
    EXPECT_EQ(dev.NeedReconnect, c.NeedReconnect);
    EXPECT_EQ(local.Lines(), c.Lines);
    EXPECT_EQ(Sent(id), c.Sent);
    EXPECT_FALSE(ztemu::IsOpen(id));
  }
}

// The application's commands are bare text: 16 and 17 bytes, no closing zero.
TEST_F(IdentifyTest, TextCommandsGoOutWithoutAClosingZero) {
  const int id = Plug(Driver::Ftdi, std::to_string(kSerial), App);
  DeviceIdentification scan(host);
  DevEntry dev(std::to_string(kSerial), kFtdiDevType, dkFtdi, BenchTable(dkFtdi));
  ASSERT_TRUE(IdentifyDevice(scan, dev));
  std::vector<int64_t> written;
  for (const ztemu::CallRecord& call : ztemu::CallLog(id)) {
    if (call.Function == "FT_Write") written.push_back(call.Bytes);
  }
  EXPECT_EQ(written, (std::vector<int64_t>{14, 16, 17}));
}
