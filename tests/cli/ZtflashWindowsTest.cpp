// ztflash.exe on a Windows station: driver libraries only from trusted folders, a report that
// another program holds, and the window and ztflash never holding the devices together.
#include <windows.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "ZtflashKit.h"
#include "tests/support/WaitUntil.h"

namespace {

// A spreadsheet holds the report this long before it lets go: less than ztflash waits for it.
constexpr int kHeldForMs = 1500;

QString Native(const QString& path) {
  return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Opens `path` as a spreadsheet opens a CSV file: others may read it, not write it.
HANDLE HoldForReadingOnly(const QString& path) {
  return CreateFileW(reinterpret_cast<const wchar_t*>(Native(path).utf16()), GENERIC_READ,
                     FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The loaders' lock: a named mutex of the session, there while a loader holds it.
bool LoaderLockHeld() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\ZTUSBFirmwareLoaderBaseMutex");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

}  // namespace

class ZtflashWindowsTest : public ZtflashTest {};
// Its cases that wait out ztflash's patience with a held report.
class ZtflashWindowsSlow : public ZtflashWindowsTest {};

// A ZTUSB.dll or ftd2xx.dll in the working folder, or in a folder on PATH, is never loaded, not
// even to be refused: loading alone runs its code. ztflash, with no driver library beside it,
// says which folders it looked in.
TEST_F(ZtflashWindowsTest, DriverLibrariesAreTakenFromTrustedFoldersOnly) {
  const QDir root(dir.path());
  for (const char* folder : {"station", "work", "onpath"}) ASSERT_TRUE(root.mkpath(folder));
  QStringList planted;
  for (const char* folder : {"work", "onpath"}) {
    for (const char* name : {"ZTUSB.dll", "ftd2xx.dll"}) {
      const QString path = root.filePath(QString("%1/%2").arg(folder, name));
      ASSERT_TRUE(QFile::copy(QStringLiteral(ZT_PLANTED_LIBRARY), path));
      planted << path;
    }
  }
  env.insert("PATH", Native(Path("onpath")) + ';' + env.value("PATH"));
  LibrariesFrom(Path("station"));
  auto* process = new QProcess;
  processes.push_back(process);
  process->setProcessEnvironment(env);
  process->setWorkingDirectory(Path("work"));
  process->start(program, {"list", "--ftdi-driver", "d2xx"});
  const RunOutput run = Finish(process);

  for (const QString& library : planted) {
    EXPECT_FALSE(QFile::exists(library + ".loaded")) << library.toStdString() << " was loaded";
  }
  EXPECT_EQ(run.Exit, 3) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains("no driver library")) << run.Err.toStdString();
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const QString looked =
      "(looked in " + Native(Path("station")) + ", then " + QString::fromWCharArray(system) + ")";
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(looked, Qt::CaseInsensitive))
      << run.Err.toStdString() << "\nlacks " << looked.toStdString();
}

// A report that a spreadsheet holds is waited for while it lets go a moment later; one it holds
// for good is named as held by another program.
TEST_F(ZtflashWindowsSlow, AReportThatAnotherProgramHoldsIsWaitedForThenNamed) {
  Bench("[]");
  const QString report = Path("held.csv");
  HANDLE spreadsheet = HoldForReadingOnly(report);
  ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
  QElapsedTimer clock;
  clock.start();
  QProcess* station = Start({"flash", "--report", report});
  QThread::msleep(kHeldForMs);  // the spreadsheet's own time, not a wait for ztflash
  CloseHandle(spreadsheet);
  const RunOutput waited = Finish(station);
  // Past the check of its report, it found no tracker on the empty bench.
  EXPECT_EQ(waited.Exit, 4) << waited.Err.toStdString();
  EXPECT_GE(clock.elapsed(), kHeldForMs);
  QFile written(report);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll().startsWith("time,host,serial,"));
  written.close();

  spreadsheet = HoldForReadingOnly(report);
  ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
  const RunOutput refused = Run({"flash", "--report", report});
  CloseHandle(spreadsheet);
  EXPECT_EQ(refused.Exit, 2);
  EXPECT_TRUE(refused.Err.contains("another program holds the file")) << refused.Err.toStdString();
  EXPECT_TRUE(refused.Err.contains("held.csv")) << refused.Err.toStdString();
}

// The window and ztflash take one lock, the session's named mutex; the window tells ztflash from
// another window by the mark that ztflash holds beside it.
TEST_F(ZtflashWindowsSlow, TheWindowAndZtflashNeverHoldTheDevicesTogether) {
  Bench("[]");
  QProcessEnvironment windowEnv = env;
  windowEnv.insert("QT_QPA_PLATFORM", "windows");  // the only platform plugin of the build
  ASSERT_FALSE(LoaderLockHeld());

  // ztflash first: the window says why, and leaves without a window of its own.
  QProcess* station = Start({"flash", "--watch"});
  ASSERT_TRUE(WaitUntil(LoaderLockHeld, kRunTimeoutMs));
  ExpectWindowLeavesNamingZtflash(StartWindow(windowEnv));
  processkit::End(*station, 0);
  ASSERT_TRUE(WaitUntil([] { return !LoaderLockHeld(); }, kRunTimeoutMs));

  // The window first: ztflash leaves with 5 and names it.
  QProcess* window = StartWindow(windowEnv);
  ASSERT_TRUE(WaitUntil(LoaderLockHeld, kRunTimeoutMs));
  const RunOutput refused = Run({"flash"});
  EXPECT_EQ(refused.Exit, 5) << refused.Err.toStdString();
  EXPECT_TRUE(refused.Err.contains("window")) << refused.Err.toStdString();
  processkit::End(*window, 0);
}
