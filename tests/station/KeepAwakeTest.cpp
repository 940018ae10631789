// The machine kept awake while flashes run, against logind as python-dbusmock's template plays
// it on a private system bus (a dbus-daemon of the test's own, named by
// DBUS_SYSTEM_BUS_ADDRESS): the poller takes logind's "sleep" block and "shutdown" delay locks
// while a run goes on and gives them back after the last one; PrepareForShutdown(true) stops the
// runs between sectors, each end told to the front end (which logs it) before the delay lock
// goes. Without a system bus
// nothing fails, and the front end is told once.
#include <systemd/sd-bus.h>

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
#include "tests/support/WaitUntil.h"

namespace {

// A bus and python's start on a loaded machine; nothing when they come sooner.
constexpr int kStartWaitMs = 30000;
constexpr int kRunWaitMs = 120000;
// How often logind's list is asked for while the test waits for a change in it.
constexpr int kBusPollMs = 50;
// While a test holds a run, each of its requests waits this long before the tracker takes it
// (well within the acknowledgement's time-out), so the run is still going when looked at.
constexpr int kHeldRequestMs = 300;

struct Inhibitor {
  std::string What, Who, Why, Mode;
};

// A dbus-daemon of the test's own with logind's mock on it, and a connection to ask the mock.
class LogindMock {
 public:
  ~LogindMock() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    for (QProcess* process : {&mock_, &daemon_}) {
      process->kill();
      process->waitForFinished();
    }
  }

  // Empty when it runs; otherwise what went wrong.
  std::string Start() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(kStartWaitMs)) return "dbus-daemon does not start";
    QByteArray line;
    while (!line.contains('\n') && daemon_.waitForReadyRead(kStartWaitMs)) {
      line += daemon_.readAllStandardOutput();
    }
    address_ = line.trimmed().toStdString();
    if (address_.empty()) return "dbus-daemon gave no address";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(address_));
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python, where python3-dbusmock is; another python3 may come first on PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    mock_.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                         QStringLiteral("--template"), QStringLiteral("logind")});
    if (!mock_.waitForStarted(kStartWaitMs)) return "python3 -m dbusmock does not start";

    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      return "the test cannot reach its own bus";
    }
    const bool up =
        WaitUntil([&] { return LogindOnBus() || mock_.state() == QProcess::NotRunning; },
                  kStartWaitMs, kBusPollMs);
    if (!up || !LogindOnBus()) return "logind's mock did not come (python3-dbusmock installed?)";
    return {};
  }

  const std::string& Address() const { return address_; }

  std::vector<Inhibitor> Inhibitors() {
    std::vector<Inhibitor> list;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      uint32_t uid, pid;
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        list.push_back({what, who, why, mode});
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return list;
  }

  // What logind sends when the machine is about to go down.
  bool PrepareForShutdown() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result =
        sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                           "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", 1, "b", 1);
    sd_bus_error_free(&error);
    return result >= 0;
  }

 private:
  bool LogindOnBus() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           "org.freedesktop.login1") >= 0) {
      sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owned != 0;
  }

  QProcess daemon_;
  QProcess mock_;
  std::string address_;
  sd_bus* bus_ = nullptr;
};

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

class RecordingFrontEnd : public PollerFrontEnd {
 public:
  explicit RecordingFrontEnd(Timeline& timeline) : timeline_(timeline) {}
  void LogLine(const EventLine&) override {}
  bool LoadFirmware(FirmwareBlockList& blocks, FirmwareVersion& version) override {
    std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    return ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), version, blocks,
                              [](const std::string&) {});
  }
  void FlashStarted(const DevEntry& dev) override { Started.push_back(dev.SerialText); }
  void FlashEnded(const DevEntry& dev, const RunResult& result) override {
    Ended[dev.SerialText] = result;
    timeline_.Add("ended " + dev.SerialText);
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
    const DriverLibs& libs = poller->LoadDrivers();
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
  RecordingFrontEnd frontEnd{timeline};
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
