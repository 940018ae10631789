// The program as a process: missing driver libraries, a second instance, SIGTERM. Each run gets
// its own copy of the executable's directory (settings and logs live beside the executable)
// and its own runtime directory (the instance lock and socket live there: the test's directory,
// mode 0700).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <utility>

#include "app/SingleInstance.h"
#include "tests/support/LoaderKit.h"
#include "tests/support/WindowFixture.h"

namespace {

constexpr int kRunTimeoutMs = 60000;

const QString kFtdiMissing = QStringLiteral("Драйвер устройств FTDI не установлен.");
const QString kQmMissing = QStringLiteral("Драйвер устройств QM не установлен.");
const QString kNoDriver = QStringLiteral(
    "Перед первым запуском программы подключите устройство к USB и установите драйвер.");

// Lines of stderr that stand for message boxes, without their caption.
QStringList Boxes(const QByteArray& stderrBytes) {
  const QString caption = QStringLiteral("Zemtrak Firmware Loader: ");
  QStringList boxes;
  for (const QString& line : QString::fromUtf8(stderrBytes).split(u'\n'))
    if (line.startsWith(caption)) boxes << line.mid(caption.size());
  return boxes;
}

}  // namespace

class ProcessTest : public WindowTest {
 protected:
  void WriteSettings(const QByteArray& text) { ASSERT_TRUE(kit.WriteSettings(text)); }

  QString SocketPath() const { return dir.filePath(QString::fromLatin1(kInstanceMutexName)); }

  std::pair<int, QString> RunZtflash(const QStringList& args);

  // No driver library unless a test gives it some.
  processkit::LoaderKit kit{dir.path(), processkit::Libraries::None};
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ProcessSlow : public ProcessTest {};

TEST_F(ProcessTest, BothLibrariesMissingShowsThreeBoxesInOrderThenEndsAndSavesTheSettings) {
  // The vendor's FTDI library: with auto, Debian's libftdi1, installed with the build's
  // dependencies, would serve the FTDI trackers.
  WriteSettings("[COMMON]\r\nFtdiDriver=d2xx\r\n");
  const processkit::Output run = kit.Finish(kit.Start(), kRunTimeoutMs);
  EXPECT_EQ(run.Exit, 0) << "the program did not end by itself";
  EXPECT_EQ(Boxes(run.Err), QStringList({kFtdiMissing, kQmMissing, kNoDriver}));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))));
}

TEST_F(ProcessTest, LibrariesThatExistButDoNotLoadAreLoggedOnceWithTheLoadersReason) {
  // Beside the executable, each lacking an entry point the program calls.
  const QString ftdi = dir.filePath(QStringLiteral("libftd2xx.so"));
  const QString qm = dir.filePath(QStringLiteral("libZTUSB.so"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZT_FAKE_DRIVER_NO_GETSTATUS), ftdi));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZT_FAKE_DRIVER_NO_SETTIMEOUTS), qm));
  // The log file on; the vendor's FTDI library, not auto, which would take the system's libftdi1.
  WriteSettings(processkit::LoaderSettings().LogToFile().FtdiDriver("d2xx").Text());

  const processkit::Output run = kit.Finish(kit.Start(), kRunTimeoutMs);
  ASSERT_NE(run.Exit, -1) << "the program did not end by itself";
  // The boxes stay as they are for libraries that are not there at all.
  EXPECT_EQ(Boxes(run.Err), QStringList({kFtdiMissing, kQmMissing, kNoDriver}));

  ASSERT_EQ(QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files).size(), 1);
  const QString log = processkit::DayLogs(dir.path());
  for (const auto& [path, entry] : {std::pair{ftdi, "FT_GetStatus"}, {qm, "QM_SetTimeouts"}}) {
    const QString line =
        Prefix(0) + QStringLiteral("Библиотека ") + path + QStringLiteral(" не загружена: ");
    EXPECT_EQ(log.count(line), 1) << log.toStdString();
    const qsizetype at = log.indexOf(line);
    EXPECT_TRUE(log.mid(at, log.indexOf(u'\n', at) - at).contains(QLatin1String(entry)))
        << log.toStdString();
  }
}

TEST_F(ProcessSlow, OnlyTheFtdiLibraryMissingStillFlashesDevicesOfTheOther) {
  const QString libs = dir.filePath(QStringLiteral("libs"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("libs")));
  for (const char* name : {"libZTUSB.so", "libztemubench.so"}) {
    ASSERT_TRUE(QFile::copy(processkit::EmulatorDir() + u'/' + name, libs + u'/' + name));
  }
  const QString dump = dir.filePath(QStringLiteral("321.bin"));
  ASSERT_TRUE(
      kit.WriteScenario(QStringLiteral(R"([{"driver": "qm", "serial": "321", "flash_dump": "%1"}])")
                            .arg(dump)
                            .toUtf8()));
  // Automatic flashing; the vendor's FTDI library, not auto, which would take the system's
  // libftdi1.
  WriteSettings(processkit::LoaderSettings().AutoFlash().FtdiDriver("d2xx").Text());
  processkit::UseLibrariesFrom(kit.env, libs);
  kit.env.insert(QStringLiteral("ZTLOADER_DEMO_SCREENSHOT"),
                 dir.filePath(QStringLiteral("shot.png")));
  kit.env.insert(QStringLiteral("ZTLOADER_DEMO_EXPECT"), QStringLiteral("1"));

  const processkit::Output run = kit.Finish(kit.Start(), kRunTimeoutMs);
  const QString out = QString::fromUtf8(run.Out);
  EXPECT_EQ(run.Exit, 0) << out.toStdString();
  EXPECT_EQ(Boxes(run.Err), QStringList({kFtdiMissing}));
  EXPECT_TRUE(out.contains(Prefix(321) + "Начинаем прошивку прибора"));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("shot.png"))));
  // The tracker's flash, as the bench wrote it at the run's end, holds the built-in image.
  QFile flash(dump);
  ASSERT_TRUE(flash.open(QIODevice::ReadOnly)) << "the tracker was never told the flash ended";
  const QByteArray bytes = flash.readAll();
  EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == FlashAfterBuiltinImage());
}

TEST_F(ProcessTest, SecondInstanceLeavesAtOnceAndTheFirstEndsOnSigterm) {
  processkit::UseLibrariesFrom(kit.env, processkit::EmulatorDir());
  QProcess& first = kit.Start();
  ASSERT_TRUE(processkit::WaitForFile(SocketPath(), kRunTimeoutMs));

  EXPECT_EQ(kit.Finish(kit.Start(), kRunTimeoutMs).Exit, 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))))
      << "nobody has closed a window yet";

  first.terminate();  // SIGTERM: closed as by the user, settings saved
  ASSERT_TRUE(first.waitForFinished(kRunTimeoutMs));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))));
}

TEST_F(ProcessTest, SecondInstanceRestoresTheMinimisedWindowOfTheFirst) {
  const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
  {
    SingleInstance instance;
    ASSERT_EQ(instance.Acquire(), SingleInstance::AcquireResult::Taken);
    Open();
    QObject::connect(&instance, &SingleInstance::RestoreRequested, form.get(),
                     &MainWindow::RestoreAndFocus);
    form->showMinimized();
    ASSERT_TRUE(form->isMinimized());

    QProcess& second = kit.Start();
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, kRunTimeoutMs));
    EXPECT_EQ(kit.Finish(second).Exit, 0);
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
  }
  if (previousRuntime.isNull()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
  }
}

// A later start that names an image file: a window that works from files takes it into its box
// and loads it as "Прочитать" does; a window that flashes its built-in image keeps it for the
// life of the program, and the later start says that the file was not loaded and fails. Either
// way the running window comes to the front.
TEST_F(ProcessTest, ALaterStartHandsItsImageFileToAWindowThatWorksFromFiles) {
  const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
  const QString image = SmallImageFile();
  ASSERT_FALSE(image.isEmpty());
  for (const bool fromFiles : {true, false}) {
    SCOPED_TRACE(fromFiles ? "from files" : "built-in image");
    SingleInstance instance;
    ASSERT_EQ(instance.Acquire(), SingleInstance::AcquireResult::Taken);
    Open(fromFiles ? QStringList{QStringLiteral("-externfirmware")} : QStringList{});
    QObject::connect(&instance, &SingleInstance::RestoreRequested, form.get(),
                     &MainWindow::RestoreAndFocus);
    instance.SetImageTaker([this](const QByteArray& path) { return form->TakeImageFile(path); });
    form->showMinimized();
    const QString versionBefore = Control<QLabel>("lblFileVer")->text();

    QProcess& second = kit.Start({QStringLiteral("small.eraw")});  // relative to its own directory
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, kRunTimeoutMs));
    EXPECT_FALSE(form->isMinimized());
    const processkit::Output run = kit.Finish(second);
    const QStringList boxes = Boxes(run.Err);
    if (fromFiles) {
      EXPECT_EQ(run.Exit, 0);
      EXPECT_EQ(boxes, QStringList());
      EXPECT_EQ(FileBox()->currentText(), image);
      EXPECT_NE(Control<QLabel>("lblFileVer")->text(), versionBefore) << "the file was not loaded";
    } else {
      EXPECT_EQ(run.Exit, 1);
      EXPECT_EQ(boxes, QStringList({QStringLiteral("Загрузчик уже запущен и прошивает встроенную "
                                                   "прошивку; файл %1 не загружен.")
                                        .arg(image)}));
      EXPECT_EQ(FileBox()->currentText(), QString());
      EXPECT_EQ(Control<QLabel>("lblFileVer")->text(), versionBefore);
    }
    Close();
  }
  if (previousRuntime.isNull()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
  }
}

// FTDI trackers through libftdi1 alone: a folder with the libftdi1 and maker's-library stand-ins
// and no libftd2xx.so, as on a Debian desktop with libftdi1-2 installed.
class LibFtdiProcessTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    const QString libs = dir.filePath(QStringLiteral("libs"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("libs")));
    for (const char* name : {"libftdi1.so.2", "libZTUSB.so", "libztemubench.so"}) {
      ASSERT_TRUE(QFile::copy(processkit::EmulatorDir() + u'/' + name, libs + u'/' + name));
    }
    processkit::UseLibrariesFrom(kit.env, libs);
  }

  void UseScenario(const QByteArray& devicesJson) { ASSERT_TRUE(kit.WriteScenario(devicesJson)); }

  // Runs a demonstration that ends when `flashed` panels show a success.
  void RunDemo(int flashed, QString& out, QStringList& boxes) {
    kit.env.insert(QStringLiteral("ZTLOADER_DEMO_SCREENSHOT"),
                   dir.filePath(QStringLiteral("shot.png")));
    kit.env.insert(QStringLiteral("ZTLOADER_DEMO_EXPECT"), QString::number(flashed));
    const processkit::Output run = kit.Finish(kit.Start(), kRunTimeoutMs);
    out = QString::fromUtf8(run.Out);
    boxes = Boxes(run.Err);
    EXPECT_EQ(run.Exit, 0) << out.toStdString();
  }
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class LibFtdiProcessSlow : public LibFtdiProcessTest {};

TEST_F(LibFtdiProcessSlow, FindsAndFlashesFtdiTrackersWithoutTheVendorLibrary) {
  const QString dump1 = dir.filePath(QStringLiteral("5500250.bin"));
  const QString dump2 = dir.filePath(QStringLiteral("00777.bin"));
  // One chip with its 16 ms default latency timer, one ideal.
  UseScenario(QStringLiteral(R"([
      {"driver": "ftdi", "serial": "5500250", "latency_ms": 16, "flash_dump": "%1"},
      {"driver": "ftdi", "serial": "00777", "flash_dump": "%2"}])")
                  .arg(dump1, dump2)
                  .toUtf8());
  WriteSettings(processkit::LoaderSettings().AutoFlash().Text());
  QString out;
  QStringList boxes;
  RunDemo(2, out, boxes);
  EXPECT_EQ(boxes, QStringList()) << "libftdi1 serves the FTDI trackers: no driver is missing";
  // Each named by its serial as listed, leading zeros and all.
  for (const QString& serial : {QStringLiteral("5500250"), QStringLiteral("00777")}) {
    EXPECT_TRUE(out.contains(Prefix(serial) + "Начинаем прошивку прибора")) << out.toStdString();
  }
  const std::vector<uint8_t> expected = FlashAfterBuiltinImage();
  ASSERT_FALSE(expected.empty());
  for (const QString& dump : {dump1, dump2}) {
    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << dump.toStdString();
    const QByteArray flash = file.readAll();
    EXPECT_TRUE(std::vector<uint8_t>(flash.begin(), flash.end()) == expected) << dump.toStdString();
  }
}

TEST_F(LibFtdiProcessSlow, ChoosingD2xxWithoutItTellsTheFtdiDriverIsMissing) {
  UseScenario(R"([{"driver": "qm", "serial": "321"}, {"driver": "ftdi", "serial": "5500250"}])");
  // Key and value in any letter case, as every key of the file.
  WriteSettings(processkit::LoaderSettings().AutoFlash().Text() + "ftdidriver=D2XX\r\n");
  QString out;
  QStringList boxes;
  RunDemo(1, out, boxes);
  EXPECT_EQ(boxes, QStringList({kFtdiMissing}));
  EXPECT_FALSE(out.contains(Prefix(5500250))) << "the FTDI tracker must stay unseen";
}

TEST_F(LibFtdiProcessTest, AFailedOpenIsLoggedWithTheLibrarysReason) {
  UseScenario(R"([{"driver": "ftdi", "serial": "5500250", "open_fails": true}])");
  // The log file is on, so the line can be read while the window runs.
  WriteSettings(processkit::LoaderSettings().AutoFlash().LogToFile().FtdiDriver("libftdi").Text());
  QProcess& loader = kit.Start();
  const QString line = Prefix(5500250) + QStringLiteral(
                                             "Библиотека FTDI не открыла прибор: "
                                             "inappropriate permissions on device!");
  QString log;
  const bool seen = WaitUntil(
      [&] {
        log = processkit::DayLogs(dir.path());
        return log.contains(line);
      },
      kRunTimeoutMs);
  loader.terminate();
  const processkit::Output run = kit.Finish(loader, kRunTimeoutMs);
  ASSERT_NE(run.Exit, -1);
  EXPECT_TRUE(seen) << log.toStdString();
  EXPECT_EQ(log.count(line), 1) << log.toStdString();
  EXPECT_EQ(Boxes(run.Err), QStringList());
}

// Runs ztflash `args` in the test's environment with a bench of one tracker; its exit status and
// stderr.
std::pair<int, QString> ProcessTest::RunZtflash(const QStringList& args) {
  const QProcessEnvironment windows = kit.env;
  if (!QFileInfo::exists(kit.ScenarioFile())) {
    kit.WriteScenario(R"([{"driver": "qm", "serial": "4242"}])");
  }
  kit.env.insert(QStringLiteral("ZTEMU_SCENARIO"), kit.ScenarioFile());
  processkit::UseLibrariesFrom(kit.env, processkit::EmulatorDir());
  const processkit::Output run =
      kit.Finish(kit.StartProgram(processkit::Ztflash(), args), kRunTimeoutMs);
  kit.env = windows;
  if (run.Exit == -1) return {-1, QStringLiteral("did not end")};
  return {run.Exit, QString::fromLocal8Bit(run.Err)};
}

// The lock and the socket once lived at names made of the user id in the temporary directory,
// where any local user could take them first. Whatever is planted there now, both programs
// start.
TEST_F(ProcessTest, WhatIsPlantedAtTheOldNamesInTheTemporaryDirectoryStopsNeitherProgram) {
  const QString oldName =
      dir.filePath(QStringLiteral("tmp/%1-%2").arg(kInstanceMutexName).arg(::getuid()));
  QLockFile planted(oldName + QStringLiteral(".lock"));  // held by a live process: this one
  ASSERT_TRUE(planted.tryLock(0));
  QFile socketPlace(oldName);
  ASSERT_TRUE(socketPlace.open(QIODevice::WriteOnly));
  socketPlace.close();
  processkit::UseLibrariesFrom(kit.env, processkit::EmulatorDir());

  QProcess& window = kit.Start();
  ASSERT_TRUE(WaitUntil(
      [&] { return QFileInfo::exists(SocketPath()) || window.state() == QProcess::NotRunning; },
      kRunTimeoutMs));
  ASSERT_EQ(window.state(), QProcess::Running) << kit.Said();
  // A later start's request to come forward is answered once the window's event loop runs (and
  // SIGTERM closes it as the close button does).
  QLocalSocket request;
  request.connectToServer(SocketPath());
  ASSERT_TRUE(request.waitForConnected(kRunTimeoutMs));
  request.write("RESTORE\n");
  ASSERT_TRUE(request.waitForReadyRead(kRunTimeoutMs));
  EXPECT_EQ(request.readAll(), "OK\n");
  window.terminate();
  EXPECT_EQ(kit.Finish(window, kRunTimeoutMs).Exit, 0);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))))
      << "the window was never opened";

  const auto [status, err] = RunZtflash({QStringLiteral("list")});
  EXPECT_EQ(status, 0) << err.toStdString();
}

// A lock that cannot be had for a reason other than another loader must not end either program
// silently, nor let it run unlocked: each says which file and why, and fails. A runtime
// directory that is not the user's own, or that others may write, is refused.
TEST_F(ProcessTest, InstanceLockThatCannotBeHadIsReportedAndFails) {
  struct Case {
    const char* Name;
    std::function<void(const QString&)> Make;  // makes the runtime directory at that path
    QString DirProblem;                        // empty: the directory is fine, the file is not
    int Errno;
    QString LockProblem = {};  // what stands at the lock's path, in a directory that is fine
  };
  const auto makeDir = [](QFile::Permissions permissions) {
    return [permissions](const QString& path) {
      ASSERT_TRUE(QDir().mkdir(path));
      ASSERT_TRUE(QFile::setPermissions(path, permissions));
    };
  };
  const QFile::Permissions ownerAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  std::vector<Case> cases = {
      {"not-a-directory",
       [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       QString::fromLocal8Bit(std::strerror(ENOTDIR)), 0},
      {"open-to-others",
       makeDir(ownerAll | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
       QStringLiteral("group or others may write to it (mode 0777)"), 0},
      {"group-writable", makeDir(ownerAll | QFile::WriteGroup | QFile::ExeGroup),
       QStringLiteral("group or others may write to it (mode 0730)"), 0},
  };
  // Something other than a file at the lock's path: never taken for another loader's lock (a
  // directory, a link to nothing), never read (a FIFO would hold the start for good).
  const auto lockPathHolds = [&](std::function<void(const QString&)> make) {
    return [ownerAll, make](const QString& path) {
      ASSERT_TRUE(QDir().mkdir(path));
      ASSERT_TRUE(QFile::setPermissions(path, ownerAll));
      make(path + QStringLiteral("/%1.lock").arg(kInstanceMutexName));
    };
  };
  cases.push_back({"a directory at the lock's path",
                   lockPathHolds([](const QString& lock) { ASSERT_TRUE(QDir().mkdir(lock)); }),
                   QString(), 0, QStringLiteral("a directory")});
  cases.push_back({"a link to nothing at the lock's path", lockPathHolds([](const QString& lock) {
                     ASSERT_TRUE(QFile::link(lock + QStringLiteral(".gone"), lock));
                   }),
                   QString(), 0, QStringLiteral("a symbolic link to nothing")});
  cases.push_back({"a FIFO at the lock's path", lockPathHolds([](const QString& lock) {
                     ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
                   }),
                   QString(), 0, QStringLiteral("a FIFO")});
  if (::geteuid() == 0) {
    // Root can give a directory away; the lock must not go into another user's directory.
    cases.push_back({"another-users",
                     [&](const QString& path) {
                       makeDir(ownerAll)(path);
                       ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                     },
                     QStringLiteral("belongs to user 65534, not to this user (0)"), 0});
  } else {
    // Permissions do not stop root.
    cases.push_back({"read-only", makeDir(QFile::ReadOwner | QFile::ExeOwner), QString(), EACCES});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString runtime = dir.filePath(QString::fromLatin1(c.Name));
    c.Make(runtime);
    kit.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString lockFile = runtime + QStringLiteral("/%1.lock").arg(kInstanceMutexName);
    QString reason = c.DirProblem.isEmpty() ? QString::fromLocal8Bit(std::strerror(c.Errno))
                                            : runtime + QStringLiteral(": ") + c.DirProblem;
    if (!c.LockProblem.isEmpty()) {
      reason = c.LockProblem + QStringLiteral(", not a regular file; remove it");
    }

    const processkit::Output run = kit.Finish(kit.Start(), kRunTimeoutMs);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(
        Boxes(run.Err),
        QStringList(
            {QStringLiteral("Не удалось создать файл блокировки %1: %2").arg(lockFile, reason)}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("ZTDEZezazo.ini"))))
        << "no window was opened";

    const auto [status, err] = RunZtflash({QStringLiteral("list")});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(
        err,
        QStringLiteral("ztflash: the lock file %1 cannot be used: %2\n").arg(lockFile, reason));
    if (c.LockProblem.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(lockFile));
    }
  }
}
