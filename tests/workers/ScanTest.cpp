// The device scan: listing both libraries, the comparison with the host's device list, the
// driver-error and exception lines, and new devices identified each on its own.
#include <climits>
#include <memory>

#include "protocol/DeviceScan.h"
#include "protocol/Identify.h"
#include "protocol/WriteResult.h"
#include "tests/support/BenchFixture.h"
#include "usb/DevChannel.h"

using ztemu::Driver;

namespace {

struct FoundDevice {
  int32_t Serial;
  int32_t Driver;
  uint16_t DevType;
  bool operator==(const FoundDevice&) const = default;
};

void PrintTo(const FoundDevice& f, std::ostream* os) {
  *os << "{" << f.Serial << (f.Driver == dkFtdi ? " ftdi " : " qm ") << f.DevType << "}";
}

std::vector<FoundDevice> FoundIn(const RecordingHost::ScanResult& scan) {
  std::vector<FoundDevice> found;
  for (const DevEntry* d : scan.Found) found.push_back({d->SerialNumber(), d->Driver, d->DevType});
  return found;
}

const std::string kDriverError = Line(lkError, 0, "Ошибка в драйвере");

}  // namespace

class ScanTest : public BenchTest {
 protected:
  // Runs one scan here to its end, with the host's list as the known devices.
  RecordingHost::ScanResult Scan(const std::map<const DevEntry*, std::stop_source>& runs = {}) {
    return host.Scan(BenchDrivers(), runs);
  }
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ScanSlow : public ScanTest {};

TEST_F(ScanTest, NoDeviceFindsEveryKnownDeviceGone) {
  host.List.push_back(std::make_unique<DevEntry>("5", dkFtdi));
  host.List.push_back(std::make_unique<DevEntry>("7", dkQm));
  auto scan = Scan();
  EXPECT_TRUE(scan.Found.empty());
  EXPECT_TRUE(host.FoundGone(host.List[0]));
  EXPECT_TRUE(host.FoundGone(host.List[1]));
  EXPECT_TRUE(scan.Unidentified.empty());
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ScanTest, ListsExactZemtrakFtdiEntriesThenEveryMakerEntry) {
  Plug(Driver::Ftdi, "11");
  for (const char* other : {"Zemtrak2", "Zemtrak ", "zemtrak", "ZEMTRAK"}) {
    Plug(Driver::Ftdi, "12", [&](auto& c) { c.Description = other; });
  }
  Plug(Driver::Qm, "00123", [](auto& c) { c.DevType = 3; });
  Plug(Driver::Ftdi, "15");
  Plug(Driver::Qm, "124", [](auto& c) { c.DevType = 0xFFFF; });

  auto scan = Scan();
  EXPECT_EQ(FoundIn(scan), (std::vector<FoundDevice>{{11, dkFtdi, kFtdiDevType},
                                                     {15, dkFtdi, kFtdiDevType},
                                                     {123, dkQm, 3},
                                                     {124, dkQm, 0xFFFF}}));
  // A device that is not listed is never opened.
  for (int id : ztemu::DeviceIds()) {
    if (ztemu::Config(id).Description != "Zemtrak") {
      EXPECT_TRUE(ztemu::Requests(id).empty());
    }
  }
}

TEST_F(ScanTest, DevicesAreIdentifiedThroughTheSerialTextTheLibraryListed) {
  // The number is only the identity: "00777" is 777 and "AB12" is -1, but the libraries know
  // the devices by their texts.
  Plug(Driver::Ftdi, "00777");
  Plug(Driver::Ftdi, "AB12");
  Plug(Driver::Qm, "00777");
  auto scan = Scan();
  EXPECT_TRUE(scan.Unidentified.empty()) << "a listed device could not be opened";
  EXPECT_EQ(FoundIn(scan),
            (std::vector<FoundDevice>{
                {777, dkFtdi, kFtdiDevType}, {-1, dkFtdi, kFtdiDevType}, {777, dkQm, 1}}));
  for (const DevEntry* dev : scan.Found) {
    EXPECT_TRUE(dev->BootMode) << dev->SerialText;
    EXPECT_EQ(dev->ProcessorId, 0x26013F37u) << dev->SerialText;
  }
}

// Two trackers whose serial numbers are equal (tracker 21 on each library; two FTDI serials that
// are not numbers, both -1) are two devices: each known record is the listed device of its own
// library and serial text, so pulling one marks that one gone and leaves the other alone.
TEST_F(ScanTest, TrackersWithOneSerialNumberAreToldApartByLibraryAndSerialText) {
  struct Case {
    const char* Name;
    Driver FirstDriver;
    const char* FirstSerial;
    Driver SecondDriver;
    const char* SecondSerial;
    std::vector<FoundDevice> Found;
  };
  const std::vector<Case> cases = {
      {"tracker 21 on each library",
       Driver::Ftdi,
       "21",
       Driver::Qm,
       "21",
       {{21, dkFtdi, kFtdiDevType}, {21, dkQm, 1}}},
      {"two FTDI serials that are not numbers",
       Driver::Ftdi,
       "FT12AB",
       Driver::Ftdi,
       "FT34CD",
       {{-1, dkFtdi, kFtdiDevType}, {-1, dkFtdi, kFtdiDevType}}},
  };
  for (const Case& c : cases) {
    for (const bool pullFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) +
                   (pullFirst ? ", the first pulled" : ", the second pulled"));
      ClearBench();
      host.List.clear();
      const int first = Plug(c.FirstDriver, c.FirstSerial);
      const int second = Plug(c.SecondDriver, c.SecondSerial);
      auto taken = Scan();
      ASSERT_EQ(FoundIn(taken), c.Found);
      host.List = std::move(taken.Found);

      // Both still there: nothing new, nothing gone.
      auto again = Scan();
      EXPECT_TRUE(again.Found.empty());
      EXPECT_FALSE(host.FoundGone(host.List[0]));
      EXPECT_FALSE(host.FoundGone(host.List[1]));

      ztemu::Unplug(pullFirst ? first : second);
      auto after = Scan();
      EXPECT_TRUE(after.Found.empty());
      EXPECT_EQ(host.FoundGone(host.List[0]), pullFirst);
      EXPECT_EQ(host.FoundGone(host.List[1]), !pullFirst);
    }
  }
}

TEST_F(ScanTest, KnownDevicesArePresentOrMarkedAndTheirFlashAskedToStop) {
  Plug(Driver::Ftdi, "31");
  Plug(Driver::Qm, "33");
  std::stop_source flash;
  DevEntry* present = host.List.push_back(std::make_unique<DevEntry>("31", dkFtdi));
  DevEntry* missing = host.List.push_back(std::make_unique<DevEntry>("32", dkFtdi));

  auto scan = Scan({{missing, flash}});
  EXPECT_EQ(FoundIn(scan), (std::vector<FoundDevice>{{33, dkQm, 1}}));
  EXPECT_FALSE(host.FoundGone(present));
  EXPECT_FALSE(present->BootMode) << "a known record is left as it was";
  EXPECT_TRUE(host.FoundGone(missing));
  EXPECT_TRUE(flash.stop_requested());
  EXPECT_TRUE(ztemu::Requests(ztemu::FindDevice(Driver::Ftdi, "31")).empty());
}

struct ListFault {
  const char* Name;
  std::function<void()> Apply;
  std::vector<FoundDevice> Found;
};

// A failing or misreporting library contributes no device and costs no error code; the other
// library is still listed. Known devices of the failed library are left alone (their runs go
// on); those of the other library that it no longer lists are marked gone.
TEST_F(ScanTest, FailingOrMisreportingListsAreDriverErrors) {
  const FoundDevice ftdi{41, dkFtdi, kFtdiDevType}, qm{42, dkQm, 1};
  const std::vector<ListFault> faults = {
      {"FT_CreateDeviceInfoList fails",
       [] { ztemu::SetCallFailure("FT_CreateDeviceInfoList", 4); },
       {qm}},
      {"FT_GetDeviceInfoList fails",
       [] { ztemu::SetCallFailure("FT_GetDeviceInfoList", 4); },
       {qm}},
      {"QM_GetListDevices fails", [] { ztemu::SetCallFailure("QM_GetListDevices", 1); }, {ftdi}},
      {"FTDI count enormous", [] { ztemu::SetFtdiListCountOverride(0xFFFFFFFFll); }, {qm}},
      {"maker's count negative", [] { ztemu::SetQmListCountOverride(-1); }, {ftdi}},
      {"maker's count enormous", [] { ztemu::SetQmListCountOverride(INT32_MAX); }, {ftdi}},
  };
  for (const ListFault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    ClearBench();
    Plug(Driver::Ftdi, "41");
    Plug(Driver::Qm, "42");
    fault.Apply();
    RecordingHost local;
    std::stop_source ftdiFlash, qmFlash;
    DevEntry* ftdiGone = local.List.push_back(std::make_unique<DevEntry>("43", dkFtdi));
    DevEntry* qmGone = local.List.push_back(std::make_unique<DevEntry>("44", dkQm));
    auto scan = local.Scan(BenchDrivers(), {{ftdiGone, ftdiFlash}, {qmGone, qmFlash}});
    EXPECT_EQ(local.Lines(), std::vector<std::string>{kDriverError});
    EXPECT_EQ(FoundIn(scan), fault.Found);
    EXPECT_TRUE(scan.Unidentified.empty());
    const bool ftdiFailed = fault.Found.front().Driver == dkQm;
    EXPECT_EQ(local.FoundGone(ftdiGone), !ftdiFailed);
    EXPECT_EQ(ftdiFlash.stop_requested(), !ftdiFailed);
    EXPECT_EQ(local.FoundGone(qmGone), ftdiFailed);
    EXPECT_EQ(qmFlash.stop_requested(), ftdiFailed);
  }
}

// A scan isolates the devices it cannot open or identify: they are named with their serial
// text and left out, and the others are identified in full and taken in.
TEST_F(ScanTest, ItNamesTheDevicesItCannotIdentifyAndKeepsTheOthers) {
  const int refuses = Plug(Driver::Ftdi, "FT51", [](auto& c) { c.OpenFails = true; });
  const int boot = Plug(Driver::Ftdi, "0052");
  const int mute = Plug(Driver::Qm, "53", [](auto& c) {
    c.BootMode = false;
    c.Firmware.reset();
  });
  const int app = Plug(Driver::Qm, "54", [](auto& c) { c.BootMode = false; });
  auto scan = Scan();
  ASSERT_EQ(scan.Unidentified.size(), 2u);
  EXPECT_EQ(scan.Unidentified[0].SerialText, "FT51");
  EXPECT_EQ(scan.Unidentified[0].Driver, dkFtdi);
  EXPECT_EQ(scan.Unidentified[0].ErrorCode, kScanOpenFailed);
  EXPECT_EQ(scan.Unidentified[1].SerialText, "53");
  EXPECT_EQ(scan.Unidentified[1].ErrorCode, kScanNoAnswer);
  EXPECT_EQ(FoundIn(scan), (std::vector<FoundDevice>{{52, dkFtdi, kFtdiDevType}, {54, dkQm, 1}}));
  EXPECT_TRUE(Sent(refuses).empty());
  // The devices after a failed one are queried in full: versions, processor, restart.
  EXPECT_EQ(Sent(boot),
            (std::vector<std::string>{"READ_FW_VERSION", "READ_BOOT_VERSION", "READ_CPU_ID"}));
  EXPECT_EQ(Sent(app),
            (std::vector<std::string>{"READ_FW_VERSION", "FL_READ_VERSION$", "START_BOOT_LOADER"}));
  EXPECT_EQ(scan.Found[0]->FwVersionSent, "ZTQM-9.12");
  EXPECT_EQ(scan.Found[0]->BootVersionSent, "ZTQM-1.05");
  EXPECT_FALSE(ztemu::IsOpen(mute));
  // Nothing is said on the scan's own account: the front end names each failed device.
  for (const std::string& line : host.Lines()) EXPECT_EQ(line.find("поиске"), std::string::npos);
}

// Every new device is identified at once, each on its own: two that stay silent through every
// application-version attempt cost the scan the time of one, and a good device listed after
// them is sent as soon as it has answered, long before they give up.
TEST_F(ScanSlow, SlowSilentDevicesCostTheirOwnTimeNotTheOthers) {
  // What one silent application of the maker's library costs by the fixed time-outs: that
  // library waits the read time-out set at opening for each read, the unanswered probe's and
  // every attempt of the version query.
  constexpr auto kOneSilentMs = static_cast<int32_t>(kQmReadTimeoutMs * (1 + kAppVersionAttempts));
  const auto mute = [](auto& c) {
    c.BootMode = false;
    c.Firmware.reset();
  };
  Plug(Driver::Qm, "91", mute);
  Plug(Driver::Qm, "92", mute);
  Plug(Driver::Qm, "93");
  auto scan = Scan();
  EXPECT_EQ(FoundIn(scan), (std::vector<FoundDevice>{{93, dkQm, 1}}));
  ASSERT_EQ(scan.Unidentified.size(), 2u);
  EXPECT_EQ(scan.Order.front(), "93");
  // One after another, the two would take at least twice the time of one.
  EXPECT_LT(scan.Elapsed, 2 * kOneSilentMs);
  for (const UnidentifiedDevice& failed : scan.Unidentified) {
    EXPECT_EQ(failed.ErrorCode, kScanNoAnswer);
    EXPECT_GE(failed.Elapsed, kOneSilentMs) << "each silent device had every attempt";
  }
}

// An exception ends its own step of the scan with one line; the scan goes on with the next step.
TEST_F(ScanTest, AnExceptionEndsItsStepWithOneLine) {
  // While listing: the maker's library is skipped with the rest of the step.
  Plug(Driver::Qm, "61");
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", 4);
  host.ThrowOn = "Ошибка в драйвере";
  auto listing = Scan();
  EXPECT_TRUE(listing.Found.empty());
  EXPECT_EQ(host.Lines(),
            (std::vector<std::string>{
                kDriverError,
                Line(lkError, 0, "Исключение \"Ошибка в драйвере\" при поиске устройств")}));
}

// An exception while one device is identified ends that device's identification only: it is
// closed and not taken in, and the other new devices are identified as ever.
TEST_F(ScanTest, AnExceptionWhileIdentifyingCostsThatDeviceOnly) {
  const int first = Plug(Driver::Qm, "71", [](auto& c) { c.BootMode = false; });
  const int second = Plug(Driver::Qm, "72");
  host.ThrowOn = "Отправляем команду запуска загрузчика";
  auto scan = Scan();
  EXPECT_EQ(FoundIn(scan), (std::vector<FoundDevice>{{72, dkQm, 1}}));
  ASSERT_EQ(scan.Unidentified.size(), 1u);
  EXPECT_EQ(scan.Unidentified[0].SerialText, "71");
  EXPECT_EQ(
      host.Lines(),
      (std::vector<std::string>{
          Line(lkNormal, 71, "Отправляем команду запуска загрузчика"),
          Line(lkError, 0,
               "Исключение \"Отправляем команду запуска загрузчика\" при поиске устройств")}));
  EXPECT_FALSE(ztemu::IsOpen(first)) << "the device in hand is closed again";
  EXPECT_EQ(Sent(second),
            (std::vector<std::string>{"READ_FW_VERSION", "READ_BOOT_VERSION", "READ_CPU_ID"}));
}

// Entries that the library is still enumerating (no description, not flagged open) are asked for
// again 50 times, 100 ms apart, then given up silently: no FTDI device is listed, and the known
// FTDI devices are left as they were, for the list said nothing about them. Known devices of the
// other library are compared as ever.
TEST_F(ScanSlow, SlowBusyFtdiListListsNoFtdiDeviceAfterEveryAttempt) {
  Plug(Driver::Ftdi, "81", [](auto& c) { c.EnumeratingMs = 600'000; });
  Plug(Driver::Ftdi, "82");
  Plug(Driver::Qm, "83");
  host.List.push_back(std::make_unique<DevEntry>("82", dkFtdi));
  host.List.push_back(std::make_unique<DevEntry>("84", dkQm));
  auto scan = Scan();
  EXPECT_EQ(FoundIn(scan), (std::vector<FoundDevice>{{83, dkQm, 1}}));
  EXPECT_FALSE(host.FoundGone(host.List[0]));
  EXPECT_TRUE(host.FoundGone(host.List[1]));
  EXPECT_TRUE(host.Lines().empty());
  int lists = 0;
  for (const ztemu::CallRecord& call : ztemu::CallLog(-1)) {
    lists += call.Function == "FT_CreateDeviceInfoList";
  }
  EXPECT_EQ(lists, kFtdiListAttempts);
  EXPECT_GE(scan.Elapsed, 4900);
}
