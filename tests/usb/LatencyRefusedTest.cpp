// A chip whose library refuses the latency timer the program asks for: the tracker is used as it
// is, on either FTDI path, with the program's own value and with one from the settings.
#include <algorithm>
#include <vector>

#include "protocol/Exchange.h"
#include "tests/support/BenchFixture.h"
#include "usb/DevChannel.h"

namespace {

constexpr uint8_t kChipLatencyMs = 16;  // the chip's power-on value, which it keeps
constexpr uint32_t kSectorBytes = 0x1000;

struct RefusalCase {
  const char* Name;
  bool LibFtdi;           // the libftdi1 path, else D2XX
  int ConfiguredMs;       // FtdiLatencyMs of the settings (0: none)
  const char* Setter;     // the library call that refuses
  int64_t RefusalStatus;  // what it returns
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.Name;
}

class LatencyRefused : public BenchTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(LatencyRefused, TheTrackerIsOpenedAndFlashedAtTheChipsOwnTimer) {
  const RefusalCase c = GetParam();
  ztemu::DeviceConfig config = BenchDevice(dkFtdi, "1701");
  config.LatencyMs = kChipLatencyMs;
  const int id = ztemu::Plug(config);
  ztemu::SetCallFailure(c.Setter, c.RefusalStatus);
  DriverOptions options;
  options.FtdiLatencyMs = c.ConfiguredMs;
  const LoadedDriver driver = c.LibFtdi ? LoadLibFtdiDriver(options) : LoadD2xxDriver(options);
  ASSERT_TRUE(driver.Present()) << driver.Reason;
  DevConnection dev("1701", kFtdiDevType, driver.Table.get());

  ASSERT_TRUE(DevOpen(dev)) << "a refused latency timer must not cost the tracker";
  // A refused call names no device in the bench's log.
  EXPECT_FALSE(CallsOf(-1, c.Setter).empty()) << "the program did not ask for its timer";
  EXPECT_EQ(ztemu::LatencyMs(id), kChipLatencyMs);

  // Usable: a whole sector erased, written part by part and read back.
  std::vector<uint8_t> data(kSectorBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 3);
  uint8_t answer[kPacketHeaderBytes];
  int32_t last = 0;
  uint16_t status = 0;
  ASSERT_TRUE(ExchangeWithAttempts(dev, BuildPacket(ERASE_SECTOR_2, kSector, kSectorStart), false,
                                   answer, last, status));
  EXPECT_EQ(status, STATUS_OK);
  for (uint32_t offset = 0; offset < kSectorBytes; offset += kPartBytes) {
    const std::vector<uint8_t> request =
        BuildPacket(WRITE_PART_2, kSector, kSectorStart + offset, data.data() + offset, kPartBytes);
    ASSERT_TRUE(ExchangeWithAttempts(dev, request, true, answer, last, status)) << offset;
    EXPECT_EQ(status, STATUS_OK) << offset;
  }
  DevClose(dev);
  ztemu::SetCallFailure(c.Setter, 0);

  const std::vector<uint8_t> flash = ztemu::ReadFlash(id);
  ASSERT_GE(flash.size(), kSectorStart + kSectorBytes);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + kSectorStart));
  EXPECT_EQ(ztemu::Breaches(id), 0);
}

constexpr int64_t kFtIoError = 4;  // FT_IO_ERROR

INSTANTIATE_TEST_SUITE_P(
    Paths, LatencyRefused,
    testing::Values(RefusalCase{"D2xxDefault", false, 0, "FT_SetLatencyTimer", kFtIoError},
                    RefusalCase{"D2xxConfigured", false, 7, "FT_SetLatencyTimer", kFtIoError},
                    RefusalCase{"LibFtdiDefault", true, 0, "ftdi_set_latency_timer", -2},
                    RefusalCase{"LibFtdiConfigured", true, 7, "ftdi_set_latency_timer", -2}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
