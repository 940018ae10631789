// The device poller against the emulated bench, without a window: devices taken in and removed,
// automatic flashing, and shutdown during many flashes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "protocol/WriteResult.h"
#include "station/DevicePoller.h"
#include "station/TrackerRecord.h"
#include "tests/support/FlashFacts.h"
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
  void DeviceAdded(const Tracker& dev) override { Added.push_back(dev.SerialText()); }
  void DeviceGone(const Tracker& dev) override { Gone.push_back(dev.SerialText()); }
  void DeviceNotIdentified(const UnidentifiedDevice& device) override {
    Unidentified.push_back(device);
  }
  void FtdiDeviceHeld() override { ++HeldSaid; }
  void ScanEnded() override { ++Scans; }
  void FlashStarted(const Tracker& dev) override { Started.push_back(dev.SerialText()); }
  void FlashProgress(const Tracker& dev, int percent) override {
    Percent[dev.SerialText()] = percent;
  }
  void FlashEnded(const Tracker& dev, const RunResult& result) override {
    Ended[dev.SerialText()] = result;
  }

  std::vector<std::string> Lines, Added, Gone, Started;
  std::vector<UnidentifiedDevice> Unidentified;
  std::map<std::string, RunResult> Ended;
  std::map<std::string, int> Percent;
  int Scans = 0;
  int HeldSaid = 0;
};

// The whole flash of the bench's default tracker after a good run of the built-in image, from
// the facts of tests/support/FlashFacts.h.
std::vector<uint8_t> FlashAfterBuiltinImage() {
  std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  return flashfacts::FlashAfterRun(flashfacts::kCpu512K, flashfacts::BuiltinBody(image));
}

class PollerTest : public testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    poller = std::make_unique<DevicePoller>(frontEnd);
    const DriverLibs& libs = poller->Start({}, DevicePoller::Hotplug::Ignored);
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

  // A new poller, front end and bench, as SetUp made them.
  void Restart() {
    poller.reset();
    frontEnd = RecordingFrontEnd();
    ztemu::Reset();
    poller = std::make_unique<DevicePoller>(frontEnd);
    poller->Start({}, DevicePoller::Hotplug::Ignored);
  }
  // The tracker's flash holds the built-in image and no run goes on: facts of the bench.
  bool WaitForImageIn(int id, int timeoutMs = 60000) {
    const std::vector<uint8_t> expected = FlashAfterBuiltinImage();
    return WaitUntil([&] { return !poller->Busy() && ztemu::ReadFlash(id) == expected; }, timeoutMs,
                     100);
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
  const std::vector<Tracker> before = poller->Devices();
  const Tracker goneTracker = *std::find_if(
      before.begin(), before.end(), [](const Tracker& dev) { return dev.SerialText() == "00777"; });

  ztemu::Unplug(gone);
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitForScans(2));
  // Gone with the scan that found it gone.
  EXPECT_EQ(frontEnd.Gone, (std::vector<std::string>{"00777"}));
  ASSERT_EQ(poller->Devices().size(), 1u);
  EXPECT_EQ(poller->Devices()[0].SerialText(), "4711");
  // A front end that still holds the gone tracker starts nothing with it.
  EXPECT_FALSE(poller->StartFlash(goneTracker));
  EXPECT_FALSE(poller->Reidentify(goneTracker));
  EXPECT_TRUE(frontEnd.Started.empty());
  EXPECT_FALSE(poller->Busy());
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
  for (const Tracker& dev : poller->Devices()) {
    EXPECT_NE(RecordOf(dev).Table, nullptr) << dev.SerialText();
    EXPECT_EQ(RecordOf(dev).Table, poller->Drivers().TableOf(dev.Driver())) << dev.SerialText();
  }
}

TEST_F(PollerTest, AutomaticFlashingStartsAndEndsRunsOfTheChosenDevicesOnly) {
  Plug(ztemu::Driver::Ftdi, "501");
  Plug(ztemu::Driver::Qm, "502");
  poller->SetAutoFlash(true);
  poller->SetFlashFilter([](const Tracker& dev) { return dev.SerialNumber() == 502; });
  ASSERT_TRUE(WaitForScans(1));
  ASSERT_TRUE(WaitUntil([&] { return !poller->Busy(); }, 120000));
  EXPECT_EQ(frontEnd.Started, (std::vector<std::string>{"502"}));
  ASSERT_EQ(frontEnd.Ended.count("502"), 1u);
  const RunResult& result = frontEnd.Ended["502"];
  EXPECT_EQ(result.ResultCode, wrOk);
  EXPECT_GT(result.DoneParts, 0);
  EXPECT_EQ(result.DoneParts, result.TotalParts);
  for (const Tracker& dev : poller->Devices()) EXPECT_FALSE(poller->Flashing(dev));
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
  const Tracker dev = poller->Devices()[0];
  EXPECT_TRUE(poller->FlashingGoneDevice(dev));
  ASSERT_TRUE(poller->Flashing(dev)) << "the run ended before the scans were through";

  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.Description = "Zemtrak"; });
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Scans > scans + 1; }, 30000));
  EXPECT_FALSE(poller->FlashingGoneDevice(dev));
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

// A tracker that leaves the bus and comes back between two readings of the lists (a restart into
// its bootloader, a pull during its flash and a replug) looks as if it had never left when only
// the listed serials are compared. With no notification at all, the poller asks its record again
// whether its bootloader answers, takes it in anew and flashes it; the record never went.
// The poller's cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class PollerSlow : public PollerTest {};

TEST_F(PollerSlow, ATrackerBackWithinOneReadingOfTheListsIsIdentifiedAgainAndFlashed) {
  struct Case {
    const char* Name;
    std::function<void(ztemu::DeviceConfig&)> Change;
    bool PulledDuringFlash;
  };
  const Case cases[] = {
      {"restarted, away for 300 ms",
       [](ztemu::DeviceConfig& c) {
         c.BootMode = false;
         c.AfterRestart = ztemu::AfterRestart::Reenumerate;
         c.ReenumerateMs = 300;
       },
       false},
      {"restarted in place, as an FTDI chip stays on the bus",
       [](ztemu::DeviceConfig& c) {
         c.BootMode = false;
         c.AfterRestart = ztemu::AfterRestart::Boot;
       },
       false},
      {"pulled out during its flash and put back at once", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Restart();
    ztemu::DeviceConfig config;
    config.Serial = "R300";
    if (c.Change) c.Change(config);
    const int id = ztemu::Plug(config);
    poller->SetAutoFlash(true);
    if (c.PulledDuringFlash) {
      ASSERT_TRUE(WaitUntil([&] { return frontEnd.Percent["R300"] >= 10; }, 60000));
      ztemu::Unplug(id);
      ztemu::Replug(id);
    }
    EXPECT_TRUE(WaitForImageIn(id)) << testing::PrintToString(frontEnd.Lines);
    EXPECT_TRUE(frontEnd.Gone.empty()) << "the record was never found gone";
    ASSERT_EQ(poller->Devices().size(), 1u);
    EXPECT_TRUE(poller->Devices()[0].BootMode());
  }
}

// A tracker whose first opens fail is tried again by the poller itself, with nothing changing in
// the lists: a second after the failure, then after longer and longer waits. The same failure
// again is marked as said already.
TEST_F(PollerSlow, ATrackerThatCouldNotBeOpenedIsTriedAgainByItself) {
  const int id = Plug(ztemu::Driver::Ftdi, "OF3");
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.OpenFailsFirst = 3; });
  poller->SetAutoFlash(true);
  EXPECT_TRUE(WaitForImageIn(id, 90000));
  ASSERT_EQ(frontEnd.Unidentified.size(), 3u);
  EXPECT_FALSE(frontEnd.Unidentified[0].Repeated);
  EXPECT_TRUE(frontEnd.Unidentified[1].Repeated);
  EXPECT_TRUE(frontEnd.Unidentified[2].Repeated);
  // The opens the bench saw, in time: each wait longer than the one before.
  std::vector<uint64_t> opens;
  for (const ztemu::CallRecord& call : ztemu::CallLog(id)) {
    if (call.Function == "FT_OpenEx") opens.push_back(call.TimeUs);
  }
  ASSERT_GE(opens.size(), 4u);
  for (size_t i = 2; i < 4; ++i) EXPECT_GT(opens[i] - opens[i - 1], opens[i - 1] - opens[i - 2]);
}

// A scan may start while an earlier one still identifies a tracker that does not answer: the
// tracker it finds is taken in at once, and the silent one, known to the later scan, is opened
// and given up once, by the scan that found it.
TEST_F(PollerSlow, AScanWhileASilentTrackerIsIdentifiedTakesItsOwnTrackerInAtOnce) {
  const int silent = Plug(ztemu::Driver::Qm, "91");
  ztemu::Configure(silent, [](ztemu::DeviceConfig& c) {
    c.BootMode = false;
    c.Firmware.reset();
  });
  const auto identifyingSilent = [&] {
    const std::vector<DeviceKey>& keys = poller->Identifying();
    return std::any_of(keys.begin(), keys.end(),
                       [](const DeviceKey& key) { return key.SerialText == "91"; });
  };
  ASSERT_TRUE(WaitUntil(identifyingSilent, 10000));

  Plug(ztemu::Driver::Qm, "93");
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return !frontEnd.Added.empty(); }, 10000));
  EXPECT_EQ(frontEnd.Added, (std::vector<std::string>{"93"}));
  // Its time-outs (half a second for each of five reads) are not over yet.
  EXPECT_TRUE(identifyingSilent()) << "the later scan waited for the silent tracker";
  EXPECT_TRUE(frontEnd.Unidentified.empty());

  ASSERT_TRUE(WaitUntil([&] { return !frontEnd.Unidentified.empty(); }, 10000));
  ASSERT_EQ(frontEnd.Unidentified.size(), 1u);
  EXPECT_EQ(frontEnd.Unidentified[0].SerialText, "91");
  EXPECT_FALSE(frontEnd.Unidentified[0].Repeated);
  EXPECT_FALSE(identifyingSilent());
  int opens = 0;
  for (const ztemu::CallRecord& call : ztemu::CallLog(silent))
    opens += call.Function == "QM_OpenDevice";
  EXPECT_EQ(opens, 1) << "the later scan identified the silent tracker too";
  EXPECT_EQ(frontEnd.Added, (std::vector<std::string>{"93"}));
}

// An FTDI device that another program holds open is named once, however many scans list it, and
// keeps no FTDI tracker out; the list is not waited on for it.
TEST_F(PollerSlow, AnFtdiDeviceHeldElsewhereIsNamedOnceAndKeepsNoTrackerOut) {
  Plug(ztemu::Driver::Ftdi, "HELD");
  ztemu::Configure(ztemu::FindDevice(ztemu::Driver::Ftdi, "HELD"),
                   [](ztemu::DeviceConfig& c) { c.Description = ""; });
  const int tracker = Plug(ztemu::Driver::Ftdi, "1301");
  poller->SetAutoFlash(true);
  EXPECT_TRUE(WaitForImageIn(tracker));
  const int scans = frontEnd.Scans;
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitForScans(scans + 1));
  EXPECT_EQ(frontEnd.HeldSaid, 1);
  EXPECT_EQ(frontEnd.Added, std::vector<std::string>{"1301"});
}

// When a device that failed is tried again: a second after its first failure, then after twice
// the wait each time, never more than a minute; a device away from a complete list starts over.
TEST(IdentifyRetries, TriesLessAndLessOftenAndSaysTheSameFailureOnce) {
  IdentifyRetries retries;
  const DeviceKey key{dkFtdi, "7"};
  int64_t now = 0;
  EXPECT_FALSE(retries.Failed(key, "7|0", now));
  std::vector<int64_t> waits;
  for (int i = 0; i < 9; ++i) {
    const int64_t due = *retries.NextDueMs();
    EXPECT_EQ(retries.NotDue(due - 1), std::vector<DeviceKey>{key});
    EXPECT_TRUE(retries.NotDue(due).empty());
    waits.push_back(due - now);
    now = due;
    EXPECT_TRUE(retries.Failed(key, "7|0", now)) << i;
  }
  EXPECT_EQ(waits,
            (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_FALSE(retries.Failed(key, "8|0", now)) << "another failure is said";
  // Listed by an incomplete FTDI list: not away. Missing from a complete one: away.
  retries.Listed({}, {false, true});
  EXPECT_TRUE(retries.Failed(key, "8|0", now));
  retries.Listed({}, {true, true});
  EXPECT_FALSE(retries.Failed(key, "8|0", now));
  EXPECT_EQ(*retries.NextDueMs(), now + 1000);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
