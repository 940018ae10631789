// The device poller against the emulated bench, without a window: devices taken in and removed,
// automatic flashing, and shutdown during many flashes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "protocol/WriteResult.h"
#include "station/DevicePoller.h"
#include "tests/support/WaitUntil.h"

namespace {

// Records what the poller tells it; loads the built-in image file of the build.
class RecordingFrontEnd : public PollerFrontEnd {
 public:
  void LogDevText(LogKind, int32_t serial, const std::string& text) override {
    Lines.push_back(std::to_string(serial) + " " + text);
  }
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override {
    std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    return ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), version, blocks,
                              [](const std::string&) {});
  }
  void DeviceAdded(DevEntry& dev) override { Added.push_back(dev.SerialText); }
  void DeviceGone(DevEntry& dev) override { Gone.push_back(dev.SerialText); }
  void ScanEnded() override { ++Scans; }
  void FlashStarted(DevEntry& dev) override { Started.push_back(dev.SerialText); }
  void FlashEnded(DevEntry& dev, const RunResult& result) override {
    Ended[dev.SerialText] = result;
  }

  std::vector<std::string> Lines, Added, Gone, Started;
  std::map<std::string, RunResult> Ended;
  int Scans = 0;
};

class PollerTest : public testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    poller = std::make_unique<DevicePoller>(frontEnd);
    const DriverLibs& libs = poller->LoadDrivers();
    ASSERT_TRUE(libs.Ftdi.Present() && libs.Qm.Present()) << "LD_LIBRARY_PATH: the bench";
  }
  void TearDown() override {
    poller.reset();
    ztemu::Reset();
  }

  static int Plug(ztemu::Driver driver, const std::string& serial) {
    ztemu::DeviceConfig config;
    config.Driver = driver;
    config.Serial = serial;
    return ztemu::Plug(config);
  }
  bool WaitForScans(int scans) {
    return WaitUntil([&] { return frontEnd.Scans >= scans && !poller->Busy(); }, 60000);
  }

  RecordingFrontEnd frontEnd;
  std::unique_ptr<DevicePoller> poller;
};

TEST_F(PollerTest, TakesFoundDevicesInAndRemovesGoneOnes) {
  const int gone = Plug(ztemu::Driver::Ftdi, "00777");
  Plug(ztemu::Driver::Qm, "4711");
  ASSERT_TRUE(WaitForScans(1));
  EXPECT_EQ(frontEnd.Added, (std::vector<std::string>{"00777", "4711"}));
  ASSERT_EQ(poller->Devices().size(), 2u);
  EXPECT_EQ(poller->Devices()[0]->Serial, 777);
  EXPECT_TRUE(frontEnd.Started.empty()) << "no automatic flashing unless asked";

  ztemu::Unplug(gone);
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitForScans(2));
  // Marked by the second scan, removed by the third.
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitForScans(3));
  EXPECT_EQ(frontEnd.Gone, (std::vector<std::string>{"00777"}));
  ASSERT_EQ(poller->Devices().size(), 1u);
  EXPECT_EQ(poller->Devices()[0]->SerialText, "4711");
}

TEST_F(PollerTest, AutomaticFlashingStartsAndEndsRunsOfTheChosenDevicesOnly) {
  Plug(ztemu::Driver::Ftdi, "501");
  Plug(ztemu::Driver::Qm, "502");
  poller->SetAutoFlash(true);
  poller->SetFlashFilter([](const DevEntry& dev) { return dev.Serial == 502; });
  ASSERT_TRUE(WaitForScans(1));
  ASSERT_TRUE(WaitUntil([&] { return !poller->Busy(); }, 120000));
  EXPECT_EQ(frontEnd.Started, (std::vector<std::string>{"502"}));
  ASSERT_EQ(frontEnd.Ended.count("502"), 1u);
  const RunResult& result = frontEnd.Ended["502"];
  EXPECT_EQ(result.ResultCode, wrOk);
  EXPECT_GT(result.DoneParts, 0);
  EXPECT_EQ(result.DoneParts, result.TotalParts);
  for (const DevEntry* dev : poller->Devices()) EXPECT_FALSE(poller->Flashing(dev));
}

TEST_F(PollerTest, ShutdownDuring16FlashesStopsEveryRunAndFreesEveryRecord) {
  for (int i = 0; i < 16; ++i) {
    Plug(i % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi, std::to_string(600 + i));
  }
  poller->SetAutoFlash(true);
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Started.size() == 16; }, 60000));
  poller->Shutdown();
  EXPECT_TRUE(poller->Devices().empty());
  EXPECT_FALSE(poller->Scanning());
  EXPECT_TRUE(poller->Closing());
  // Nothing is started once closed.
  poller->DeviceListChanged();
  poller->StartScan();
  EXPECT_FALSE(poller->Scanning());
  for (int id : ztemu::DeviceIds()) EXPECT_FALSE(ztemu::IsOpen(id));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
