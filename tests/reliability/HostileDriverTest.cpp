// Driver libraries that report device lists of negative or enormous size: lists beyond reason
// are refused with the driver line (byte counts beyond the buffers: HostileByteCountTest.cpp).
#include <climits>

#include "Tally.h"
#include "WorkerKit.h"
#include "tests/support/WindowFixture.h"

namespace {

const QString kDriverError = QStringLiteral("Прибор -------\tОшибка в драйвере");

struct ListCase {
  ztemu::Driver Lib;
  int64_t Count;
  bool Refused;  // beyond what any bench of trackers holds: the list is refused with its line
};

}  // namespace

class HostileDriverSlow : public WindowTest {};

TEST_F(HostileDriverSlow, DeviceCountsBeyondReasonAreRefusedWithTheDriverLine) {
  Tally tally("driver libraries: negative or enormous device counts");
  const std::vector<ListCase> cases = {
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
    config.Driver = lib;
    config.Serial = serial;
    ztemu::Plug(config);
  }
  Open({}, false);
  ASSERT_TRUE(WaitForScan(30000));
  ASSERT_NE(Record(9700), std::nullopt);
  ASSERT_NE(Record(9701), std::nullopt);

  for (const ListCase& c : cases) {
    const bool ftdi = c.Lib == ztemu::Driver::Ftdi;
    SCOPED_TRACE(std::string(ftdi ? "FTDI" : "maker's library") + " reports " +
                 std::to_string(c.Count));
    const qint64 from = form->Log().LineCount();
    (ftdi ? ztemu::SetFtdiListCountOverride : ztemu::SetQmListCountOverride)(c.Count);
    form->Poller.DeviceListChanged();
    const bool ended = WaitForScan(30000);
    (ftdi ? ztemu::SetFtdiListCountOverride : ztemu::SetQmListCountOverride)(std::nullopt);
    bool driverLine = false;
    for (qint64 i = from; i < form->Log().LineCount(); ++i) {
      driverLine |= form->Log().LineText(i) == kDriverError && form->Log().LineColour(i) == kRed;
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
    EXPECT_NE(Record(ftdi ? 9701 : 9700), std::nullopt);

    // Nothing lost: with the library telling the truth again, both devices are there.
    form->Poller.DeviceListChanged();
    ASSERT_TRUE(WaitForScan(30000));
    if (!Record(9700).has_value() || !Record(9701).has_value()) {
      form->Poller.DeviceListChanged();  // a device marked gone by the faulty scan comes back with
                                         // the next
      ASSERT_TRUE(WaitForScan(30000));
    }
    EXPECT_NE(Record(9700), std::nullopt);
    EXPECT_NE(Record(9701), std::nullopt);
  }
}
