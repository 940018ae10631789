// Erase and write with attempts over the channel, against virtual trackers.
#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include "protocol/Exchange.h"
#include "protocol/SectorMap.h"
#include "tests/support/BenchFixture.h"
#include "usb/DevChannel.h"

namespace {

// An acknowledgement as a device would send it.
std::vector<uint8_t> Ack(uint16_t status, uint16_t sector, uint32_t address) {
  return BuildPacket(status, sector, address);
}

struct ExchangeCase {
  const char* Name;
  bool Write;  // a write part (address echo checked) or an erase
  std::function<void(int id)> Arrange;
  bool Done;
  int Requests;          // requests the device received
  int32_t LastResponse;  // -7: left as it was
};
void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.Name;
}

// Answers the first request with `bytes` and lets the tracker answer the rest.
void AnswerFirstWith(int id, std::vector<uint8_t> bytes) {
  auto first = std::make_shared<bool>(true);
  ztemu::SetAnswerHook(
      id, [first, bytes](const ztemu::RequestRecord&) -> std::optional<std::vector<uint8_t>> {
        if (!*first) return std::nullopt;
        *first = false;
        return bytes;
      });
}

const ExchangeCase kCases[] = {
    {"Acknowledged", false, [](int) {}, true, 1, 128},
    {"ThirteenBytesBringTheNextAttempt", false,
     [](int id) {
       std::vector<uint8_t> ack = Ack(STATUS_OK, kSector, kSectorStart);
       ack.pop_back();
       AnswerFirstWith(id, ack);
     },
     true, 2, 128},
    {"EraseEchoOfAnotherSectorFailsAtOnce", false,
     [](int id) { AnswerFirstWith(id, Ack(STATUS_OK, kSector + 1, kSectorStart)); }, false, 1, -7},
    {"EraseEchoOfAnotherAddressIsFine", false,
     [](int id) { AnswerFirstWith(id, Ack(STATUS_OK, kSector, 0)); }, true, 1, 128},
    {"WriteEchoOfAnotherAddressFailsAtOnce", true,
     [](int id) { AnswerFirstWith(id, Ack(STATUS_OK, kSector, kSectorStart + 512)); }, false, 1,
     -7},
    {"ProtectedCountsAsDone", false,
     [](int id) {
       ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.EraseStatus.Default = 131; });
     },
     true, 1, 131},
    {"LockedFailsAndIsKept", false,
     [](int id) {
       ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.EraseStatus.Default = 138; });
     },
     false, 1, 138},
    {"TwoLostAcknowledgementsThenSuccess", false,
     [](int id) { ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.DropAcks = 2; }); }, true, 3,
     128},
    {"ThreeLostAcknowledgementsFail", false,
     [](int id) { ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.DropAcks = 3; }); }, false, 3,
     -7},
};

class Exchange : public BenchTest, public testing::WithParamInterface<ExchangeCase> {};

// Runs on the maker's library, whose 500 ms read time-out keeps the lost-answer cases short;
// the exchange sits above the channel and does not know the library.
TEST_P(Exchange, AttemptsAndEchoChecks) {
  const ExchangeCase& c = GetParam();
  ztemu::DeviceConfig config = BenchDevice(dkQm, "300");
  config.CpuId = flashfacts::kCpu512K;
  const int id = ztemu::Plug(config);
  DevConnection dev("300", 1, BenchTable(dkQm));
  ASSERT_TRUE(DevOpen(dev));

  std::vector<uint8_t> request;
  if (c.Write) {
    // The part must land in an erased sector for the tracker to take it.
    const std::vector<uint8_t> erase = BuildPacket(ERASE_SECTOR_2, kSector, kSectorStart);
    uint8_t answer[kPacketHeaderBytes];
    int32_t last = 0;
    uint16_t status = 0;
    ASSERT_TRUE(ExchangeWithAttempts(dev, erase, false, answer, last, status));
    ztemu::ClearLogs();
    const std::vector<uint8_t> part(kPartBytes, 0x42);
    request = BuildPacket(WRITE_PART_2, kSector, kSectorStart, part.data(), part.size());
  } else {
    request = BuildPacket(ERASE_SECTOR_2, kSector, kSectorStart);
  }
  c.Arrange(id);

  uint8_t answer[kPacketHeaderBytes];
  int32_t lastResponse = -7;
  uint16_t status = 0;
  EXPECT_EQ(ExchangeWithAttempts(dev, request, c.Write, answer, lastResponse, status), c.Done);
  EXPECT_EQ(ztemu::Requests(id).size(), static_cast<size_t>(c.Requests));
  EXPECT_EQ(lastResponse, c.LastResponse);
  EXPECT_EQ(status, c.LastResponse == -7 ? 0 : c.LastResponse);
  DevClose(dev);
}

INSTANTIATE_TEST_SUITE_P(Cases, Exchange, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Erases and writes one whole sector of each size through each library, then compares the
// device's whole flash with what it should hold.
struct SectorCase {
  uint32_t Cpu;
  int Sector;
  uint16_t Size;
  uint32_t Start;  // the sector's address, from the processor's data sheet
};
void PrintTo(const SectorCase& c, std::ostream* os) {
  *os << "cpu " << std::hex << c.Cpu << std::dec << " sector " << c.Sector;
}

class FlashSector : public BenchTest,
                    public testing::WithParamInterface<std::tuple<DriverKind, SectorCase>> {};

TEST_P(FlashSector, FlashReadsBackByteForByte) {
  const auto [driver, sc] = GetParam();
  const DeviceProfile* profile = FindDeviceProfile(sc.Cpu);
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(profile->SecondCommandSet);
  const Sector sector{sc.Start, sc.Size};
  EXPECT_EQ(profile->Map->Sectors[sc.Sector].Start, sc.Start);
  EXPECT_EQ(profile->Map->Sectors[sc.Sector].Size, sc.Size);

  ztemu::DeviceConfig config = BenchDevice(driver, "4242");
  config.CpuId = sc.Cpu;
  const int id = ztemu::Plug(config);
  DevConnection dev("4242", driver == dkFtdi ? kFtdiDevType : uint16_t{1}, BenchTable(driver));
  ASSERT_TRUE(DevOpen(dev));

  std::mt19937 random(sc.Cpu ^ sector.Start);
  std::vector<uint8_t> data(sector.Size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());

  uint8_t answer[kPacketHeaderBytes];
  int32_t last = 0;
  uint16_t status = 0;
  const uint16_t index = static_cast<uint16_t>(sc.Sector);
  ASSERT_TRUE(ExchangeWithAttempts(dev, BuildPacket(ERASE_SECTOR_2, index, sector.Start), false,
                                   answer, last, status));
  for (uint32_t offset = 0; offset < sector.Size; offset += kPartBytes) {
    const std::vector<uint8_t> request =
        BuildPacket(WRITE_PART_2, index, sector.Start + offset, data.data() + offset, kPartBytes);
    ASSERT_TRUE(ExchangeWithAttempts(dev, request, true, answer, last, status)) << offset;
    ASSERT_EQ(status, STATUS_OK);
  }
  DevClose(dev);

  const std::vector<uint8_t> flash = ztemu::ReadFlash(id);
  const uint32_t base = ztemu::FlashBase(id);
  ASSERT_GE(sector.Start, base);
  ASSERT_LE(sector.Start - base + sector.Size, flash.size());
  std::vector<uint8_t> expected(flash.size(), 0xFF);
  std::copy(data.begin(), data.end(), expected.begin() + (sector.Start - base));
  EXPECT_TRUE(flash == expected);
  EXPECT_EQ(ztemu::Breaches(id), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FlashSector,
    testing::Combine(testing::Values(dkFtdi, dkQm),
                     testing::Values(SectorCase{flashfacts::kCpu256x512, 3, 512, 0x4A00},
                                     SectorCase{flashfacts::kCpu512K, 10, 4096, 0xA000},
                                     SectorCase{flashfacts::kCpu512K, 16, 32768, 0x10000})),
    [](const auto& info) {
      return DriverName(std::get<0>(info.param)) + std::to_string(std::get<1>(info.param).Size);
    });

}  // namespace

// A chip holds a short acknowledgement until its latency timer runs out: at its power-on 16 ms
// every part of a flash would wait that long. The D2XX path sets the timer down at every open,
// unless the settings name another value, which it then sets instead.
TEST_F(BenchTest, OnA16MsChipD2xxWritesPartsFastUnlessTheSettingsAsk16) {
  constexpr int kChipLatencyMs = 16;
  constexpr int kSector = 16;            // 32 KiB: 64 parts
  const Sector sector{0x10000, 0x8000};  // sector 16 of the 512 KiB map
  struct Run {
    int LatencySet = 0;  // the chip's timer after the open
    double PartMs = 0;   // mean time of one part's exchange
  };
  const auto flashSector = [&](int configuredMs) {
    Run run;
    ztemu::Reset();
    ztemu::DeviceConfig config = BenchDevice(dkFtdi, "1601");
    config.LatencyMs = kChipLatencyMs;
    ztemu::Plug(config);
    DriverOptions options;
    options.FtdiLatencyMs = configuredMs;
    const LoadedDriver d2xx = LoadD2xxDriver(options);
    EXPECT_TRUE(d2xx.Present()) << d2xx.Reason;
    if (!d2xx.Present()) return run;
    DevConnection dev("1601", kFtdiDevType, d2xx.Table.get());
    EXPECT_TRUE(DevOpen(dev));
    run.LatencySet = ztemu::LatencyMs(ztemu::FindDevice(ztemu::Driver::Ftdi, "1601"));
    uint8_t answer[kPacketHeaderBytes];
    int32_t last = 0;
    uint16_t status = 0;
    EXPECT_TRUE(ExchangeWithAttempts(dev, BuildPacket(ERASE_SECTOR_2, kSector, sector.Start), false,
                                     answer, last, status));
    const std::vector<uint8_t> part(kPartBytes, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t offset = 0; offset < sector.Size; offset += kPartBytes) {
      const std::vector<uint8_t> request =
          BuildPacket(WRITE_PART_2, kSector, sector.Start + offset, part.data(), kPartBytes);
      EXPECT_TRUE(ExchangeWithAttempts(dev, request, true, answer, last, status)) << offset;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    run.PartMs = took.count() / (sector.Size / kPartBytes);
    DevClose(dev);
    return run;
  };

  // A loaded machine slows every part of both runs alike, so the default's parts are compared
  // with the 16 ms parts of the run beside them rather than with a fixed figure. A chip left at
  // 16 ms keeps every part on its 16 ms grid, loaded or not, and fails every attempt; one
  // attempt that shows the fast parts is enough, since load never makes a part faster.
  constexpr int kAttempts = 3;
  constexpr double kFastShare = 0.8;
  Run byDefault, asked16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    byDefault = flashSector(0);
    asked16 = flashSector(kChipLatencyMs);
    ASSERT_EQ(byDefault.LatencySet, kFtdiLatencyMs);
    ASSERT_EQ(asked16.LatencySet, kChipLatencyMs);
    // At 16 ms the chip sends one acknowledgement per 16 ms at most, so a part takes at least
    // about that long on any machine.
    EXPECT_GE(asked16.PartMs, kChipLatencyMs - 1);
    if (byDefault.PartMs < kFastShare * asked16.PartMs) break;
  }
  // At 2 ms a part takes the tracker's own write time and a little more.
  EXPECT_LT(byDefault.PartMs, kFastShare * asked16.PartMs)
      << "part " << byDefault.PartMs << " ms by default, " << asked16.PartMs << " ms at 16 ms";
  RecordProperty("part_ms_default", std::to_string(byDefault.PartMs));
  RecordProperty("part_ms_latency16", std::to_string(asked16.PartMs));
}
