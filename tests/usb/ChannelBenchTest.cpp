// The device channel through the emulated libraries.
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>

#include "tests/support/BenchFixture.h"
#include "usb/DevChannel.h"
#include "usb/DevEntry.h"
#include "usb/DriverOptions.h"
#include "usb/Tick.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each driver path, FTDI trackers through either FTDI library: one table of cases runs against
// all three, so the two FTDI paths cannot drift apart.
struct PathNames {
  DriverPath Path;
  const char* Name;
  const char* Open;
  const char* Write;
  const char* Close;
  const char* Reset;  // called before the close; nullptr when the path has none
};
constexpr PathNames kPaths[] = {
    {DriverPath::D2xx, "D2xx", "FT_OpenEx", "FT_Write", "FT_Close", "FT_ResetDevice"},
    {DriverPath::LibFtdi, "LibFtdi", "ftdi_usb_open_dev", "ftdi_write_data", "ftdi_usb_close",
     "ftdi_usb_reset"},
    {DriverPath::Qm, "Qm", "QM_OpenDevice", "QM_Write", "QM_CloseDevice", nullptr},
};
const PathNames& Names(DriverPath path) {
  for (const PathNames& names : kPaths) {
    if (names.Path == path) return names;
  }
  return kPaths[0];
}

DriverKind KindOf(DriverPath path) {
  return path == DriverPath::Qm ? dkQm : dkFtdi;
}

// The table of a path. The program serves FTDI trackers through one path at a time; the tests
// load the libftdi1 path beside the D2XX one, both from the emulated bench.
const DriverTable* TableOf(DriverPath path) {
  if (path != DriverPath::LibFtdi) return BenchTable(KindOf(path));
  static const LoadedDriver libFtdi = LoadLibFtdiDriver({});
  return libFtdi.Table.get();
}

// A connection to a device of the path, as its list names it.
std::unique_ptr<DevConnection> Connection(DriverPath path, const std::string& serialText) {
  return std::make_unique<DevConnection>(
      serialText, KindOf(path) == dkFtdi ? kFtdiDevType : uint16_t{1}, TableOf(path));
}

class Channel : public BenchTest, public testing::WithParamInterface<DriverPath> {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(TableOf(GetParam()), nullptr) << "libftdi1.so.2 not found";
    id_ = ztemu::Plug(BenchDevice(Kind(), "5500250"));
  }
  void TearDown() override { DevClose(dev_); }

  DriverKind Kind() const { return KindOf(GetParam()); }
  const PathNames& Calls() const { return Names(GetParam()); }
  bool Ftdi() const { return Kind() == dkFtdi; }

  int id_ = -1;
  std::unique_ptr<DevConnection> connection_ = Connection(GetParam(), "5500250");
  DevConnection& dev_ = *connection_;
};

TEST_P(Channel, OpensBySerialTextAsListedAndSetsTheTimeouts) {
  // Leading zeros and letters are part of the name the library knows the device by; the
  // number (777, or -1 for a text that is no number) is only the record's identity. Devices
  // that the number would name instead are there too, and must stay closed.
  for (const char* text : {"00777", "FT12AB"}) {
    SCOPED_TRACE(text);
    const int decoy = ztemu::Plug(BenchDevice(Kind(), std::to_string(SerialFromText(text))));
    const int listed = ztemu::Plug(BenchDevice(Kind(), text));
    const auto dev = Connection(GetParam(), text);
    ASSERT_TRUE(DevOpen(*dev));
    EXPECT_TRUE(ztemu::IsOpen(listed));
    EXPECT_FALSE(ztemu::IsOpen(decoy));
    const auto opens = CallsOf(listed, Calls().Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].Text, text);
    switch (GetParam()) {
      case DriverPath::D2xx:
        EXPECT_EQ(CallsOf(listed, "FT_SetTimeouts").at(0).Args, (std::vector<int64_t>{1000, 200}));
        // Either FTDI path sets the chip's latency timer down unless the settings name a value.
        EXPECT_EQ(CallsOf(listed, "FT_SetLatencyTimer").at(0).Args,
                  (std::vector<int64_t>{kFtdiLatencyMs}));
        EXPECT_EQ(ztemu::LatencyMs(listed), kFtdiLatencyMs);
        break;
      case DriverPath::LibFtdi:
        EXPECT_EQ(CallsOf(listed, "ftdi_set_latency_timer").at(0).Args,
                  (std::vector<int64_t>{kFtdiLatencyMs}));
        EXPECT_EQ(ztemu::LatencyMs(listed), kFtdiLatencyMs);
        break;
      case DriverPath::Qm:
        EXPECT_EQ(CallsOf(listed, "QM_SetTimeouts").at(0).Args, (std::vector<int64_t>{500, 200}));
        break;
    }
    DevClose(*dev);
  }
}

TEST_P(Channel, OpenFailsForAnAbsentOrRefusingDevice) {
  const auto absent = Connection(GetParam(), "999");
  EXPECT_FALSE(DevOpen(*absent));
  EXPECT_EQ(absent->Handle, nullptr);
  EXPECT_EQ(absent->OpenFailure, "") << "a device that is not there has no reason to tell";
  ztemu::Configure(id_, [](ztemu::DeviceConfig& c) { c.OpenFails = true; });
  EXPECT_FALSE(DevOpen(dev_));
  EXPECT_EQ(dev_.Handle, nullptr);
  // Only libftdi1 says why; the other libraries give a bare status.
  EXPECT_EQ(dev_.OpenFailure,
            GetParam() == DriverPath::LibFtdi ? "inappropriate permissions on device!" : "");
}

TEST_P(Channel, WritesPiecesOf64BytesOneMillisecondApart) {
  ASSERT_TRUE(DevOpen(dev_));
  const std::vector<uint8_t> data(65, 0x3C);
  ASSERT_TRUE(DevWrite(dev_, data.data(), 0));  // nothing to send, no call
  ASSERT_TRUE(DevWrite(dev_, data.data(), 65));
  const auto writes = CallsOf(id_, Calls().Write);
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
  EXPECT_EQ(CallsOf(id_, Calls().Write).size(), 1u);
}

TEST_P(Channel, WriteOnAClosedRecordFailsWithoutACall) {
  const uint8_t byte = 1;
  EXPECT_TRUE(DevWrite(dev_, &byte, 0));
  EXPECT_FALSE(DevWrite(dev_, &byte, 1));
  EXPECT_TRUE(CallsOf(id_, Calls().Write).empty());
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
  const uint8_t expected = Ftdi() ? 0x00 : 0x77;
  for (uint8_t b : buffer) ASSERT_EQ(b, expected);
}

// Whoever opened the device closes it by letting its connection go, also on a way out that
// skipped the close.
TEST_P(Channel, AConnectionThatGoesClosesItsDevice) {
  {
    const auto dev = Connection(GetParam(), "5500250");
    ASSERT_TRUE(DevOpen(*dev));
    EXPECT_TRUE(ztemu::IsOpen(id_));
  }
  EXPECT_FALSE(ztemu::IsOpen(id_));
  EXPECT_EQ(CallsOf(id_, Calls().Close).size(), 1u);
}

TEST_P(Channel, CloseTwiceCallsTheLibraryOnce) {
  ASSERT_TRUE(DevOpen(dev_));
  DevClose(dev_);
  DevClose(dev_);
  EXPECT_EQ(dev_.Handle, nullptr);
  EXPECT_FALSE(ztemu::IsOpen(id_));
  EXPECT_EQ(CallsOf(id_, Calls().Close).size(), 1u);
  if (Calls().Reset) {
    EXPECT_EQ(CallsOf(id_, Calls().Reset).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Channel,
                         testing::Values(DriverPath::D2xx, DriverPath::LibFtdi, DriverPath::Qm),
                         [](const auto& info) { return std::string(Names(info.param).Name); });

// The libftdi1 path's list: the same entries as the D2XX list gives, and a device whose strings
// cannot be read (still being set up) is waited out as the entry still being enumerated.
TEST_F(BenchTest, LibFtdiListTakesZemtrakDevicesAndWaitsOutABusyOne) {
  const DriverTable* table = TableOf(DriverPath::LibFtdi);
  ASSERT_NE(table, nullptr);
  ztemu::Plug(BenchDevice(dkFtdi, "101"));
  auto other = BenchDevice(dkFtdi, "102");
  other.Description = "Zemtrak ";  // the description must match exactly
  ztemu::Plug(other);
  ztemu::Plug(BenchDevice(dkQm, "201"));
  auto enumerating = BenchDevice(dkFtdi, "103");
  enumerating.EnumeratingMs = 600'000;
  const int busy = ztemu::Plug(enumerating);

  std::vector<ListedDevice> listed;
  int attempts = 0;
  EXPECT_EQ(table->List(listed, [&] { return ++attempts == 2; }), ListOutcome::Stopped);
  EXPECT_TRUE(listed.empty());
  ztemu::Unplug(busy);
  ASSERT_EQ(table->List(listed, {}), ListOutcome::Listed);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].SerialText, "101");
  EXPECT_EQ(listed[0].DevType, kFtdiDevType);

  ztemu::SetCallFailure("ftdi_usb_find_all", -5);
  listed.clear();
  EXPECT_EQ(table->List(listed, {}), ListOutcome::Failed);
  EXPECT_TRUE(listed.empty());
}

// The D2XX list tells the two kinds of entry without strings apart by its flags: one that another
// program holds open is listed at once as held (with where it is plugged in), and the trackers
// beside it with it; only one still being enumerated is waited for.
TEST_F(BenchTest, D2xxListSkipsADeviceHeldElsewhereAndWaitsOnlyForOneBeingEnumerated) {
  const DriverTable* table = TableOf(DriverPath::D2xx);
  ASSERT_NE(table, nullptr);
  ztemu::Plug(BenchDevice(dkFtdi, "101"));
  auto held = BenchDevice(dkFtdi, "102");
  held.Description = "";
  ztemu::Plug(held);

  std::vector<ListedDevice> listed;
  int attempts = 0;
  ASSERT_EQ(table->List(listed, [&] { return ++attempts == 2; }), ListOutcome::Listed);
  EXPECT_EQ(attempts, 0) << "nothing was waited for";
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].SerialText, "101");
  EXPECT_FALSE(listed[0].HeldElsewhere);
  EXPECT_TRUE(listed[1].HeldElsewhere);
  EXPECT_TRUE(listed[1].SerialText.empty());
  EXPECT_NE(listed[1].Location, 0u);

  auto enumerating = BenchDevice(dkFtdi, "103");
  enumerating.EnumeratingMs = 600'000;
  const int busy = ztemu::Plug(enumerating);
  listed.clear();
  EXPECT_EQ(table->List(listed, [&] { return ++attempts == 2; }), ListOutcome::Stopped);
  ztemu::Unplug(busy);
}

TEST_F(BenchTest, LibFtdiOpenOfADeviceHeldElsewhereKeepsTheLibrarysReason) {
  ztemu::Plug(BenchDevice(dkFtdi, "101"));
  const auto first = Connection(DriverPath::LibFtdi, "101");
  const auto second = Connection(DriverPath::LibFtdi, "101");
  ASSERT_TRUE(DevOpen(*first));
  EXPECT_FALSE(DevOpen(*second));
  EXPECT_EQ(second->OpenFailure,
            "unable to claim usb device. Make sure the default FTDI driver is not in use");
  DevClose(*first);
  EXPECT_TRUE(DevOpen(*second));
  EXPECT_EQ(second->OpenFailure, "");
  DevClose(*second);
}

// FtdiLatencyMs of the settings (or the same option of another front end) reaches the chip on
// either FTDI path.
TEST_F(BenchTest, TheConfiguredLatencyTimerIsSetAtOpenOnBothFtdiPaths) {
  const int id = ztemu::Plug(BenchDevice(dkFtdi, "101"));
  DriverOptions options;
  options.FtdiLatencyMs = 7;
  for (const LoadedDriver& driver : {LoadD2xxDriver(options), LoadLibFtdiDriver(options)}) {
    ASSERT_TRUE(driver.Present()) << driver.Reason;
    DevConnection dev("101", kFtdiDevType, driver.Table.get());
    ASSERT_TRUE(DevOpen(dev));
    EXPECT_EQ(ztemu::LatencyMs(id), 7);
    DevClose(dev);
    ztemu::Replug(id);  // the chip's own timer again
  }
  const auto calls = ztemu::CallLog(id);
  const auto set = std::count_if(calls.begin(), calls.end(), [](const ztemu::CallRecord& c) {
    return (c.Function == "FT_SetLatencyTimer" || c.Function == "ftdi_set_latency_timer") &&
           c.Args == std::vector<int64_t>{7};
  });
  EXPECT_EQ(set, 2);
}

// A D2XX read waits one more millisecond after the first bytes for the rest of the answer, but
// only while its buffer has room: an acknowledgement read into a buffer of its size is taken as
// soon as it is queued (every part of a flash waits for one).
TEST_F(BenchTest, D2xxReadWaitsForTheRestOnlyWhileTheBufferHasRoom) {
  const int id = ztemu::Plug(BenchDevice(dkFtdi, "102"));
  DevConnection dev("102", kFtdiDevType, BenchTable(dkFtdi));
  ASSERT_TRUE(DevOpen(dev));
  const auto statusCalls = [id] { return CallsOf(id, "FT_GetStatus").size(); };
  const std::vector<uint8_t> answer(14, 0x80);
  for (const size_t capacity : {size_t{14}, size_t{64}}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> buffer(capacity);
    ztemu::QueueAnswer(id, answer);
    const size_t before = statusCalls();
    ASSERT_EQ(DevRead(dev, buffer.data(), static_cast<uint32_t>(capacity), 100), 14);
    // Once for the first bytes, and once more after the pause when the buffer has room.
    EXPECT_EQ(statusCalls() - before, capacity == answer.size() ? 1u : 2u);
  }
  DevClose(dev);
}

TEST(DriverOptions, TextsOfTheSettingsAndTheCommandLine) {
  struct Case {
    const char* Text;
    bool Valid;
    FtdiDriverChoice Choice;
  };
  const Case choices[] = {
      {"auto", true, FtdiDriverChoice::Auto},
      {"D2XX", true, FtdiDriverChoice::D2xx},
      {"LibFtdi", true, FtdiDriverChoice::LibFtdi},
      {"libftdi1", false, {}},
      {"", false, {}},
      {"d2xx ", false, {}},
  };
  for (const Case& c : choices) {
    FtdiDriverChoice choice = FtdiDriverChoice::Auto;
    EXPECT_EQ(ParseFtdiDriverChoice(c.Text, choice), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(choice, c.Choice) << c.Text;
      EXPECT_TRUE(ParseFtdiDriverChoice(FtdiDriverChoiceName(choice), choice));
    }
  }
  const std::pair<const char*, int> latencies[] = {{"1", 1},    {"255", 255}, {"016", 16},
                                                   {"0", -1},   {"256", -1},  {"-3", -1},
                                                   {"2ms", -1}, {"", -1},     {"1000", -1}};
  for (const auto& [text, expected] : latencies) {
    int ms = -1;
    EXPECT_EQ(ParseFtdiLatencyMs(text, ms), expected > 0) << text;
    EXPECT_EQ(ms, expected) << text;
  }
}

// How long a read waits when nothing comes: the caller's time-out for the vendor library, the
// maker's library's own 500 ms whatever the caller passes. Told apart by lower bounds where a
// loaded machine could stretch a wait: the vendor's case waits longer than 500 ms, and the
// maker's case with a long time-out is bounded by half of it.
constexpr int kNeverMs = 30000;
struct WaitCase {
  DriverPath Path;
  uint32_t TimeoutMs;
  int MinMs;
  int MaxMs;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << Names(c.Path).Name << " " << c.TimeoutMs << " ms";
}

class ReadWait : public BenchTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(ReadWait, WaitsAsTheLibraryDecides) {
  const WaitCase& c = GetParam();
  ztemu::Plug(BenchDevice(KindOf(c.Path), "77"));
  const auto connection = Connection(c.Path, "77");
  DevConnection& dev = *connection;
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
                         testing::Values(WaitCase{DriverPath::D2xx, 700, 700, kNeverMs},
                                         WaitCase{DriverPath::LibFtdi, 700, 700, kNeverMs},
                                         WaitCase{DriverPath::Qm, 0, 480, kNeverMs},
                                         WaitCase{DriverPath::Qm, 2 * kNeverMs, 480, kNeverMs}),
                         [](const auto& info) {
                           return std::string(Names(info.param.Path).Name) +
                                  std::to_string(info.param.TimeoutMs);
                         });

// The tick count wraps every 49.7 days; a read that starts just before the wrap still waits
// its whole time-out.
TEST_F(BenchTest, FtdiReadsWaitAcrossTheTickWrap) {
  ztemu::Plug(BenchDevice(dkFtdi, "78"));
  for (const DriverPath path : {DriverPath::D2xx, DriverPath::LibFtdi}) {
    SCOPED_TRACE(Names(path).Name);
    const auto connection = Connection(path, "78");
    DevConnection& dev = *connection;
    ASSERT_TRUE(DevOpen(dev));
    SetTickOffsetMs(0);
    SetTickOffsetMs(0u - 50u - TickMs());
    uint8_t buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(DevRead(dev, buffer, sizeof(buffer), 200), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    SetTickOffsetMs(0);
    EXPECT_GE(ms, 200);
    DevClose(dev);
  }
}

}  // namespace
