// The look of `ztflash doctor` at every device the libraries list: what each tracker is sent
// (its queries, never a restart, an erase or a write), what is learnt, and the FTDI latency timer
// read back after the open set it.
#include <algorithm>

#include "protocol/DeviceInspection.h"
#include "tests/support/BenchFixture.h"
#include "usb/Ftd2xxApi.h"

using ztemu::Driver;
using State = InspectedDevice::State;

namespace {

const InspectedDevice* Find(const std::vector<LibraryInspection>& libraries, DriverKind driver,
                            const std::string& serial) {
  for (const LibraryInspection& library : libraries) {
    if (library.Driver != driver) continue;
    for (const InspectedDevice& device : library.Devices) {
      if (device.Entry.SerialText == serial) return &device;
    }
  }
  return nullptr;
}

}  // namespace

class InspectionTest : public BenchTest {};

TEST_F(InspectionTest, AsksEachTrackerWhatItIsAndChangesNothing) {
  const int boot = Plug(Driver::Ftdi, "5001", [](ztemu::DeviceConfig& c) { c.LatencyMs = 16; });
  const int app = Plug(Driver::Ftdi, "5002", [](ztemu::DeviceConfig& c) {
    c.BootMode = false;
    c.Firmware = "ZTQM-9.10";
    c.AfterRestart = ztemu::AfterRestart::Boot;
  });
  const int qm = Plug(Driver::Qm, "5003");
  const int closed = Plug(Driver::Ftdi, "5004", [](ztemu::DeviceConfig& c) { c.OpenFails = true; });
  Plug(Driver::Ftdi, "HELD", [](ztemu::DeviceConfig& c) { c.Description = ""; });
  Plug(Driver::Ftdi, "FT0THER", [](ztemu::DeviceConfig& c) { c.Description = "FT232R USB UART"; });

  const std::vector<LibraryInspection> libraries = InspectDevices(BenchDrivers());
  ASSERT_EQ(libraries.size(), 2u);

  const InspectedDevice* bootSeen = Find(libraries, dkFtdi, "5001");
  ASSERT_NE(bootSeen, nullptr);
  EXPECT_EQ(bootSeen->Result, State::Identified);
  EXPECT_TRUE(bootSeen->BootMode);
  EXPECT_EQ(bootSeen->Bootloader, "ZTQM-1.05");
  EXPECT_EQ(bootSeen->ProcessorId, 0x26013F37u);
  // The chip came up at 16 ms; the open set the station's 2 ms, and that is what is read back.
  EXPECT_EQ(bootSeen->Latency, LatencyRead::Read);
  EXPECT_EQ(bootSeen->LatencyMs, kFtdiLatencyMs);

  const InspectedDevice* appSeen = Find(libraries, dkFtdi, "5002");
  ASSERT_NE(appSeen, nullptr);
  EXPECT_EQ(appSeen->Result, State::Identified);
  EXPECT_FALSE(appSeen->BootMode);
  EXPECT_EQ(appSeen->Firmware, "ZTQM-9.10");

  const InspectedDevice* qmSeen = Find(libraries, dkQm, "5003");
  ASSERT_NE(qmSeen, nullptr);
  EXPECT_EQ(qmSeen->Result, State::Identified);
  EXPECT_EQ(qmSeen->Latency, LatencyRead::NotOffered);  // no FTDI chip

  const InspectedDevice* closedSeen = Find(libraries, dkFtdi, "5004");
  ASSERT_NE(closedSeen, nullptr);
  EXPECT_EQ(closedSeen->Result, State::NotOpened);
  EXPECT_EQ(closedSeen->OpenFailure, "FT_OpenEx: 3 FT_DEVICE_NOT_OPENED");

  // A held device's list entry shows no serial: found by its state.
  const auto& ftdi = libraries[0].Devices;
  EXPECT_EQ(
      std::count_if(ftdi.begin(), ftdi.end(),
                    [](const InspectedDevice& d) { return d.Result == State::HeldElsewhere; }),
      1);
  const InspectedDevice* other = Find(libraries, dkFtdi, "FT0THER");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Result, State::NotATracker);

  // Queries only: no restart into the bootloader, no erase, no write, and each left closed.
  const std::vector<std::string> queries = {"READ_FW_VERSION", "READ_BOOT_VERSION", "READ_CPU_ID",
                                            "FL_READ_VERSION$"};
  for (const int id : {boot, app, qm, closed}) {
    for (const std::string& sent : Sent(id)) {
      EXPECT_NE(std::find(queries.begin(), queries.end(), sent), queries.end())
          << "device " << id << " was sent " << sent;
    }
    EXPECT_FALSE(ztemu::IsOpen(id));
  }
  EXPECT_EQ(ztemu::Config(app).BootMode, false);
}

// A library that refuses the latency setter leaves the chip at its power-on value, and the look
// reads that back; a getter that fails tells nothing.
TEST_F(InspectionTest, ReadsBackTheLatencyTheChipKeeps) {
  Plug(Driver::Ftdi, "5101", [](ztemu::DeviceConfig& c) { c.LatencyMs = 16; });
  ztemu::SetCallFailure("FT_SetLatencyTimer", FT_IO_ERROR);
  std::vector<LibraryInspection> libraries = InspectDevices(BenchDrivers());
  const InspectedDevice* seen = Find(libraries, dkFtdi, "5101");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->Latency, LatencyRead::Read);
  EXPECT_EQ(seen->LatencyMs, 16);

  ztemu::SetCallFailure("FT_SetLatencyTimer", 0);
  ztemu::SetCallFailure("FT_GetLatencyTimer", FT_IO_ERROR);
  libraries = InspectDevices(BenchDrivers());
  seen = Find(libraries, dkFtdi, "5101");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->Latency, LatencyRead::Failed);
}

TEST_F(InspectionTest, TheLibrariesTellTheirVersions) {
  EXPECT_EQ(BenchTable(dkFtdi)->LibraryVersion(), "1.04.27");
  EXPECT_EQ(BenchTable(dkQm)->LibraryVersion(), "");  // the maker's library tells none
}
