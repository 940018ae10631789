// The device poller against the emulated bench, without a window: devices taken in and removed,
// automatic flashing, and shutdown during many flashes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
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
  void LogLine(const EventLine& line) override {
    Lines.push_back((line.Serial.empty() ? "0" : line.Serial) + " " + line.Text);
  }
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override {
    std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    return ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), version, blocks,
                              [](const std::string&) {});
  }
  void DeviceAdded(const DevEntry& dev) override { Added.push_back(dev.SerialText); }
  void DeviceGone(const DevEntry& dev) override { Gone.push_back(dev.SerialText); }
  void ScanEnded() override { ++Scans; }
  void FlashStarted(const DevEntry& dev) override { Started.push_back(dev.SerialText); }
  void FlashProgress(const DevEntry& dev, int percent) override {
    Percent[dev.SerialText] = percent;
  }
  void FlashEnded(const DevEntry& dev, const RunResult& result) override {
    Ended[dev.SerialText] = result;
  }

  std::vector<std::string> Lines, Added, Gone, Started;
  std::map<std::string, RunResult> Ended;
  std::map<std::string, int> Percent;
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
  // Each as soon as it was identified: in either order.
  std::vector<std::string> added = frontEnd.Added;
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{"00777", "4711"}));
  ASSERT_EQ(poller->Devices().size(), 2u);
  EXPECT_TRUE(frontEnd.Started.empty()) << "no automatic flashing unless asked";

  ztemu::Unplug(gone);
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitForScans(2));
  // Gone with the scan that found it gone.
  EXPECT_EQ(frontEnd.Gone, (std::vector<std::string>{"00777"}));
  ASSERT_EQ(poller->Devices().size(), 1u);
  EXPECT_EQ(poller->Devices()[0]->SerialText, "4711");
}

// The driver libraries are a poller's own: one that loaded none lists nothing, whatever another
// poller of the process loaded, and records take the tables of the poller that found them.
TEST_F(PollerTest, EachPollerListsThroughTheLibrariesItLoaded) {
  Plug(ztemu::Driver::Ftdi, "701");
  Plug(ztemu::Driver::Qm, "702");
  RecordingFrontEnd bareFrontEnd;
  DevicePoller bare(bareFrontEnd);
  ASSERT_TRUE(WaitForScans(1));
  ASSERT_TRUE(WaitUntil([&] { return bareFrontEnd.Scans >= 1 && !bare.Busy(); }, 60000));
  EXPECT_FALSE(bare.Drivers().Ftdi.Present() || bare.Drivers().Qm.Present());
  EXPECT_TRUE(bare.Devices().empty());
  ASSERT_EQ(poller->Devices().size(), 2u);
  for (const DevEntry* dev : poller->Devices()) {
    EXPECT_NE(dev->Table, nullptr) << dev->SerialText;
    EXPECT_EQ(dev->Table, poller->Drivers().TableOf(dev->Driver)) << dev->SerialText;
  }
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
  // Every run told how it ended, as the stop left it, before its record went.
  EXPECT_EQ(frontEnd.Ended.size(), 16u);
  for (const auto& [serial, result] : frontEnd.Ended) {
    EXPECT_EQ(result.ResultCode, wrStopped) << serial;
    EXPECT_LT(result.DoneParts, result.TotalParts) << serial;
  }
  EXPECT_TRUE(poller->Devices().empty());
  EXPECT_FALSE(poller->Scanning());
  EXPECT_TRUE(poller->Closing());
  // Nothing is started once closed.
  poller->DeviceListChanged();
  poller->StartScan();
  EXPECT_FALSE(poller->Scanning());
  for (int id : ztemu::DeviceIds()) EXPECT_FALSE(ztemu::IsOpen(id));
}

// A record that a scan found gone while its run went on, and that a later scan lists again, is
// present: its run, stopped by the first scan, ends, and the record stays in the list.
TEST_F(PollerTest, ARecordListedAgainBeforeItsRunEndsStays) {
  const int id = Plug(ztemu::Driver::Ftdi, "601");
  // While `hold` is set each request of the run waits a while before the tracker takes it (well
  // within the acknowledgement's time-out): the run stays in its sector, where a stop request
  // is not looked at.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  ztemu::SetAnswerHook(id, [hold](const ztemu::RequestRecord&) {
    for (int waited = 0; hold->load() && waited < 400; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::optional<std::vector<uint8_t>>();
  });
  poller->SetAutoFlash(true);
  // Into the large sectors that follow the first 64 KiB, where a sector takes 64 parts.
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Percent["601"] >= 45; }, 60000));
  hold->store(true);

  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.Description = "Not listed"; });
  const int scans = frontEnd.Scans;
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Scans > scans; }, 30000));
  ASSERT_EQ(poller->Devices().size(), 1u);
  DevEntry* dev = poller->Devices()[0];
  EXPECT_TRUE(dev->Disconnected);
  ASSERT_TRUE(poller->Flashing(dev)) << "the run ended before the scans were through";

  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.Description = "Zemtrak"; });
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Scans > scans + 1; }, 30000));
  EXPECT_FALSE(dev->Disconnected);
  ASSERT_TRUE(poller->Flashing(dev)) << "the run ended before the scans were through";

  hold->store(false);
  ASSERT_TRUE(WaitUntil([&] { return !poller->Busy(); }, 60000));
  ASSERT_EQ(frontEnd.Ended.count("601"), 1u);
  EXPECT_EQ(frontEnd.Ended["601"].ResultCode, wrStopped);
  EXPECT_TRUE(frontEnd.Gone.empty());
  ASSERT_EQ(poller->Devices().size(), 1u);
  EXPECT_EQ(poller->Devices()[0], dev);
  EXPECT_FALSE(poller->Flashing(dev));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
