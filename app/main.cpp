// Process entry: one instance per user, the main window, and exit code 0 on every path of an
// ordinary run.
#include <QApplication>
#include <QDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DemoWatch.h"
#include "MainWindow.h"
#include "SingleInstance.h"
#include "StartupMessage.h"
#include "Version.h"
#include "platform/CommandLine.h"
#include "platform/DynamicLibrary.h"
#include "platform/Terminal.h"
#include "station/FileLocations.h"
#include "station/ShutdownRequests.h"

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

// --help and --version answer on stdout without a window, so they work without a display, and
// reach the console the program was started from. Returns true when one of them was asked for
// and answered.
bool AnswerInfoSwitch(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      platform::WriteToUser(stdout, std::string("ztloader ") + kZtVersion + "\n");
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      const QCoreApplication core(argc, argv);
      const FileLocations dirs = ProgramFileLocations();
      platform::WriteToUser(stdout, kUsage + ("Settings file: " + dirs.SettingsFile() +
                                              "\nDaily logs:    " + dirs.LogsDir() + "\n")
                                                 .toStdString());
      return true;
    }
  }
  return false;
}

// The arguments that Qt left in argv (it takes its own options out), as the program holds paths:
// the bytes on Linux, a file name need not be valid UTF-8 there; UTF-8 from the wide command
// line on Windows. `original` and `texts` are argv and its texts as they were before Qt.
QList<QByteArray> ArgumentsLeftByQt(int argc, char* argv[], const std::vector<char*>& original,
                                    const std::vector<std::string>& texts) {
  QList<QByteArray> args;
  for (int i = 1; i < argc; ++i) {
    const auto at = std::find(original.begin(), original.end(), argv[i]);
    const size_t index = static_cast<size_t>(at - original.begin());
    args << (index < texts.size() ? QByteArray::fromStdString(texts[index]) : QByteArray(argv[i]));
  }
  return args;
}

// Exit status of a later start whose image file the running loader did not take.
constexpr int kExitImageNotTaken = 1;

// A refusal to start goes to stderr and, where someone may see it, into a message box.
void ReportStartFailure(const QString& text) {
  if (!DialogsSuppressed())
    platform::WriteToUser(stderr, ("ztloader: " + text + "\n").toStdString());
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

}  // namespace

int main(int argc, char* argv[]) {
  platform::RestrictLibrarySearchToTrustedFolders();
  if (AnswerInfoSwitch(argc, argv)) return 0;
  const std::vector<char*> originalArgv(argv, argv + argc);
  const std::vector<std::string> argumentTexts = platform::ProgramArguments(argc, argv);
  QApplication app(argc, argv);
  // Lets the desktop match the window to the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("zemtrak-loader"));
  int exitCode = 0;
  try {
    SingleInstance instance;
    const LoaderRefusal refusal = instance.Refusal(instance.Acquire());
    switch (refusal.Reason) {
      case SecondLoader::None:
        break;
      case SecondLoader::ZtflashHolds:
        // ztflash holds the trackers: say so, and leave without a window of our own.
        ShowCriticalMessage(nullptr, refusal.Text);
        return refusal.ExitStatus;
      case SecondLoader::WindowHolds:
        // Another window: bring it forward, and leave without a window of our own.
        return HandOverToRunningInstance(
            instance, ArgumentsLeftByQt(argc, argv, originalArgv, argumentTexts));
      case SecondLoader::LockFailed:
        // Without the lock a second loader could drive the same devices: refuse, and say why.
        ReportStartFailure(refusal.Text);
        return refusal.ExitStatus;
    }
    ShutdownRequests termination;
    MainWindow form(ArgumentsLeftByQt(argc, argv, originalArgv, argumentTexts));
    QObject::connect(&instance, &SingleInstance::RestoreRequested, &form,
                     &MainWindow::RestoreAndFocus);
    instance.SetImageTaker([&form](const QByteArray& path) { return form.TakeImageFile(path); });
    QObject::connect(&termination, &ShutdownRequests::Requested, &form, &QWidget::close);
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
