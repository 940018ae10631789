// Process entry: one instance per user, the main window, and exit code 0 on every path of an
// ordinary run.
#include <QApplication>
#include <exception>
#include <memory>

#include "DemoWatch.h"
#include "MainForm.h"
#include "SingleInstance.h"
#include "StartupMessage.h"
#include "TerminationSignals.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  int exitCode = 0;
  try {
    TSingleInstance instance;
    if (!instance.Acquire()) {
      // ztflash holds the trackers: say so. Another window: bring it forward. Either way,
      // leave without a window of our own.
      if (InstanceLockHolder() == QLatin1String(kStationProgramName)) {
        ShowCriticalMessage(nullptr, QStringLiteral("Приборы заняты: работает ztflash. "
                                                    "Дождитесь его завершения."));
      } else {
        instance.SignalRunningInstance();
      }
      return 0;
    }
    TTerminationSignals termination;
    TMainForm form(QApplication::arguments().mid(1));
    QObject::connect(&instance, &TSingleInstance::RestoreRequested, &form,
                     &TMainForm::WMRestoreApp);
    QObject::connect(&termination, &TTerminationSignals::Requested, &form, &QWidget::close);
    const std::unique_ptr<TDemoWatch> demo = TDemoWatch::FromEnvironment(form);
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
