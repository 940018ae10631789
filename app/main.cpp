// Process entry: one instance per user, the main window, and exit code 0 on every path of an
// ordinary run.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "CommandLine.h"
#include "DemoWatch.h"
#include "MainWindow.h"
#include "SingleInstance.h"
#include "StartupMessage.h"
#include "Version.h"
#include "station/FileLocations.h"
#include "station/TerminationSignals.h"

namespace {

const char kUsage[] =
    "usage: ztloader [externfirmware | FILE.eraw]\n"
    "       ztloader --help | --version\n"
    "\n"
    "Writes firmware into Zemtrak vehicle trackers over USB, in a window.\n"
    "  (no argument)    flash the image built into the program\n"
    "  externfirmware   flash an image file chosen in the window (any letter case, with or\n"
    "                   without a leading - or /)\n"
    "  FILE.eraw        flash this image file\n"
    "Other arguments are ignored. See ztloader(1).\n"
    "\n";

// --help and --version answer on stdout without a window, so they work without a display.
// Returns true when one of them was asked for and answered.
bool AnswerInfoSwitch(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("ztloader %s\n", kZtVersion);
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      const QCoreApplication core(argc, argv);
      const FileLocations dirs = ProgramFileLocations();
      std::fputs(kUsage, stdout);
      std::printf("Settings file: %s\nDaily logs:    %s\n",
                  QFile::encodeName(dirs.SettingsFile()).constData(),
                  QFile::encodeName(dirs.LogsDir()).constData());
      return true;
    }
  }
  return false;
}

// Exit status of a start refused because the instance lock could not be made.
constexpr int kExitLockFailed = 1;
// Exit status of a later start whose image file the running loader did not take.
constexpr int kExitImageNotTaken = 1;

// A refusal to start goes to stderr and, where someone may see it, into a message box.
void ReportStartFailure(const QString& text) {
  if (!DialogsSuppressed()) {
    std::fprintf(stderr, "ztloader: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
  }
  ShowCriticalMessage(nullptr, text);
}

// A later start: the running window comes to the front, and an image file named here goes to it
// when it works from files. The built-in image stays for the life of the running program: then
// the file was not loaded, which is said, and the start fails.
int HandOverToRunningInstance(SingleInstance& instance, const QList<QByteArray>& args) {
  CommandLineOptions commandLine = ParseCommandLine(args);
  if (commandLine.FileBytes.isEmpty()) {
    instance.SignalRunningInstance();
    return 0;
  }
  // The running one may have another working directory.
  const QString file = AbsoluteFileName(commandLine, commandLine.FileText);
  switch (instance.HandOverImage(commandLine.FileBytes)) {
    case SingleInstance::ImageHandOver::Loaded:
      return 0;
    case SingleInstance::ImageHandOver::KeptBuiltin:
      ReportStartFailure(QStringLiteral("Загрузчик уже запущен и прошивает встроенную прошивку; "
                                        "файл %1 не загружен.")
                             .arg(QDir::toNativeSeparators(file)));
      return kExitImageNotTaken;
    case SingleInstance::ImageHandOver::NoAnswer:
      break;
  }
  ReportStartFailure(QStringLiteral("Загрузчик уже запущен, но не ответил; файл %1 не загружен.")
                         .arg(QDir::toNativeSeparators(file)));
  return kExitImageNotTaken;
}

// The arguments' own bytes (Qt has taken its options out of argv): a file name need not be
// valid UTF-8, and QApplication::arguments() would have replaced what is not.
QList<QByteArray> ArgumentBytes(int argc, char* argv[]) {
  QList<QByteArray> args;
  for (int i = 1; i < argc; ++i) args << QByteArray(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (AnswerInfoSwitch(argc, argv)) return 0;
  QApplication app(argc, argv);
  // Lets the desktop match the window to the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("zemtrak-loader"));
  int exitCode = 0;
  try {
    SingleInstance instance;
    const SingleInstance::AcquireResult acquired = instance.Acquire();
    if (acquired == SingleInstance::AcquireResult::HeldByAnother) {
      // ztflash holds the trackers: say so. Another window: bring it forward. Either way,
      // leave without a window of our own.
      if (instance.LockHolder() == QLatin1String(kStationProgramName)) {
        ShowCriticalMessage(nullptr, QStringLiteral("Приборы заняты: работает ztflash. "
                                                    "Дождитесь его завершения."));
        return 0;
      }
      return HandOverToRunningInstance(instance, ArgumentBytes(argc, argv));
    }
    if (acquired == SingleInstance::AcquireResult::Failed) {
      // Without the lock a second loader could drive the same devices: refuse, and say why.
      const QString text =
          QStringLiteral("Не удалось создать файл блокировки %1: %2")
              .arg(QDir::toNativeSeparators(instance.LockFilePath()), instance.FailureReason());
      ReportStartFailure(text);
      return kExitLockFailed;
    }
    TerminationSignals termination;
    MainWindow form(ArgumentBytes(argc, argv));
    QObject::connect(&instance, &SingleInstance::RestoreRequested, &form,
                     &MainWindow::RestoreAndFocus);
    instance.SetImageTaker([&form](const QByteArray& path) { return form.TakeImageFile(path); });
    QObject::connect(&termination, &TerminationSignals::Requested, &form, &QWidget::close);
    const std::unique_ptr<DemoWatch> demo = DemoWatch::FromEnvironment(form);
    form.show();
    QApplication::exec();
    if (demo != nullptr) exitCode = demo->ExitCode();
  } catch (const std::exception& error) {
    ShowCriticalMessage(nullptr, QString::fromUtf8(error.what()));
  } catch (...) {
    ShowCriticalMessage(nullptr, QStringLiteral("Непредвиденная ошибка"));
  }
  return exitCode;
}
