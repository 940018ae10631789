// The machine kept awake while flashes run, against logind as python-dbusmock's template plays
// it on a private system bus (a dbus-daemon of the test's own, named by
// DBUS_SYSTEM_BUS_ADDRESS): the poller takes logind's "sleep" block and "shutdown" delay locks
// while a run goes on and gives them back after the last one; PrepareForShutdown(true) stops the
// runs between sectors, each end told to the front end (which logs it) before the delay lock
// goes. Without a system bus
// nothing fails, and the front end is told once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmuControl.h"
#include "firmware/FirmwareImage.h"
#include "platform/PowerInhibitor.h"
#include "protocol/WriteResult.h"
#include "station/DevicePoller.h"
#include "tests/support/LogindMock.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int kStartWaitMs = LogindMock::kStartWaitMs;
constexpr int kBusPollMs = LogindMock::kBusPollMs;
constexpr int kRunWaitMs = 120000;
// While a test holds a run, each of its requests waits this long before the tracker takes it
// (well within the acknowledgement's time-out), so the run is still going when looked at.
constexpr int kHeldRequestMs = 300;

// What happened, in the order it happened, whichever thread told it: the poller's calls and the
// inhibitor's calls to the system.
class Timeline {
 public:
  void Add(const std::string& entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() {
    const std::lock_guard lock(mutex_);
    return entries_;
  }
  // Where `entry` is first; -1 when it is not there.
  int IndexOf(const std::string& entry) {
    const std::lock_guard lock(mutex_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i] == entry) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class KeepAwakeFrontEnd : public PollerFrontEnd {
 public:
  explicit KeepAwakeFrontEnd(Timeline& timeline) : timeline_(timeline) {}
  void LogLine(const EventLine&) override {}
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override {
    std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    return ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), version, blocks,
                              [](const std::string&) {});
  }
  void FlashStarted(const Tracker& dev) override { Started.push_back(dev.SerialText()); }
  void FlashEnded(const Tracker& dev, const RunResult& result) override {
    Ended[dev.SerialText()] = result;
    timeline_.Add("ended " + dev.SerialText());
  }
  void KeepAwakeUnavailable(const std::string& reason) override { Unavailable.push_back(reason); }
  void SessionEnding() override { ++SessionEnds; }

  std::vector<std::string> Started, Unavailable;
  std::map<std::string, RunResult> Ended;
  int SessionEnds = 0;

 private:
  Timeline& timeline_;
};

class KeepAwakeSlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    platform::ObservePowerCalls([this](const std::string& call) { timeline.Add(call); });
  }
  void TearDown() override {
    poller.reset();
    platform::ObservePowerCalls({});
    ztemu::Reset();
    if (savedAddress) {
      qputenv("DBUS_SYSTEM_BUS_ADDRESS", *savedAddress);
    } else {
      qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  // The system bus of this process from now on: sd-bus reads it when the inhibitor connects.
  void UseSystemBus(const std::string& address) {
    if (qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")) {
      savedAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(address));
  }

  void StartPoller() {
    poller = std::make_unique<DevicePoller>(frontEnd);
    const DriverLibs& libs = poller->Start({}, DevicePoller::Hotplug::Ignored);
    ASSERT_TRUE(libs.Ftdi.Present() && libs.Qm.Present()) << "LD_LIBRARY_PATH: the bench";
    poller->SetAutoFlash(true);
  }

  // A tracker whose requests wait while `held` is set.
  void PlugHeld(ztemu::Driver driver, const std::string& serial) {
    ztemu::DeviceConfig config;
    config.Driver = driver;
    config.Serial = serial;
    const int id = ztemu::Plug(config);
    ztemu::SetAnswerHook(id, [held = held](const ztemu::RequestRecord&) {
      for (int waited = 0; held->load() && waited < kHeldRequestMs; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return std::optional<std::vector<uint8_t>>();
    });
  }

  // Our two locks, as logind lists them.
  static bool HoldsOurLocks(const std::vector<Inhibitor>& list) {
    bool sleep = false;
    bool shutdown = false;
    for (const Inhibitor& lock : list) {
      if (lock.Why != kKeepAwakeReason) continue;
      sleep = sleep || (lock.What == "sleep" && lock.Mode == "block");
      shutdown = shutdown || (lock.What == "shutdown" && lock.Mode == "delay");
    }
    return sleep && shutdown;
  }

  Timeline timeline;
  KeepAwakeFrontEnd frontEnd{timeline};
  std::unique_ptr<DevicePoller> poller;
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(true);
  std::optional<QByteArray> savedAddress;
};

TEST_F(KeepAwakeSlow, LocksAreHeldWhileARunGoesOnAndGivenBackAfterTheLast) {
  LogindMock logind;
  const std::string problem = logind.Start();
  ASSERT_EQ(problem, "");
  UseSystemBus(logind.Address());
  ASSERT_TRUE(logind.Inhibitors().empty());
  PlugHeld(ztemu::Driver::Ftdi, "801");
  PlugHeld(ztemu::Driver::Qm, "802");
  StartPoller();

  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Started.size() == 2; }, kRunWaitMs));
  EXPECT_TRUE(
      WaitUntil([&] { return HoldsOurLocks(logind.Inhibitors()); }, kStartWaitMs, kBusPollMs))
      << "logind has no sleep block and shutdown delay lock while the runs go on";
  // One pair of locks for the station, not one per run.
  EXPECT_EQ(logind.Inhibitors().size(), 2u);
  ASSERT_TRUE(frontEnd.Ended.empty()) << "the runs ended before the locks were looked at";

  held->store(false);
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Ended.size() == 2 && !poller->Busy(); }, kRunWaitMs));
  for (const auto& [serial, result] : frontEnd.Ended) EXPECT_EQ(result.ResultCode, wrOk) << serial;
  EXPECT_TRUE(WaitUntil([&] { return logind.Inhibitors().empty(); }, kStartWaitMs, kBusPollMs))
      << "the locks outlived the last run";
  EXPECT_TRUE(frontEnd.Unavailable.empty());
}

TEST_F(KeepAwakeSlow, ShutdownSignalStopsTheRunsWhoseEndsComeBeforeTheDelayLockGoes) {
  LogindMock logind;
  const std::string problem = logind.Start();
  ASSERT_EQ(problem, "");
  UseSystemBus(logind.Address());
  PlugHeld(ztemu::Driver::Ftdi, "811");
  PlugHeld(ztemu::Driver::Qm, "812");
  StartPoller();
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Started.size() == 2; }, kRunWaitMs));
  ASSERT_TRUE(
      WaitUntil([&] { return HoldsOurLocks(logind.Inhibitors()); }, kStartWaitMs, kBusPollMs));

  ASSERT_TRUE(logind.PrepareForShutdown());
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Ended.size() == 2; }, kRunWaitMs))
      << "the runs went on after the shutdown was announced";
  EXPECT_EQ(frontEnd.SessionEnds, 1);
  for (const auto& [serial, result] : frontEnd.Ended) {
    EXPECT_EQ(result.ResultCode, wrStopped) << serial;
    EXPECT_LT(result.DoneParts, result.TotalParts) << serial;
  }
  EXPECT_TRUE(WaitUntil([&] { return logind.Inhibitors().empty(); }, kStartWaitMs, kBusPollMs));
  // The machine went on only after both ends were told (each front end logs its end line
  // there).
  const int released = timeline.IndexOf("close(shutdown)");
  EXPECT_GT(released, timeline.IndexOf("ended 811"));
  EXPECT_GT(released, timeline.IndexOf("ended 812"));
  EXPECT_GE(timeline.IndexOf("ended 811"), 0);
  EXPECT_GE(timeline.IndexOf("ended 812"), 0);
  // No run starts by itself once the machine is going down.
  EXPECT_EQ(frontEnd.Started.size(), 2u);
  EXPECT_FALSE(poller->AutoFlash());
}

// No system bus at all: the runs go on, and the front end is told once, not at every run.
TEST_F(KeepAwakeSlow, NoSystemBusIsToldOnceAndFlashingGoesOn) {
  QTemporaryDir dir;
  UseSystemBus("unix:path=" + dir.filePath(QStringLiteral("no-bus")).toStdString());
  held->store(false);
  PlugHeld(ztemu::Driver::Ftdi, "821");
  StartPoller();
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Ended.size() == 1 && !poller->Busy(); }, kRunWaitMs));
  PlugHeld(ztemu::Driver::Qm, "822");
  poller->DeviceListChanged();
  ASSERT_TRUE(WaitUntil([&] { return frontEnd.Ended.size() == 2 && !poller->Busy(); }, kRunWaitMs));
  for (const auto& [serial, result] : frontEnd.Ended) EXPECT_EQ(result.ResultCode, wrOk) << serial;
  // Told from the inhibitor's thread: it has come by the time the second run ended.
  ASSERT_EQ(frontEnd.Unavailable.size(), 1u);
  EXPECT_NE(frontEnd.Unavailable[0].find("system bus"), std::string::npos)
      << frontEnd.Unavailable[0];
}

}  // namespace
