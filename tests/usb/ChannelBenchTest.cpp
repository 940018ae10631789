// The device channel through the emulated libraries.
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>

#include "BenchFixture.h"
#include "usb/Tick.h"

namespace {

using Clock = std::chrono::steady_clock;

class Channel : public BenchTest, public testing::WithParamInterface<TDriverKind> {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    if (HasFatalFailure()) return;
    id_ = ztemu::Plug(BenchDevice(GetParam(), "5500250"));
  }
  void TearDown() override { DevClose(dev_); }

  const char* WriteFunction() const { return GetParam() == dkFtdi ? "FT_Write" : "QM_Write"; }
  const char* CloseFunction() const { return GetParam() == dkFtdi ? "FT_Close" : "QM_CloseDevice"; }

  int id_ = -1;
  TDevEntry dev_{"5500250", GetParam() == dkFtdi ? kFtdiDevType : uint16_t{1}, GetParam()};
};

TEST_P(Channel, OpensBySerialTextAsListedAndSetsTheTimeouts) {
  // Leading zeros and letters are part of the name the library knows the device by; the
  // number (777, or -1 for a text that is no number) is only the record's identity. Devices
  // that the number would name instead are there too, and must stay closed.
  const bool ftdi = GetParam() == dkFtdi;
  for (const char* text : {"00777", "FT12AB"}) {
    SCOPED_TRACE(text);
    const int decoy = ztemu::Plug(BenchDevice(GetParam(), std::to_string(SerialFromText(text))));
    const int listed = ztemu::Plug(BenchDevice(GetParam(), text));
    TDevEntry dev(text, dev_.DevType, GetParam());
    ASSERT_TRUE(DevOpen(dev));
    EXPECT_TRUE(ztemu::IsOpen(listed));
    EXPECT_FALSE(ztemu::IsOpen(decoy));
    const auto opens = CallsOf(listed, ftdi ? "FT_OpenEx" : "QM_OpenDevice");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].Text, text);
    const auto timeouts = CallsOf(listed, ftdi ? "FT_SetTimeouts" : "QM_SetTimeouts");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].Args, (std::vector<int64_t>{ftdi ? 1000 : 500, 200}));
    DevClose(dev);
  }
}

TEST_P(Channel, OpenFailsForAnAbsentOrRefusingDevice) {
  TDevEntry absent("999", dev_.DevType, GetParam());
  EXPECT_FALSE(DevOpen(absent));
  EXPECT_EQ(absent.Handle, nullptr);
  ztemu::Configure(id_, [](ztemu::DeviceConfig& c) { c.openFails = true; });
  EXPECT_FALSE(DevOpen(dev_));
}

TEST_P(Channel, WritesPiecesOf64BytesOneMillisecondApart) {
  ASSERT_TRUE(DevOpen(dev_));
  const std::vector<uint8_t> data(65, 0x3C);
  ASSERT_TRUE(DevWrite(dev_, data.data(), 0));  // nothing to send, no call
  ASSERT_TRUE(DevWrite(dev_, data.data(), 65));
  const auto writes = CallsOf(id_, WriteFunction());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Args.at(0), 64);
  EXPECT_EQ(writes[1].Args.at(0), 1);
  EXPECT_GE(writes[1].TimeUs - writes[0].TimeUs, 1000u);
}

TEST_P(Channel, ShortPieceFailsTheWriteAndTheRestIsNotSent) {
  ASSERT_TRUE(DevOpen(dev_));
  ztemu::SetWriteCap(id_, 63);
  const std::vector<uint8_t> data(65, 0x3C);
  EXPECT_FALSE(DevWrite(dev_, data.data(), 65));
  EXPECT_EQ(CallsOf(id_, WriteFunction()).size(), 1u);
}

TEST_P(Channel, WriteOnAClosedRecordFailsWithoutACall) {
  const uint8_t byte = 1;
  EXPECT_TRUE(DevWrite(dev_, &byte, 0));
  EXPECT_FALSE(DevWrite(dev_, &byte, 1));
  EXPECT_TRUE(CallsOf(id_, WriteFunction()).empty());
}

TEST_P(Channel, ReadTakesAtMostTheCapacityAndLeavesTheRestQueued) {
  ASSERT_TRUE(DevOpen(dev_));
  std::vector<uint8_t> sent(300);
  std::iota(sent.begin(), sent.end(), uint8_t{0});
  ztemu::QueueAnswer(id_, sent);
  uint8_t buffer[100];
  ASSERT_EQ(DevRead(dev_, buffer, sizeof(buffer), 100), 100);
  EXPECT_EQ(ztemu::QueuedBytes(id_), 200u);
  EXPECT_EQ(std::memcmp(buffer, sent.data(), 100), 0);
  ASSERT_EQ(DevRead(dev_, buffer, sizeof(buffer), 100), 100);
  EXPECT_EQ(std::memcmp(buffer, sent.data() + 100, 100), 0);
}

TEST_P(Channel, ReadClearsTheBufferOnlyOnAnOpenVendorRecord) {
  uint8_t buffer[32];
  std::memset(buffer, 0x77, sizeof(buffer));
  EXPECT_EQ(DevRead(dev_, buffer, sizeof(buffer), 10), 0);
  EXPECT_EQ(buffer[0], 0x77);
  EXPECT_EQ(buffer[31], 0x77);

  ASSERT_TRUE(DevOpen(dev_));
  EXPECT_EQ(DevRead(dev_, buffer, sizeof(buffer), 10), 0);
  // The vendor path zeroes the whole buffer first; the maker's read leaves it as it was.
  const uint8_t expected = GetParam() == dkFtdi ? 0x00 : 0x77;
  for (uint8_t b : buffer) ASSERT_EQ(b, expected);
}

TEST_P(Channel, CloseTwiceCallsTheLibraryOnce) {
  ASSERT_TRUE(DevOpen(dev_));
  DevClose(dev_);
  DevClose(dev_);
  EXPECT_EQ(dev_.Handle, nullptr);
  EXPECT_FALSE(ztemu::IsOpen(id_));
  EXPECT_EQ(CallsOf(id_, CloseFunction()).size(), 1u);
  if (GetParam() == dkFtdi) {
    EXPECT_EQ(CallsOf(id_, "FT_ResetDevice").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Channel, testing::Values(dkFtdi, dkQm),
                         [](const auto& info) { return DriverName(info.param); });

// How long a read waits when nothing comes: the caller's time-out for the vendor library, the
// maker's library's own 500 ms whatever the caller passes. Told apart by lower bounds where a
// loaded machine could stretch a wait: the vendor's case waits longer than 500 ms, and the
// maker's case with a long time-out is bounded by half of it.
constexpr int kNeverMs = 30000;
struct WaitCase {
  TDriverKind Driver;
  uint32_t TimeoutMs;
  int MinMs;
  int MaxMs;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << DriverName(c.Driver) << " " << c.TimeoutMs << " ms";
}

class ReadWait : public BenchTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(ReadWait, WaitsAsTheLibraryDecides) {
  const WaitCase& c = GetParam();
  ztemu::Plug(BenchDevice(c.Driver, "77"));
  TDevEntry dev("77", c.Driver == dkFtdi ? kFtdiDevType : uint16_t{1}, c.Driver);
  ASSERT_TRUE(DevOpen(dev));
  uint8_t buffer[16];
  const auto start = Clock::now();
  EXPECT_EQ(DevRead(dev, buffer, sizeof(buffer), c.TimeoutMs), 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, c.MinMs);
  EXPECT_LT(ms, c.MaxMs);
  DevClose(dev);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ReadWait,
                         testing::Values(WaitCase{dkFtdi, 700, 700, kNeverMs},
                                         WaitCase{dkQm, 0, 480, kNeverMs},
                                         WaitCase{dkQm, 2 * kNeverMs, 480, kNeverMs}),
                         [](const auto& info) {
                           return DriverName(info.param.Driver) +
                                  std::to_string(info.param.TimeoutMs);
                         });

// The tick count wraps every 49.7 days; a read that starts just before the wrap still waits
// its whole time-out.
TEST_F(BenchTest, VendorReadWaitsAcrossTheTickWrap) {
  ztemu::Plug(BenchDevice(dkFtdi, "78"));
  TDevEntry dev("78", kFtdiDevType, dkFtdi);
  ASSERT_TRUE(DevOpen(dev));
  SetTickCountOffset(0);
  SetTickCountOffset(0u - 50u - GetTickCount32());
  uint8_t buffer[16];
  const auto start = Clock::now();
  EXPECT_EQ(DevRead(dev, buffer, sizeof(buffer), 200), 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  SetTickCountOffset(0);
  EXPECT_GE(ms, 200);
  DevClose(dev);
}

}  // namespace
