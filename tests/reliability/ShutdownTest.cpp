// Closing the window while workers run: while 32 devices flash, and while a scan identifies 8
// application-mode devices that answer nothing. In the process (the window's close) and as the
// program itself (SIGTERM), which must end with exit code 0 and, in a sanitizer build, without a
// report.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QStringDecoder>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "Tally.h"
#include "protocol/Packet.h"
#include "tests/support/FlashFacts.h"
#include "tests/support/LoaderKit.h"
#include "tests/support/WindowFixture.h"

namespace {

// How long a shutdown may take before it counts as hung. What a stopped run must show is said
// by facts that load cannot change (ExpectStoppedBetweenSectors), not by a time: a flash thread
// finishes the 32 KiB sector under way (64 parts of about 10 ms each), and a scan stops between
// devices and between the four attempts of the application's version query (2 s each).
constexpr qint64 kShutdownHangMs = 60000;
constexpr int kFlashingDevices = 32;
constexpr int kSilentDevices = 8;

// Sanitizer reports that a process printed to stderr.
bool HasSanitizerReport(const QByteArray& err) {
  return err.contains("ERROR: AddressSanitizer") || err.contains("ERROR: LeakSanitizer") ||
         err.contains("runtime error:") || err.contains("WARNING: ThreadSanitizer");
}

// The devices of the two scenarios, as a scenario lists them (the program as a process reads them
// from its scenario file; the window in this process has them plugged). Flashing devices may hold
// the write of their `holdPart`-th part until the test releases it, so that each run is still
// under way when the shutdown comes, however the machine's load spreads the runs; with
// `dumpFolder`, each writes its whole flash there (SERIAL.bin) when its run ends.
QByteArray FlashingDevices(std::optional<int> holdPart = std::nullopt,
                           const QString& dumpFolder = {}) {
  QByteArrayList devices;
  for (int i = 0; i < kFlashingDevices; ++i) {
    const QString serial = QString::number(5000 + i);
    QString device = QStringLiteral(R"({"driver": "%1", "serial": "%2")")
                         .arg(i % 2 ? QStringLiteral("qm") : QStringLiteral("ftdi"), serial);
    if (holdPart) device += QStringLiteral(R"(, "hold_part": %1)").arg(*holdPart);
    if (!dumpFolder.isEmpty()) {
      device += QStringLiteral(R"(, "flash_dump": "%1/%2.bin")").arg(dumpFolder, serial);
    }
    devices << (device + u'}').toUtf8();
  }
  return '[' + devices.join(", ") + ']';
}
QByteArray SilentAppDevices() {
  QByteArrayList devices;
  for (int i = 0; i < kSilentDevices; ++i) {
    // No answer to "FL_READ_VERSION$".
    devices << QStringLiteral(
                   R"({"driver": "%1", "serial": "%2", "mode": "app", "firmware": null})")
                   .arg(i % 2 ? QStringLiteral("qm") : QStringLiteral("ftdi"))
                   .arg(6000 + i)
                   .toUtf8();
  }
  return '[' + devices.join(", ") + ']';
}
// The bench's configs of such a list.
std::vector<ztemu::DeviceConfig> Configs(const QByteArray& devicesJson) {
  std::vector<ztemu::DeviceConfig> devices;
  std::string error;
  EXPECT_TRUE(
      ztemu::ParseScenario("{\"devices\": " + devicesJson.toStdString() + "}", devices, error))
      << error;
  return devices;
}

// A run stopped by a shutdown, as its device saw it: FINISH_FAIL last, and every sector it erased
// written whole (it stopped between sectors, never inside one). How many sectors it began after
// the test's clock read "now" says nothing: on a loaded machine the window's thread may wait
// a while before its close reaches the runs.
void ExpectStoppedBetweenSectors(int id) {
  const std::vector<ztemu::RequestRecord> requests = ztemu::Requests(id);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Code, FINISH_FAIL) << "a stopped run must not finish as good";
  const flashfacts::Layout& map = *flashfacts::LayoutOf(flashfacts::kCpu512K);
  std::map<uint32_t, std::set<uint32_t>> partsOfSector;  // by the sector's start
  std::optional<uint32_t> sector;
  for (const ztemu::RequestRecord& r : requests) {
    if (r.IsText) continue;
    if (r.Code == ERASE_SECTOR || r.Code == ERASE_SECTOR_2) {
      sector = r.Address;
      partsOfSector[r.Address];
    } else if ((r.Code == WRITE_PART || r.Code == WRITE_PART_2) && sector) {
      partsOfSector[*sector].insert(r.Address);
    }
  }
  for (const auto& [start, parts] : partsOfSector) {
    EXPECT_EQ(parts.size(), (map.SectorEndOf(start) - start) / kPartBytes)
        << "the sector at 0x" << std::hex << start << " was left half written";
  }
}

}  // namespace

class ShutdownTest : public WindowTest {
 protected:
  // Closes the window and returns how long that took.
  qint64 CloseTimed() {
    QElapsedTimer clock;
    clock.start();
    form->close();
    const qint64 ms = clock.elapsed();
    ServeEventsFor(50);  // end-of-run notifications of the stopped threads find nothing to do
    form.reset();
    return ms;
  }
};

// Every tracker holds its first write part until the test lets it go, so all 32 runs are inside
// their first sector when the window closes; the holds are let go once the window has begun to
// close (it saves its settings just before it asks the runs to stop).
TEST_F(ShutdownTest, ClosingWhile32DevicesFlashStopsEveryRunBetweenSectors) {
  Tally tally("shutdown: window closed while 32 devices flash");
  std::vector<int> ids;
  for (const ztemu::DeviceConfig& c : Configs(FlashingDevices(/*holdPart=*/1)))
    ids.push_back(ztemu::Plug(c));
  Open({}, /*autoFlash=*/true);
  ASSERT_TRUE(WaitForScan(60000));
  ASSERT_EQ(form->Poller.Devices().size(), ids.size());
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int id : ids)
          if (!ztemu::Holding(id)) return false;
        return true;
      },
      120000));
  ASSERT_TRUE(Flashing());

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    QFile settings(dir.filePath(QStringLiteral("ZTDEZezazo.ini")));
    for (int waited = 0; waited < 60000; waited += 10) {
      if (settings.open(QIODevice::ReadOnly)) {
        const bool saved = settings.readAll().contains("LastFile=");
        settings.close();
        if (saved) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool all = true;
    for (int id : ids) all &= ztemu::Release(id);
    released = all;
  });
  const qint64 ms = CloseTimed();
  releaser.join();
  EXPECT_TRUE(released) << "a tracker held nothing when the window closed";
  std::printf("shutdown with %d devices flashing: %lld ms\n", kFlashingDevices,
              static_cast<long long>(ms));
  if (ms < kShutdownHangMs) {
    tally.Survived();
  } else {
    tally.Hang();
  }
  EXPECT_LT(ms, kShutdownHangMs);
  for (int id : ids) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ztemu::IsOpen(id));
    ExpectStoppedBetweenSectors(id);
    EXPECT_EQ(ztemu::Breaches(id), 0);
  }
}

TEST_F(ShutdownTest, ClosingWhileAScanWaitsForSilentDevicesEndsIt) {
  Tally tally("shutdown: window closed while a scan waits for 8 silent devices");
  std::vector<int> ids;
  for (const ztemu::DeviceConfig& c : Configs(SilentAppDevices())) ids.push_back(ztemu::Plug(c));
  Open({}, /*autoFlash=*/false);
  // The scan is under way once a device has been opened.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int id : ids)
          if (ztemu::IsOpen(id)) return true;
        return false;
      },
      20000));
  ASSERT_TRUE(form->Poller.Scanning());

  const qint64 ms = CloseTimed();
  std::printf("shutdown during a scan of %d silent devices: %lld ms\n", kSilentDevices,
              static_cast<long long>(ms));
  if (ms < kShutdownHangMs) {
    tally.Survived();
  } else {
    tally.Hang();
  }
  EXPECT_LT(ms, kShutdownHangMs);
  for (int id : ids) EXPECT_FALSE(ztemu::IsOpen(id));
}

// The program as a process, ended by SIGTERM as a service manager or Ctrl+C would.
class ShutdownProcessTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Automatic flashing and the log file on; the window at a fixed place.
    ASSERT_TRUE(kit.WriteSettings(processkit::LoaderSettings()
                                      .Placement(10, 10, 800, 600)
                                      .AutoFlash()
                                      .LogHeight(200)
                                      .LogToFile()
                                      .Text()));
    kit.ControlBenchBySocket();
  }

  // Whether the program has a tracker open, as the bench it loaded says.
  bool AnyTrackerOpen() const {
    QString listed;
    return kit.Ztemu({QStringLiteral("list")}, &listed) == 0 && listed.contains("\topen\t");
  }
  // How many trackers hold a write for the test (hold_part), as the bench says.
  int TrackersHeld() const {
    QString listed;
    if (kit.Ztemu({QStringLiteral("list")}, &listed) != 0) return -1;
    return static_cast<int>(listed.count("\theld\n"));
  }

  // Writes the scenario, starts the program, waits until its window answers (SIGTERM would kill
  // it before) and `ready` is true, sends SIGTERM, calls `afterSignal` and waits for the end.
  // Returns the milliseconds from SIGTERM to the end, -1 when it did not end.
  qint64 RunAndTerminate(const QByteArray& devicesJson, const std::function<bool()>& ready,
                         const std::function<void()>& afterSignal = {}) {
    if (!kit.WriteScenario(devicesJson)) return -1;
    process = &kit.Start();
    if (!kit.WaitUntilAnswering(120000)) return -1;
    if (!WaitUntil(ready, 120000)) return -1;
    QElapsedTimer clock;
    clock.start();
    process->terminate();
    if (afterSignal) afterSignal();
    if (!process->waitForFinished(60000)) {
      process->kill();
      process->waitForFinished();
      return -1;
    }
    return clock.elapsed();
  }

  // The day's log file, decoded.
  QString LogText() const { return processkit::DayLogs(dir.path()); }

  void ExpectCleanEnd(qint64 ms, qint64 boundMs, Tally& tally) {
    ASSERT_NE(process, nullptr);
    const processkit::Output run = kit.Finish(*process);
    const bool clean = ms >= 0 && ms < boundMs && run.Exit == 0 && !HasSanitizerReport(run.Err);
    if (clean) {
      tally.Survived();
    } else {
      tally.Hang();
    }
    EXPECT_GE(ms, 0) << "the program did not end";
    EXPECT_LT(ms, boundMs);
    EXPECT_EQ(run.Exit, 0) << "-1: it did not end normally";
    EXPECT_FALSE(HasSanitizerReport(run.Err)) << run.Err.toStdString();
  }

  processkit::LoaderKit kit{dir.path()};
  QProcess* process = nullptr;
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ShutdownProcessSlow : public ShutdownProcessTest {};

// Every tracker holds its first write part until the test lets it go: SIGTERM comes while all
// 32 runs are inside their first sector. The holds are let go once the program has begun to
// close (it saves its settings just before it asks the runs to stop), and each run then stops
// after the sector it is in.
TEST_F(ShutdownProcessTest, SigtermWhile32DevicesFlashExitsWithCodeZero) {
  Tally tally("shutdown: SIGTERM to the program while 32 devices flash");
  const QString settings = dir.filePath(QStringLiteral("ZTDEZezazo.ini"));
  const auto settingsSaved = [&] {
    QFile file(settings);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("LastFile=");
  };
  bool released = true;
  const QByteArray devices = FlashingDevices(/*holdPart=*/1, dir.path());
  const qint64 ms = RunAndTerminate(
      devices, [&] { return TrackersHeld() == kFlashingDevices; },
      [&] {
        released = WaitUntil(settingsSaved, 60000, 20);
        for (const ztemu::DeviceConfig& c : Configs(devices)) {
          released &= kit.Ztemu({QStringLiteral("release"), QString::fromStdString(c.Serial)}) == 0;
        }
      });
  std::printf("SIGTERM with %d devices flashing: exit after %lld ms\n", kFlashingDevices,
              static_cast<long long>(ms));
  EXPECT_TRUE(released) << "the program saved no settings, or a tracker held nothing";
  ExpectCleanEnd(ms, kShutdownHangMs, tally);
  const QString log = LogText();
  EXPECT_FALSE(log.contains(QStringLiteral("Прошивка завершена успешно")));
  // Each run ends with its line before the log closes, and was stopped between sectors: the
  // sector it was in (the first, at 0xA000) holds the image whole, as the tracker's flash shows
  // when it is told the flash failed.
  EXPECT_EQ(log.count(QStringLiteral("Ошибка 11 при прошивке")), kFlashingDevices)
      << log.toStdString();
  const std::vector<uint8_t> image = FlashAfterBuiltinImage();
  ASSERT_FALSE(image.empty());
  const flashfacts::Layout& map = *flashfacts::LayoutOf(flashfacts::kCpu512K);
  const auto first = image.begin() + map.BodyAt;
  const auto firstEnd = image.begin() + map.SectorEndOf(map.BodyAt);
  for (const ztemu::DeviceConfig& c : Configs(devices)) {
    QFile dump(QString::fromStdString(c.FlashDump));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly)) << c.Serial << ": no FINISH_FAIL";
    const QByteArray bytes = dump.readAll();
    const std::vector<uint8_t> flash(bytes.begin(), bytes.end());
    ASSERT_EQ(flash.size(), image.size()) << c.Serial;
    const auto differs = std::mismatch(first, firstEnd, flash.begin() + map.BodyAt);
    EXPECT_TRUE(differs.first == firstEnd)
        << c.Serial << ": the sector under way was left half written, from 0x" << std::hex
        << (differs.first - image.begin());
  }
}

TEST_F(ShutdownProcessSlow, SigtermWhileAScanWaitsForSilentDevicesExitsWithCodeZero) {
  Tally tally("shutdown: SIGTERM to the program while a scan waits for 8 silent devices");
  // Each silent device holds the scan for seconds once it has been opened.
  const qint64 ms = RunAndTerminate(SilentAppDevices(), [&] { return AnyTrackerOpen(); });
  std::printf("SIGTERM during a scan of %d silent devices: exit after %lld ms\n", kSilentDevices,
              static_cast<long long>(ms));
  ExpectCleanEnd(ms, kShutdownHangMs, tally);
}
