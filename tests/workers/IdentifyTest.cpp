// Identification of one new device: what it is sent, what is learnt, what is logged.
#include <optional>

#include "protocol/DeviceScan.h"
#include "protocol/Exchange.h"
#include "protocol/Identify.h"
#include "protocol/Packet.h"
#include "protocol/WriteResult.h"
#include "tests/support/BenchFixture.h"
#include "tests/support/EngineCaseRunner.h"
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

// The engine's identification cases (tests/support/EngineCases.h) by their one runner, which
// tests/protocol plays over the scripted channel: each with a tracker of its own.
TEST_F(IdentifySlow, LearnsModeVersionsAndIdentifierAndLogsTheRestart) {
  BenchCasePlayer player;
  enginecases::PlayIdentifyCases(player);
}

// The application's commands are bare text: 16 and 17 bytes, no closing zero.
TEST_F(IdentifyTest, TextCommandsGoOutWithoutAClosingZero) {
  const int id = Plug(Driver::Ftdi, std::to_string(kSerial), App);
  DeviceIdentification scan(host);
  DevEntry dev = BenchRecord(dkFtdi, std::to_string(kSerial));
  ASSERT_TRUE(IdentifyDevice(scan, dev));
  std::vector<int64_t> written;
  for (const ztemu::CallRecord& call : ztemu::CallLog(id)) {
    if (call.Function == "FT_Write") written.push_back(call.Bytes);
  }
  EXPECT_EQ(written, (std::vector<int64_t>{14, 16, 17}));
}

// A chip whose latency timer is set long (FtdiLatencyMs up to 255) holds every short answer that
// long: the waits for an answer take it into account, on either FTDI path, so the tracker is
// identified in either mode and its acknowledgements are taken.
TEST_F(IdentifySlow, ALongLatencyTimerDelaysTheAnswersButFailsNoTracker) {
  for (const int latencyMs : {120, 255}) {
    DriverOptions options;
    options.FtdiLatencyMs = latencyMs;
#ifdef _WIN32
    const bool paths[] = {false};  // no libftdi1 stand-in is built for Windows: D2XX alone
#else
    const bool paths[] = {false, true};
#endif
    for (const bool libftdi : paths) {
      const LoadedDriver driver = libftdi ? LoadLibFtdiDriver(options) : LoadD2xxDriver(options);
      ASSERT_TRUE(driver.Present()) << driver.Reason;
      for (const bool boot : {true, false}) {
        SCOPED_TRACE(std::to_string(latencyMs) + " ms, " + (libftdi ? "libftdi1" : "D2XX") +
                     (boot ? ", bootloader" : ", application"));
        ClearBench();
        // A chip at its power-on 16 ms, which the open sets to the configured value.
        const int id = Plug(Driver::Ftdi, std::to_string(kSerial), [boot](ztemu::DeviceConfig& c) {
          c.LatencyMs = 16;
          if (!boot) App(c);
        });
        DeviceIdentification scan(host);
        DevEntry dev({std::to_string(kSerial), kFtdiDevType}, *driver.Table);
        EXPECT_TRUE(IdentifyDevice(scan, dev)) << "error " << scan.ErrorCode;
        EXPECT_EQ(dev.BootMode, boot);
        EXPECT_EQ(ztemu::LatencyMs(id), latencyMs);
        if (!boot) {
          EXPECT_TRUE(dev.NeedReconnect);
          continue;
        }
        // An erase's acknowledgement comes through the same wait.
        DevConnection channel(dev);
        ASSERT_TRUE(DevOpen(channel));
        uint8_t answer[kPacketHeaderBytes];
        int32_t last = 0;
        uint16_t status = 0;
        EXPECT_TRUE(ExchangeWithAttempts(channel, BuildPacket(ERASE_SECTOR_2, 16, 0x10000), false,
                                         answer, last, status));
        EXPECT_EQ(status, 0x80);
      }
    }
  }
}
