// The program as a running rig, driven from outside its process: trackers plugged in, pulled
// out and restarted through the bench's control socket (ztemu) while the loader runs, with
// hot-plug taken from the device lists (no udev daemon here), and a loader killed mid-flash.
// A tracker must stay away longer than a list round and the scan it starts, or the window
// never sees it gone: re-enumerating trackers here take 3 s, as real ones take 1 to 3.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "station/DeviceChangeSource.h"
#include "tests/support/ProcessKit.h"
#include "tests/support/WindowFixture.h"

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kFlashTimeoutMs = 120000;

const QString kFlashed = QStringLiteral("Прошивка завершена успешно");
const QString kGone = QStringLiteral("Прибор отключен");
const QString kFound = QStringLiteral("Прибор подключен");

// How often a wait looks at the loader's log or asks its bench: each look reads a file or runs
// a program.
constexpr int kLookIntervalMs = 100;

}  // namespace

TEST(DeviceChangeKind, TheSettingOrTheSystemDecides) {
  struct Case {
    const char* setting;
    bool udevRuns;
    DeviceChangeKind expected;
  };
  const Case cases[] = {
      {nullptr, true, DeviceChangeKind::System},    {nullptr, false, DeviceChangeKind::DeviceLists},
      {"auto", true, DeviceChangeKind::System},     {"auto", false, DeviceChangeKind::DeviceLists},
      {"udev", false, DeviceChangeKind::System},    {"poll", true, DeviceChangeKind::DeviceLists},
      {"nonsense", true, DeviceChangeKind::System}, {"", false, DeviceChangeKind::DeviceLists},
      {"system", false, DeviceChangeKind::System},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseDeviceChangeKind(c.setting, c.udevRuns), c.expected)
        << (c.setting ? c.setting : "(unset)") << " " << c.udevRuns;
  }
}

class RigSlow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    exe = dir.filePath(QStringLiteral("ztloader"));
    ASSERT_TRUE(QFile::copy(processkit::Loader(), exe));
    socket = dir.filePath(QStringLiteral("bench.sock"));
    scenario = dir.filePath(QStringLiteral("bench.json"));
    WriteFile(scenario, R"({"devices": []})");
    // Automatic flashing and the log file on.
    WriteFile(dir.filePath(QStringLiteral("ZTDEZezazo.ini")),
              processkit::LoaderSettings().AutoFlash().LogToFile().Text());
    env = processkit::Environment(dir.path());
    env.insert(QStringLiteral("ZTEMU_SCENARIO"), scenario);
    env.insert(QStringLiteral("ZTEMU_CONTROL"), socket);
    env.insert(QStringLiteral("ZTLOADER_HOTPLUG"), QStringLiteral("poll"));
  }

  void TearDown() override {
    processkit::End(loader, kStartTimeoutMs);
    WindowTest::TearDown();
  }

  static void WriteFile(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(processkit::WriteFile(path, text));
  }

  // Starts the loader and waits until its bench answers and its first scan has had time.
  void StartLoader() {
    loader.setProcessEnvironment(env);
    loader.setWorkingDirectory(dir.path());
    // Into files: nobody reads a pipe while the test waits, and a full one would stop the loader.
    loader.setStandardOutputFile(dir.filePath(QStringLiteral("stdout.txt")), QIODevice::Append);
    loader.setStandardErrorFile(dir.filePath(QStringLiteral("stderr.txt")), QIODevice::Append);
    loader.start(exe, {});
    ASSERT_TRUE(loader.waitForStarted());
    ASSERT_TRUE(processkit::WaitForBench(socket, kStartTimeoutMs))
        << "no bench at " << socket.toStdString();
  }

  int Ztemu(const QStringList& args, QString* out = nullptr) {
    QByteArray said;
    const int status = processkit::RunZtemu(socket, args, &said);
    if (out) *out = QString::fromUtf8(said);
    return status;
  }

  int Plug(const QString& json) { return Ztemu({QStringLiteral("plug"), json}); }

  // The tracker's parts written since it was plugged in, from `ztemu list`; -1 when not listed.
  int PartsWritten(const QString& serial) {
    QString out;
    if (Ztemu({QStringLiteral("list")}, &out) != 0) return -1;
    for (const QString& line : out.split(u'\n')) {
      const QStringList f = line.split(u'\t');
      if (f.size() == 6 && f[1] == serial && f[2] == QStringLiteral("present")) {
        return f[5].section(u'=', 1).toInt();
      }
    }
    return -1;
  }

  // The day's log file as the loader wrote it (Windows-1251), all days together.
  QStringList LogLines() const {
    return processkit::DayLogs(dir.path()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  }

  // Log lines of one tracker that contain `text`.
  int Count(int serial, const QString& text) const {
    int n = 0;
    for (const QString& line : LogLines())
      if (line.contains(Prefix(serial)) && line.contains(text)) ++n;
    return n;
  }

  bool WaitForLine(int serial, const QString& text, int times = 1) {
    return WaitUntil([&] { return Count(serial, text) >= times; }, kFlashTimeoutMs,
                     kLookIntervalMs);
  }

  // The log and what the loader said on stderr, for failure messages.
  std::string Log() const {
    QFile err(dir.filePath(QStringLiteral("stderr.txt")));
    const QByteArray said = err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray();
    return (LogLines().join(u'\n') + QStringLiteral("\nstderr:\n") + QString::fromUtf8(said))
        .toStdString();
  }

  QString exe, socket, scenario;
  QProcessEnvironment env;
  QProcess loader;
};

TEST_F(RigSlow, TrackersPluggedIntoTheRunningLoaderAreFoundAndFlashed) {
  StartLoader();
  ASSERT_EQ(Plug(R"({"driver": "ftdi", "serial": "4101"})"), 0);
  ASSERT_TRUE(WaitForLine(4101, kFlashed)) << Log();
  ASSERT_EQ(Plug(R"({"driver": "qm", "serial": "4102", "dev_type": 2})"), 0);
  ASSERT_TRUE(WaitForLine(4102, kFlashed)) << Log();
  EXPECT_EQ(Count(4101, kFound), 1) << "found once, though listed every second";

  const QString dump = dir.filePath(QStringLiteral("4101.bin"));
  ASSERT_EQ(Ztemu({QStringLiteral("dump"), QStringLiteral("4101"), dump}), 0);
  QFile flash(dump);
  ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
  const QByteArray bytes = flash.readAll();
  EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == FlashAfterBuiltinImage());
}

TEST_F(RigSlow, ATrackerPulledOutMidFlashIsReportedAndComesBackAsNew) {
  StartLoader();
  ASSERT_EQ(Plug(R"({"driver": "ftdi", "serial": "4201"})"), 0);
  ASSERT_TRUE(WaitUntil([&] { return PartsWritten(QStringLiteral("4201")) >= 20; }, kFlashTimeoutMs,
                        kLookIntervalMs))
      << Log();
  ASSERT_EQ(Ztemu({QStringLiteral("unplug"), QStringLiteral("4201")}), 0);
  ASSERT_TRUE(WaitForLine(4201, kGone)) << Log();
  EXPECT_EQ(Count(4201, kFlashed), 0) << Log();

  // Its record went with the report: replugged, it is a new tracker and is flashed whole.
  ASSERT_EQ(Ztemu({QStringLiteral("replug"), QStringLiteral("4201")}), 0);
  ASSERT_TRUE(WaitForLine(4201, kFlashed)) << Log();
  EXPECT_EQ(Count(4201, kFound), 2) << Log();
}

TEST_F(RigSlow, AnApplicationRestartedIntoItsBootloaderComesBackAndIsFlashed) {
  StartLoader();
  // It stays away until the test has seen the window let it go, however slow the machine: the
  // replug brings it back in its bootloader.
  ASSERT_EQ(Plug(R"({"driver": "ftdi", "serial": "4301", "mode": "app",
                     "after_restart": "reenumerate", "reenumerate_ms": 600000})"),
            0);
  ASSERT_TRUE(WaitForLine(4301, kGone)) << Log();
  ASSERT_EQ(Ztemu({QStringLiteral("replug"), QStringLiteral("4301")}), 0);
  ASSERT_TRUE(WaitForLine(4301, kFlashed)) << Log();
  EXPECT_EQ(Count(4301, QStringLiteral("Команда запуска загрузчика обработана")), 1) << Log();
  EXPECT_EQ(Count(4301, QStringLiteral("Режим работы - Прошивка")), 1) << Log();
  EXPECT_EQ(Count(4301, QStringLiteral("Режим работы - Загрузчик")), 1) << Log();
  EXPECT_EQ(Count(4301, kGone), 1) << "the application's record left with it";
}

TEST_F(RigSlow, ALoaderKilledMidFlashFinishesTheTrackerWhenStartedAgain) {
  const QString file = dir.filePath(QStringLiteral("flash-4401.bin"));
  WriteFile(scenario, QStringLiteral(R"({"devices": [{"driver": "ftdi", "serial": "4401",
                                          "flash_file": "%1"}]})")
                          .arg(file)
                          .toUtf8());
  const std::vector<uint8_t> expected = FlashAfterBuiltinImage();
  ASSERT_FALSE(expected.empty());

  // Killed after its first erase, a few parts in, and well into the image.
  for (const int parts : {0, 7, 120}) {
    StartLoader();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return parts == 0 ? QFileInfo::exists(file)
                            : PartsWritten(QStringLiteral("4401")) >= parts;
        },
        kFlashTimeoutMs, kLookIntervalMs))
        << parts << "\n"
        << Log();
    loader.kill();  // SIGKILL
    ASSERT_TRUE(loader.waitForFinished(kStartTimeoutMs));
    QFile f(file);
    EXPECT_EQ(f.size(), static_cast<qint64>(expected.size())) << "the whole flash, every time";
  }
  StartLoader();
  ASSERT_TRUE(WaitUntil(
      [&] {
        int done = 0;
        for (const QString& line : LogLines())
          if (line.contains(Prefix(4401)) && line.contains(kFlashed)) ++done;
        return done >= 1;
      },
      kFlashTimeoutMs, kLookIntervalMs))
      << Log();
  loader.terminate();
  ASSERT_TRUE(loader.waitForFinished(kStartTimeoutMs));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == expected);
}
