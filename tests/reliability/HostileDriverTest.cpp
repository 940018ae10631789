// Driver libraries that report counts no device produces: device lists of negative or enormous
// size, and byte counts far beyond the buffers the program gave them. Lists beyond reason are
// refused with the driver line; byte counts are bounded, so a run either fails or writes the
// image exactly.
#include <climits>

#include "Tally.h"
#include "WindowKit.h"
#include "WorkerKit.h"

namespace {

const QString kDriverError = QStringLiteral("Прибор -------\tОшибка в драйвере");

struct TListCase {
  ztemu::Driver Lib;
  int64_t Count;
  bool Refused;  // beyond what any bench of trackers holds: the list is refused with its line
};

}  // namespace

class HostileDriverTest : public TWindowCase {};

TEST_F(HostileDriverTest, DeviceCountsBeyondReasonAreRefusedWithTheDriverLine) {
  TTally tally("driver libraries: negative or enormous device counts");
  const std::vector<TListCase> cases = {
      {ztemu::Driver::Ftdi, -1, true},
      {ztemu::Driver::Ftdi, INT32_MIN, true},
      {ztemu::Driver::Ftdi, UINT32_MAX, true},
      {ztemu::Driver::Ftdi, INT32_MAX, true},
      {ztemu::Driver::Ftdi, 1025, true},
      {ztemu::Driver::Ftdi, int64_t{1} << 40, false},
      {ztemu::Driver::Ftdi, 5, false},
      {ztemu::Driver::Qm, -1, true},
      {ztemu::Driver::Qm, INT32_MIN, true},
      {ztemu::Driver::Qm, UINT32_MAX, true},
      {ztemu::Driver::Qm, INT32_MAX, true},
      {ztemu::Driver::Qm, 1025, true},
      {ztemu::Driver::Qm, int64_t{1} << 40, false},
      {ztemu::Driver::Qm, 5, false},
  };
  for (const auto& [lib, serial] :
       {std::pair{ztemu::Driver::Ftdi, "9700"}, std::pair{ztemu::Driver::Qm, "9701"}}) {
    ztemu::DeviceConfig config;
    config.driver = lib;
    config.serial = serial;
    ztemu::Plug(config);
  }
  Open(false);
  ASSERT_TRUE(WaitForScan(30000));
  ASSERT_NE(Record(9700), nullptr);
  ASSERT_NE(Record(9701), nullptr);

  for (const TListCase& c : cases) {
    const bool ftdi = c.Lib == ztemu::Driver::Ftdi;
    SCOPED_TRACE(std::string(ftdi ? "FTDI" : "maker's library") + " reports " +
                 std::to_string(c.Count));
    const qint64 from = form->reLog->LineCount();
    (ftdi ? ztemu::SetFtdiListCountOverride : ztemu::SetQmListCountOverride)(c.Count);
    form->WMDeviceChange();
    const bool ended = WaitForScan(30000);
    (ftdi ? ztemu::SetFtdiListCountOverride : ztemu::SetQmListCountOverride)(std::nullopt);
    bool driverLine = false;
    for (qint64 i = from; i < form->reLog->LineCount(); ++i) {
      driverLine |=
          form->reLog->LineText(i) == kDriverError && form->reLog->LineColour(i) == kRedText;
    }
    if (!ended) {
      tally.Hang();
    } else if (c.Refused) {
      tally.MustRefuse(driverLine);
    } else {
      tally.Survived();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(driverLine, c.Refused);
    // The other library's device was listed as before.
    EXPECT_NE(Record(ftdi ? 9701 : 9700), nullptr);

    // Nothing lost: with the library telling the truth again, both devices are there.
    form->WMDeviceChange();
    ASSERT_TRUE(WaitForScan(30000));
    if (Record(9700) == nullptr || Record(9701) == nullptr) {
      form->WMDeviceChange();  // a device marked gone by the faulty scan comes back with the next
      ASSERT_TRUE(WaitForScan(30000));
    }
    EXPECT_NE(Record(9700), nullptr);
    EXPECT_NE(Record(9701), nullptr);
  }
}

namespace {

struct TByteCountCase {
  const char* Function;
  uint32_t Count;
};

}  // namespace

// Flashing runs while a library reports byte counts beyond every buffer (or none at all): the
// program takes no more than it asked for, so each run either fails or leaves the image exactly.
TEST(HostileByteCountTest, ByteCountsBeyondTheBuffersNeverMakeAFalseSuccess) {
  ztemu::Reset();
  ztemu::SetLogging(false);
  TTally tally("driver libraries: byte counts beyond the buffers (5 calls x 4 counts x 8 runs)");
  TReliabilityHost host;
  host.Image = SmallImage();
  const std::vector<uint8_t> expected = SmallImageFlash();
  std::vector<TByteCountCase> cases;
  for (const char* function :
       {"FT_Read", "FT_Write", "FT_GetStatus", "QM_ReadNotTimeOut", "QM_Write"})
    for (uint32_t count : {UINT32_MAX, 0x80000000u, 1025u, 0u}) cases.push_back({function, count});
  std::vector<TBenchDevice> devices;
  for (int d = 0; d < 8; ++d)
    devices.push_back(PlugBootDevice(host, d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi,
                                     9800 + d, kCpu256x512));

  for (const TByteCountCase& c : cases) {
    SCOPED_TRACE(std::string(c.Function) + " reports " + std::to_string(c.Count));
    ztemu::SetCountOverride(c.Function, c.Count);
    auto before = [&](int, TBenchDevice& device, int run) {
      if (run > 0) return false;
      FreshFlash(device.Id);
      ztemu::Unplug(device.Id);
      ztemu::Replug(device.Id);
      return true;
    };
    auto after = [&](int, TBenchDevice& device, int, TWriteThread& thread) {
      host.TakeLines(device.Dev->Serial);
      const bool good = ztemu::ReadFlash(device.Id) == expected;
      if (thread.ResultCode == wrOk && !good) {
        tally.MustFail(false);  // a success over a flash that is not the image
        ADD_FAILURE() << "device " << device.Dev->Serial << " reported success";
      } else {
        tally.Survived();
      }
    };
    const int hangs =
        RunCases(host, devices, static_cast<int>(devices.size()), before, after, 60000);
    for (int h = 0; h < hangs; ++h) tally.Hang();
    EXPECT_EQ(hangs, 0);
    ztemu::SetCountOverride(c.Function, std::nullopt);
  }
  ztemu::SetLogging(true);
  ztemu::Reset();
}
